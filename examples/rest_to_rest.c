/*
 * A timing that starts and ends at rest in acceleration too.
 *
 * Each joint follows a clamped cubic spline: zero velocity at both ends, but in general not zero
 * acceleration, so a robot standing still sees an acceleration step at the start and at the end.
 * The common remedy is two extra waypoints, one close to each end, whose positions are not
 * prescribed: once the planner has timed the path, they are moved (per joint, a 2 x 2 linear
 * system, since a spline's end accelerations depend linearly on its positions) until both end
 * accelerations vanish, and the timing is then stretched uniformly until every limit holds again.
 * This program does that for a six-joint arm and prints the end accelerations before and after.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

enum { GIVEN = 16, WAYPOINTS = GIVEN + 2, JOINTS = 6 };

static const double velocity_limits[JOINTS] = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
static const double acceleration_limits[JOINTS] = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
static const double jerk_limits[JOINTS] = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};

/* How far along the first and the last segment the extra waypoints start out. */
static const double extra_fraction = 0.05;

/* Acceleration of every joint at the first and at the last knot of the path through waypoints
 * at knots; 0 on success. */
static int end_accelerations(const double* waypoints, const double* knots, double* start,
                             double* end) {
    VeltraneTrajectory* trajectory = NULL;
    int32_t status =
        veltrane_trajectory_create(waypoints, WAYPOINTS, JOINTS, knots, WAYPOINTS, &trajectory);
    if (status == VELTRANE_TRAJECTORY_STATUS_OK) {
        status = veltrane_trajectory_sample(trajectory, knots[0], NULL, NULL, start, NULL);
    }
    if (status == VELTRANE_TRAJECTORY_STATUS_OK) {
        status =
            veltrane_trajectory_sample(trajectory, knots[WAYPOINTS - 1], NULL, NULL, end, NULL);
    }
    veltrane_trajectory_free(trajectory);
    if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
        fprintf(stderr, "trajectory: %s\n", veltrane_trajectory_last_error_message());
    }
    return status;
}

/* The largest |acceleration| / limit among the joints at both ends. */
static double largest_end_ratio(const double* start, const double* end) {
    double largest = 0.0;
    int j;
    for (j = 0; j < JOINTS; ++j) {
        largest = fmax(largest, fabs(start[j]) / acceleration_limits[j]);
        largest = fmax(largest, fabs(end[j]) / acceleration_limits[j]);
    }
    return largest;
}

/* Moves the two extra waypoints of every joint so that both end accelerations are zero over
 * these knots. Positions enter the spline linearly, so one fit per extra waypoint, each moved by
 * one unit, gives the exact 2 x 2 system. */
static int place_extra_waypoints(double* waypoints, const double* knots) {
    double start[JOINTS], end[JOINTS];
    double start_first[JOINTS], end_first[JOINTS], start_last[JOINTS], end_last[JOINTS];
    double* const first = waypoints + JOINTS;                  /* waypoint 1 */
    double* const last = waypoints + (WAYPOINTS - 2) * JOINTS; /* waypoint n - 2 */
    int j;
    if (end_accelerations(waypoints, knots, start, end) != 0) {
        return 1;
    }
    for (j = 0; j < JOINTS; ++j) {
        first[j] += 1.0;
    }
    if (end_accelerations(waypoints, knots, start_first, end_first) != 0) {
        return 1;
    }
    for (j = 0; j < JOINTS; ++j) {
        first[j] -= 1.0;
        last[j] += 1.0;
    }
    if (end_accelerations(waypoints, knots, start_last, end_last) != 0) {
        return 1;
    }
    for (j = 0; j < JOINTS; ++j) {
        /* [a b; c d] [dx; dy] = -[start; end] */
        const double a = start_first[j] - start[j], b = start_last[j] - start[j];
        const double c = end_first[j] - end[j], d = end_last[j] - end[j];
        const double determinant = a * d - b * c;
        last[j] -= 1.0;
        first[j] += (-start[j] * d + b * end[j]) / determinant;
        last[j] += (-a * end[j] + c * start[j]) / determinant;
    }
    return 0;
}

