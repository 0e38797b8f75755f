/*
 * How often the ICSP iteration converges on smooth random paths, how far the kept timing exceeds
 * the limits when it does not, and the uniform stretch that makes it keep them. Seven joints,
 * v = 2, a = 5, j = 50 (rad, s), threshold 1e-3, at most 1000 iterations; 20 paths for each
 * waypoint count.
 *
 *   convergence_survey [paths per row] [largest waypoint count]
 *
 * Every path is the same kind of curve (three sinusoids per joint, random frequencies, phases
 * and amplitudes) sampled at more and more waypoints, so a row differs from the one above only in
 * how densely the path is given.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "survey_paths.h"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

enum { JOINTS = SURVEY_JOINTS };

int main(int argc, char** argv) {
    static const int waypoint_counts[] = {8, 16, 32, 100, 300, 1000};
    const int paths = argc > 1 ? atoi(argv[1]) : 20;
    const int largest = argc > 2 ? atoi(argv[2]) : 1000;
    const double velocity[JOINTS] = {2, 2, 2, 2, 2, 2, 2};
    const double acceleration[JOINTS] = {5, 5, 5, 5, 5, 5, 5};
    const double jerk[JOINTS] = {50, 50, 50, 50, 50, 50, 50};
    const IcspOptions options = {1e-3, 1000, 0, 0.0};
    double* largest_scales;
    double* stretches;
    int row;

    if (paths < 1 || largest < 4) {
        fprintf(stderr, "usage: convergence_survey [paths per row >= 1] [largest count >= 4]\n");
        return 64;
    }
    largest_scales = malloc(sizeof(double) * (size_t)paths);
    stretches = malloc(sizeof(double) * (size_t)paths);
    if (largest_scales == NULL || stretches == NULL) {
        return 1;
    }
    printf(
        "| waypoints | converged | median largest scale | worst largest scale | "
        "median stretch to keep every limit |\n");
    printf("|---|---|---|---|---|\n");
    for (row = 0; row < (int)(sizeof waypoint_counts / sizeof waypoint_counts[0]); ++row) {
        const int count = waypoint_counts[row];
        double* waypoints;
        int converged = 0;
        int path;
        if (count > largest) {
            break;
        }
        waypoints = malloc(sizeof(double) * (size_t)count * JOINTS);
        if (waypoints == NULL) {
            return 1;
        }
        for (path = 0; path < paths; ++path) {
            IcspResult* result = NULL;
            VeltraneTrajectory* trajectory = NULL;
            double largest_scale = 0.0;
            int i;
            survey_path(path, count, waypoints);
            if (veltrane_icsp_plan(waypoints, count, JOINTS, velocity, acceleration, jerk, &options,
                                   &result) != VELTRANE_STATUS_OK) {
                fprintf(stderr, "%d waypoints, path %d: %s\n", count, path,
                        veltrane_last_error_message());
                return 1;
            }
            converged += result->convergence_metric < options.convergence_threshold;
            for (i = 0; i < result->segment_scale_count; ++i) {
                largest_scale = fmax(largest_scale, result->segment_scales[i]);
            }
            largest_scales[path] = largest_scale;
            if (veltrane_trajectory_create(waypoints, count, JOINTS, result->time_knots,
                                           result->time_knot_count, &trajectory) != 0 ||
                veltrane_trajectory_feasible_stretch(trajectory, velocity, acceleration, jerk, 0.0,
                                                     &stretches[path]) != 0) {
                fprintf(stderr, "%d waypoints, path %d: %s\n", count, path,
                        veltrane_trajectory_last_error_message());
                return 1;
            }
            veltrane_trajectory_free(trajectory);
            veltrane_icsp_result_free(result);
        }
        {
            const double middle = survey_median(largest_scales, paths); /* sorts them */
            printf("| %d | %d of %d | %.3f | %.3f | %.3f |\n", count, converged, paths, middle,
                   largest_scales[paths - 1], survey_median(stretches, paths));
        }
        fflush(stdout);
        free(waypoints);
    }
    free(largest_scales);
    free(stretches);
    return 0;
}
