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

#include "survey.h"

static const double velocity[SURVEY_JOINTS] = {2, 2, 2, 2, 2, 2, 2};
static const double acceleration[SURVEY_JOINTS] = {5, 5, 5, 5, 5, 5, 5};
static const double jerk[SURVEY_JOINTS] = {50, 50, 50, 50, 50, 50, 50};

enum { TO_STRETCHED, TO_BOUND, REST_COST };

/* The retimed duration of the path (rest to rest or not, from the initial knots if not NULL);
 * counts a violation when the result does not keep the limits. Negative on failure. */
static double retimed_duration(const double* waypoints, int count, int rest_to_rest,
                               const double* initial, int* violations) {
    VeltraneRetimeOptions options = {0, 0, 0.0, NULL, 0, 0};
    VeltraneTrajectory* trajectory = NULL;
    VeltraneLimitCheck check;
    double duration = 0.0;
    options.rest_to_rest = rest_to_rest;
    options.initial_knots = initial;
    options.initial_knot_count = initial != NULL ? count : 0;
    if (veltrane_trajectory_retime(waypoints, count, SURVEY_JOINTS, velocity, acceleration, jerk,
                                   &options, &trajectory) != 0 ||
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

static int measure(void* survey, double** columns, int path, int count, const double* waypoints,
                   const SurveyPlan* plan) {
    int* violations = survey;
    const double* const knots = plan->result->time_knots;
    const double stretched = veltrane_trajectory_duration(plan->trajectory) * plan->stretch;
    double bound = 0.0;
    double retimed = 0.0;
    double rested = 0.0;
    if (veltrane_trajectory_lower_bound(waypoints, count, SURVEY_JOINTS, velocity, acceleration,
                                        jerk, &bound) != 0) {
        fprintf(stderr, "%d waypoints, path %d: %s\n", count, path,
                veltrane_trajectory_last_error_message());
        return 1;
    }
    retimed = retimed_duration(waypoints, count, 0, knots, violations);
    rested = retimed_duration(waypoints, count, 1, knots, violations);
    if (retimed < 0.0 || rested < 0.0) {
        return 1;
    }
    columns[TO_STRETCHED][path] = retimed / stretched;
    columns[TO_BOUND][path] = retimed / bound;
    columns[REST_COST][path] = rested / retimed - 1.0;
    return 0;
}

static void print_row(void* survey, double** columns, int count, int paths) {
    int* violations = survey;
    printf("| %d | %.3f | %.3f | %.1f %% | %d |\n", count,
           survey_median(columns[TO_STRETCHED], paths), survey_median(columns[TO_BOUND], paths),
           100.0 * survey_median(columns[REST_COST], paths), *violations);
    *violations = 0;
}

int main(int argc, char** argv) {
    static const int waypoint_counts[] = {16, 32, 100, 300, 1000, 10000};
    const SurveyTable table = {
        "retime_survey",
        "| waypoints | retimed / stretched | retimed / lower bound | rest to rest: longer by | "
        "violations |",
        waypoint_counts,
        (int)(sizeof waypoint_counts / sizeof waypoint_counts[0]),
        3,
        {velocity, acceleration, jerk},
        measure,
        print_row};
    int violations = 0;
    return survey_main(argc, argv, &table, &violations);
}
