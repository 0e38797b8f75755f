/*
 * How short the retimed timing is on smooth random paths: against the planner's kept timing
 * stretched uniformly to the limits, against the lower bound no timing can beat, and what
 * starting and ending at rest in acceleration too costs. Seven joints, v = 2, a = 5, j = 50
 * (rad, s), the planner at threshold 1e-3 and at most 1000 iterations; 20 paths per row.
 *
 *   retime_survey [paths per row] [largest waypoint count]
 *
 * The paths are convergence_survey's: three sinusoids per joint, random frequencies, phases and
 * amplitudes, sampled at more and more waypoints. Every retimed trajectory is checked against the
 * limits; a row's "violations" counts those that fail.
 */
#include <stdio.h>
#include <stdlib.h>

#include "survey_paths.h"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

enum { JOINTS = SURVEY_JOINTS };

static const double velocity[JOINTS] = {2, 2, 2, 2, 2, 2, 2};
static const double acceleration[JOINTS] = {5, 5, 5, 5, 5, 5, 5};
static const double jerk[JOINTS] = {50, 50, 50, 50, 50, 50, 50};

/* The retimed duration of the path (rest to rest or not, from the initial knots if not NULL);
 * counts a violation when the result does not keep the limits. Negative on failure. */
static double retimed_duration(const double* waypoints, int count, int rest_to_rest,
                               const double* initial, int* violations) {
    VeltraneRetimeOptions options = {0, 0, 0.0, NULL, 0, 0};
    VeltraneTrajectory* trajectory = NULL;
    VeltraneLimitCheck check;
    double duration;
    options.rest_to_rest = rest_to_rest;
    options.initial_knots = initial;
    options.initial_knot_count = initial != NULL ? count : 0;
    if (veltrane_trajectory_retime(waypoints, count, JOINTS, velocity, acceleration, jerk, &options,
                                   &trajectory) != 0 ||
        veltrane_trajectory_check_limits(trajectory, velocity, acceleration, jerk, NULL, &check) !=
            0) {
        fprintf(stderr, "%d waypoints: %s\n", count, veltrane_trajectory_last_error_message());
        veltrane_trajectory_free(trajectory);
        return -1.0;
    }
    *violations += check.within_limits == 0;
    duration = veltrane_trajectory_duration(trajectory);
    veltrane_trajectory_free(trajectory);
    return duration;
}

int main(int argc, char** argv) {
    static const int waypoint_counts[] = {16, 32, 100, 300, 1000, 10000};
    const int paths = argc > 1 ? atoi(argv[1]) : 20;
    const int largest = argc > 2 ? atoi(argv[2]) : 10000;
    const IcspOptions plan_options = {1e-3, 1000, 0, 0.0};
    double *to_stretched, *to_bound, *rest_cost;
    int row;

    if (paths < 1 || largest < 16) {
        fprintf(stderr, "usage: retime_survey [paths per row >= 1] [largest count >= 16]\n");
        return 64;
    }
    to_stretched = malloc(sizeof(double) * (size_t)paths);
    to_bound = malloc(sizeof(double) * (size_t)paths);
    rest_cost = malloc(sizeof(double) * (size_t)paths);
    if (to_stretched == NULL || to_bound == NULL || rest_cost == NULL) {
        return 1;
    }
    printf(
        "| waypoints | retimed / stretched | retimed / lower bound | rest to rest: longer by | "
        "violations |\n");
    printf("|---|---|---|---|---|\n");
    for (row = 0; row < (int)(sizeof waypoint_counts / sizeof waypoint_counts[0]); ++row) {
        const int count = waypoint_counts[row];
        double* waypoints;
        int violations = 0;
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
            VeltraneTrajectory* planned = NULL;
            double factor, stretched, bound, retimed, rested;
            survey_path(path, count, waypoints);
            if (veltrane_icsp_plan(waypoints, count, JOINTS, velocity, acceleration, jerk,
                                   &plan_options, &result) != VELTRANE_STATUS_OK) {
                fprintf(stderr, "%d waypoints, path %d: %s\n", count, path,
                        veltrane_last_error_message());
                return 1;
            }
            if (veltrane_trajectory_create(waypoints, count, JOINTS, result->time_knots,
                                           result->time_knot_count, &planned) != 0 ||
                veltrane_trajectory_feasible_stretch(planned, velocity, acceleration, jerk, 0.0,
                                                     &factor) != 0 ||
                veltrane_trajectory_lower_bound(waypoints, count, JOINTS, velocity, acceleration,
                                                jerk, &bound) != 0) {
                fprintf(stderr, "%d waypoints, path %d: %s\n", count, path,
                        veltrane_trajectory_last_error_message());
                return 1;
            }
            stretched = veltrane_trajectory_duration(planned) * factor;
            retimed = retimed_duration(waypoints, count, 0, result->time_knots, &violations);
            rested = retimed_duration(waypoints, count, 1, result->time_knots, &violations);
            veltrane_trajectory_free(planned);
            veltrane_icsp_result_free(result);
            if (retimed < 0.0 || rested < 0.0) {
                return 1;
            }
            to_stretched[path] = retimed / stretched;
            to_bound[path] = retimed / bound;
            rest_cost[path] = rested / retimed - 1.0;
        }
        printf("| %d | %.3f | %.3f | %.1f %% | %d |\n", count, survey_median(to_stretched, paths),
               survey_median(to_bound, paths), 100.0 * survey_median(rest_cost, paths), violations);
        fflush(stdout);
        free(waypoints);
    }
    free(to_stretched);
    free(to_bound);
    free(rest_cost);
    return 0;
}
