/* Plans the timing of a six-joint arm through 32 waypoints and prints the result. */
#include <math.h>
#include <stdio.h>

#include "veltrane_native_planning.h"

/* Fills a row-major table of joint positions from a formula, hands it to the planner with one
   velocity, acceleration and jerk limit per joint, then prints the timing the planner returns. The
   result belongs to the program from a successful call until it is freed at the end. */
enum { WAYPOINTS = 32, JOINTS = 6 };

int main(void) {
    double waypoints[WAYPOINTS * JOINTS];
    /* Radians and seconds: a sweep of every joint with a different phase and amplitude. */
    const double velocity_limits[JOINTS] = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
    const double acceleration_limits[JOINTS] = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
    const double jerk_limits[JOINTS] = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};
    const IcspOptions options = {1e-3, 200, 1, 0.05};
    IcspResult* result = NULL;
    int32_t status;
    int i, j;

    for (i = 0; i < WAYPOINTS; ++i) {
        /* Runs from 0 to 1 inclusive, hence the division by 31. Without the cast, integer division
           would give 0 for every waypoint but the last. */
        const double s = (double)i / (WAYPOINTS - 1);
        for (j = 0; j < JOINTS; ++j) {
            const double amplitude = 1.2 + 0.3 * j;
            /* Waypoints are rows and joints are columns: waypoint 2, joint 3 is element 2 * 6 + 3
               = 15. */
            waypoints[i * JOINTS + j] = amplitude * sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3);
        }
    }

    status = veltrane_icsp_plan(waypoints, WAYPOINTS, JOINTS, velocity_limits, acceleration_limits,
                                jerk_limits, &options, &result);
    if (status != VELTRANE_STATUS_OK) {
        fprintf(stderr, "planning failed with status %d: %s\n", (int)status,
                veltrane_last_error_message());
        return 1;
    }

    printf("iterations: %d\n", (int)result->iterations);
    printf("convergence metric: %.9g\n", result->convergence_metric);
    printf("total duration: %.6f s\n", result->time_knots[result->time_knot_count - 1]);
    printf("segment  duration [s]  scale\n");
    for (i = 0; i < result->segment_duration_count; ++i) {
        printf("%7d  %12.6f  %.6f\n", i, result->segment_durations[i], result->segment_scales[i]);
    }
    veltrane_icsp_result_free(result);
    return 0;
}