int main(void) {
    double given[GIVEN * JOINTS];
    double waypoints[WAYPOINTS * JOINTS];
    double knots[WAYPOINTS];
    double start[JOINTS], end[JOINTS];
    const IcspOptions options = {1e-3, 1000, 0, 0.0};
    IcspResult* result = NULL;
    VeltraneTrajectory* placed = NULL;
    VeltraneTrajectory* stretched = NULL;
    VeltraneLimitCheck check;
    double factor = 0.0;
    double before;
    int i, j;

    for (i = 0; i < GIVEN; ++i) {
        const double s = (double)i / (GIVEN - 1);
        for (j = 0; j < JOINTS; ++j) {
            given[i * JOINTS + j] = (1.2 + 0.3 * j) * sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3);
        }
    }
    /* The given waypoints with one more after the first and one more before the last. */
    memcpy(waypoints, given, sizeof(double) * JOINTS);
    for (j = 0; j < JOINTS; ++j) {
        waypoints[JOINTS + j] = given[j] + extra_fraction * (given[JOINTS + j] - given[j]);
        waypoints[(WAYPOINTS - 2) * JOINTS + j] =
            given[(GIVEN - 1) * JOINTS + j] +
            extra_fraction * (given[(GIVEN - 2) * JOINTS + j] - given[(GIVEN - 1) * JOINTS + j]);
    }
    memcpy(waypoints + 2 * JOINTS, given + JOINTS, sizeof(double) * (GIVEN - 2) * JOINTS);
    memcpy(waypoints + (WAYPOINTS - 1) * JOINTS, given + (GIVEN - 1) * JOINTS,
           sizeof(double) * JOINTS);

    if (veltrane_icsp_plan(waypoints, WAYPOINTS, JOINTS, velocity_limits, acceleration_limits,
                           jerk_limits, &options, &result) != VELTRANE_STATUS_OK) {
        fprintf(stderr, "planning: %s\n", veltrane_last_error_message());
        return 1;
    }
    memcpy(knots, result->time_knots, sizeof knots);
    veltrane_icsp_result_free(result);
    if (end_accelerations(waypoints, knots, start, end) != 0) {
        return 1;
    }
    before = largest_end_ratio(start, end);
    printf("planned: %.6f s, largest end acceleration %.3g of its limit\n", knots[WAYPOINTS - 1],
           before);

    if (place_extra_waypoints(waypoints, knots) != 0 ||
        veltrane_trajectory_create(waypoints, WAYPOINTS, JOINTS, knots, WAYPOINTS, &placed) != 0 ||
        veltrane_trajectory_feasible_stretch(placed, velocity_limits, acceleration_limits,
                                             jerk_limits, 0.0, &factor) != 0 ||
        veltrane_trajectory_stretch(placed, factor, &stretched) != 0 ||
        veltrane_trajectory_check_limits(stretched, velocity_limits, acceleration_limits,
                                         jerk_limits, NULL, &check) != 0 ||
        veltrane_trajectory_time_knots(stretched, knots) != 0 ||
        end_accelerations(waypoints, knots, start, end) != 0) {
        fprintf(stderr, "trajectory: %s\n", veltrane_trajectory_last_error_message());
        veltrane_trajectory_free(placed);
        veltrane_trajectory_free(stretched);
        return 1;
    }
    printf(
        "extra waypoints placed, stretched by %.6f: %.6f s, largest end acceleration %.3g of "
        "its limit, within limits: %s\n",
        factor, veltrane_trajectory_duration(stretched), largest_end_ratio(start, end),
        check.within_limits ? "yes" : "no");
    veltrane_trajectory_free(placed);
    veltrane_trajectory_free(stretched);
    /* Rounding leaves end accelerations many orders of magnitude below the limits. */
    return check.within_limits && largest_end_ratio(start, end) < 1e-9 ? 0 : 1;
}
