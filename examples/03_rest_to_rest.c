/*
 * A timing that starts and ends at rest in acceleration too.
 *
 * Each joint follows a clamped cubic spline: zero velocity at both ends, but in general not zero
 * acceleration, so a robot standing still sees an acceleration step at the start and at the end.
 * The remedy is two extra waypoints, one inside the first and one inside the last segment, whose
 * positions are solved per joint so that both end accelerations vanish. veltrane_trajectory_retime
 * does that with rest_to_rest set, while it chooses the knot times within the limits. This program
 * retimes a six-joint arm plainly and at rest, and prints the end accelerations of both.
 */
#include <math.h>
#include <stdio.h>

#include "veltrane_trajectory.h"

enum { GIVEN = 16, JOINTS = 6 };

static const double velocity_limits[JOINTS] = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
static const double acceleration_limits[JOINTS] = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
static const double jerk_limits[JOINTS] = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};

/* The largest |acceleration| / limit among the joints at both ends of a trajectory; negative on
 * failure. */
static double largest_end_ratio(const VeltraneTrajectory* trajectory) {
    double knots[GIVEN + 2];
    double start[JOINTS], end[JOINTS];
    const int32_t count = veltrane_trajectory_waypoint_count(trajectory);
    double largest = 0.0;
    int j;
    if (veltrane_trajectory_time_knots(trajectory, knots) != 0 ||
        veltrane_trajectory_sample(trajectory, knots[0], NULL, NULL, start, NULL) != 0 ||
        veltrane_trajectory_sample(trajectory, knots[count - 1], NULL, NULL, end, NULL) != 0) {
        return -1.0;
    }
    for (j = 0; j < JOINTS; ++j) {
        largest = fmax(largest, fabs(start[j]) / acceleration_limits[j]);
        largest = fmax(largest, fabs(end[j]) / acceleration_limits[j]);
    }
    return largest;
}

int main(void) {
    double given[GIVEN * JOINTS];
    const VeltraneRetimeOptions plain_options = {0, 0, 0.0, NULL, 0, 0};
    const VeltraneRetimeOptions rest_options = {1, 0, 0.0, NULL, 0, 0};
    VeltraneTrajectory* plain = NULL;
    VeltraneTrajectory* rested = NULL;
    VeltraneLimitCheck check;
    double plain_ratio, rest_ratio;
    int i, j;

    for (i = 0; i < GIVEN; ++i) {
        const double s = (double)i / (GIVEN - 1);
        for (j = 0; j < JOINTS; ++j) {
            given[i * JOINTS + j] = (1.2 + 0.3 * j) * sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3);
        }
    }
    if (veltrane_trajectory_retime(given, GIVEN, JOINTS, velocity_limits, acceleration_limits,
                                   jerk_limits, &plain_options, &plain) != 0 ||
        veltrane_trajectory_retime(given, GIVEN, JOINTS, velocity_limits, acceleration_limits,
                                   jerk_limits, &rest_options, &rested) != 0 ||
        veltrane_trajectory_check_limits(rested, velocity_limits, acceleration_limits, jerk_limits,
                                         NULL, &check) != 0) {
        fprintf(stderr, "trajectory: %s\n", veltrane_trajectory_last_error_message());
        veltrane_trajectory_free(plain);
        veltrane_trajectory_free(rested);
        return 1;
    }
    plain_ratio = largest_end_ratio(plain);
    rest_ratio = largest_end_ratio(rested);
    printf("retimed: %.6f s, largest end acceleration %.3g of its limit\n",
           veltrane_trajectory_duration(plain), plain_ratio);
    printf(
        "at rest (%d waypoints): %.6f s, largest end acceleration %.3g of its limit, within "
        "limits: %s\n",
        (int)veltrane_trajectory_waypoint_count(rested), veltrane_trajectory_duration(rested),
        rest_ratio, check.within_limits ? "yes" : "no");
    veltrane_trajectory_free(plain);
    veltrane_trajectory_free(rested);
    /* Rounding leaves end accelerations many orders of magnitude below the limits. */
    return check.within_limits && rest_ratio >= 0.0 && rest_ratio < 1e-9 ? 0 : 1;
}
