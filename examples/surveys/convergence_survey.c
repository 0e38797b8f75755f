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

#include "survey.h"

enum { LARGEST_SCALE, STRETCH };

static int measure(void* survey, double** columns, int path, int count, const double* waypoints,
                   const SurveyPlan* plan) {
    int* converged = survey;
    double largest_scale = 0.0;
    (void)count;
    (void)waypoints;
    *converged += plan->result->convergence_metric < survey_threshold;
    for (int i = 0; i < plan->result->segment_scale_count; ++i) {
        largest_scale = fmax(largest_scale, plan->result->segment_scales[i]);
    }
    columns[LARGEST_SCALE][path] = largest_scale;
    columns[STRETCH][path] = plan->stretch;
    return 0;
}

static void print_row(void* survey, double** columns, int count, int paths) {
    int* converged = survey;
    const double middle = survey_median(columns[LARGEST_SCALE], paths); /* sorts them */
    printf("| %d | %d of %d | %.3f | %.3f | %.3f |\n", count, *converged, paths, middle,
           columns[LARGEST_SCALE][paths - 1], survey_median(columns[STRETCH], paths));
    *converged = 0;
}

int main(int argc, char** argv) {
    static const int waypoint_counts[] = {8, 16, 32, 100, 300, 1000};
    static const double velocity[SURVEY_JOINTS] = {2, 2, 2, 2, 2, 2, 2};
    static const double acceleration[SURVEY_JOINTS] = {5, 5, 5, 5, 5, 5, 5};
    static const double jerk[SURVEY_JOINTS] = {50, 50, 50, 50, 50, 50, 50};
    const SurveyTable table = {
        "convergence_survey",
        "| waypoints | converged | median largest scale | worst largest scale | "
        "median stretch to keep every limit |",
        waypoint_counts,
        (int)(sizeof waypoint_counts / sizeof waypoint_counts[0]),
        2,
        {velocity, acceleration, jerk},
        measure,
        print_row};
    int converged = 0;
    return survey_main(argc, argv, &table, &converged);
}
