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
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

enum { JOINTS = 7, TERMS = 3 };

static uint64_t next_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double uniform(uint64_t* state, double low, double high) {
    return low + (high - low) * ((double)(next_random(state) >> 11) * 0x1.0p-53);
}

static int compare_doubles(const void* left, const void* right) {
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

static double median(double* values, int count) {
    qsort(values, (size_t)count, sizeof(double), compare_doubles);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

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
            uint64_t state = 0x5EED0000u + (uint64_t)path;
            double frequency[JOINTS][TERMS], phase[JOINTS][TERMS], amplitude[JOINTS][TERMS];
            IcspResult* result = NULL;
            VeltraneTrajectory* trajectory = NULL;
            double largest_scale = 0.0;
            int i, j, t;
            for (j = 0; j < JOINTS; ++j) {
                for (t = 0; t < TERMS; ++t) {
                    frequency[j][t] = uniform(&state, 0.5, 2.0);
                    phase[j][t] = uniform(&state, 0.0, 6.283185307179586);
                    amplitude[j][t] = uniform(&state, 0.2, 0.6);
                }
            }
            for (i = 0; i < count; ++i) {
                const double s = (double)i / (count - 1);
                for (j = 0; j < JOINTS; ++j) {
                    double position = 0.0;
                    for (t = 0; t < TERMS; ++t) {
                        position += amplitude[j][t] *
                                    sin(6.283185307179586 * frequency[j][t] * s + phase[j][t]);
                    }
                    waypoints[i * JOINTS + j] = position;
                }
            }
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
            const double middle = median(largest_scales, paths); /* sorts them */
            printf("| %d | %d of %d | %.3f | %.3f | %.3f |\n", count, converged, paths, middle,
                   largest_scales[paths - 1], median(stretches, paths));
        }
        fflush(stdout);
        free(waypoints);
    }
    free(largest_scales);
    free(stretches);
    return 0;
}
