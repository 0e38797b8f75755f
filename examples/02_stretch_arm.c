/* Plans a dense seven-joint path with a capped iteration, measures the kept timing against the
 * limits with the trajectory library, stretches it uniformly until every limit holds (rounded to
 * whole 1 ms control periods) and samples the stretched motion at 1 kHz. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

/* Runs one path through two libraries: the planner produces knot times, and the trajectory library
   fits a motion through the same waypoints at those times, measures it, stretches it and samples
   it. Each step needs the output of the one before, so the first failure jumps to a shared
   cleanup. The exit status is 0 only if the stretched motion keeps its limits and the sampling
   succeeds. */
enum { WAYPOINTS = 100, JOINTS = 7 };

/* Indexed by worst_quantity of a limit check, so the order here must match the library's
   numbering. */
static const char* const quantity_names[] = {"velocity", "acceleration", "jerk"};

/* Returns 1 on failure and 0 on success, so calls can be chained with || and the chain ends at the
   first one that fails. It suits the trajectory library only, since the planner keeps its error
   message elsewhere. */
static int report(const char* what, int32_t status) {
    if (status != 0) {
        fprintf(stderr, "%s failed with status %d: %s\n", what, (int)status,
                veltrane_trajectory_last_error_message());
    }
    return status != 0;
}

int main(void) {
    double waypoints[WAYPOINTS * JOINTS];
    double velocity[JOINTS], acceleration[JOINTS], jerk[JOINTS];
    const IcspOptions options = {1e-3, 1000, 0, 0.0};
    /* Used for both the stretch and the sampling grid, so that the rounding of the duration and
       the sample spacing agree. The "1 kHz" in the last output line is fixed text and has to
       follow any change. */
    const double period = 0.001;
    IcspResult* result = NULL;
    VeltraneTrajectory* planned = NULL;
    VeltraneTrajectory* stretched = NULL;
    VeltraneLimitCheck check;
    double factor = 0.0;
    double* positions = NULL;
    int32_t samples = 0;
    /* Stays 1 until the very end, so that every jump to the cleanup reports failure. */
    int failed = 1;
    int i, j;

    for (i = 0; i < WAYPOINTS; ++i) {
        const double s = (double)i / (WAYPOINTS - 1);
        for (j = 0; j < JOINTS; ++j) {
            waypoints[i * JOINTS + j] =
                (1.0 + 0.2 * j) * sin(5.0 * s + 0.9 * j) + 0.3 * sin(13.0 * s + j);
        }
    }
    for (j = 0; j < JOINTS; ++j) {
        velocity[j] = 2.0;
        acceleration[j] = 5.0;
        jerk[j] = 50.0;
    }

    if (veltrane_icsp_plan(waypoints, WAYPOINTS, JOINTS, velocity, acceleration, jerk, &options,
                           &result) != VELTRANE_STATUS_OK) {
        fprintf(stderr, "planning failed: %s\n", veltrane_last_error_message());
        return 1;
    }
    printf("planned: %d iterations, duration %.6f s\n", (int)result->iterations,
           result->time_knots[result->time_knot_count - 1]);

    if (report("fitting",
               veltrane_trajectory_create(waypoints, WAYPOINTS, JOINTS, result->time_knots,
                                          result->time_knot_count, &planned)) ||
        report("checking", veltrane_trajectory_check_limits(planned, velocity, acceleration, jerk,
                                                            NULL, &check))) {
        goto done;
    }
    printf("planned timing %s: worst %s ratio %.6f (joint %d, segment %d)\n",
           check.within_limits ? "keeps every limit" : "exceeds a limit",
           quantity_names[check.worst_quantity], check.worst_ratio, (int)check.worst_joint,
           (int)check.worst_segment);

    /* The factor computed first feeds the stretch, and the second check overwrites the planned
       motion's figures, so from here on they describe the stretched one. */
    if (report("stretching", veltrane_trajectory_feasible_stretch(planned, velocity, acceleration,
                                                                  jerk, period, &factor)) ||
        report("stretching", veltrane_trajectory_stretch(planned, factor, &stretched)) ||
        report("checking", veltrane_trajectory_check_limits(stretched, velocity, acceleration, jerk,
                                                            NULL, &check)) ||
        report("sampling", veltrane_trajectory_grid_size(stretched, period, &samples))) {
        goto done;
    }
    printf("stretched by %.6f: duration %.6f s, %s (worst ratio %.6f)\n", factor,
           veltrane_trajectory_duration(stretched),
           check.within_limits ? "keeps every limit" : "exceeds a limit", check.worst_ratio);

    /* One row of 7 positions per sample: 5000 samples take 35000 doubles. The cast makes the
       product a size_t instead of an int, which could overflow on a long motion. */
    positions = malloc((size_t)samples * JOINTS * sizeof *positions);
    if (positions == NULL ||
        report("sampling", veltrane_trajectory_sample_grid(stretched, period, samples, NULL,
                                                           positions, NULL, NULL, NULL))) {
        goto done;
    }
    /* Compares joint 0 of the last sample row with joint 0 of the last waypoint, element 99 * 7 =
       693. */
    printf("1 kHz samples: %d, the last at joint 0 = %.6f rad (waypoint %.6f)\n", (int)samples,
           positions[(samples - 1) * JOINTS], waypoints[(WAYPOINTS - 1) * JOINTS]);
    failed = !check.within_limits;

done:
    free(positions);
    veltrane_trajectory_free(stretched);
    veltrane_trajectory_free(planned);
    veltrane_icsp_result_free(result);
    return failed;
}
