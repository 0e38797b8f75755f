/* What the surveys share; see survey.h. */
#include "survey.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Runs a survey table from the command line: for each waypoint count it generates seeded random
   paths, plans each one, hands the plan to the table's measure callback, then has the row callback
   print what was gathered. The callbacks share the column arrays and the opaque survey pointer,
   which is passed through untouched. Planning, sampling and the median can also be called on their
   own. */
enum { TERMS = 3 };

const double survey_threshold = 1e-3;

/* A SplitMix64 step: the state advances by a fixed odd constant and the output is mixed from it,
   so equal seeds repeat the same sequence. */
uint64_t survey_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double survey_uniform(uint64_t* state, double low, double high) {
    /* The shift keeps the top 53 bits, which a double holds exactly; scaling by 2^-53 gives a
       fraction in [0, 1). */
    return low + (high - low) * ((double)(survey_random(state) >> 11) * 0x1.0p-53);
}

void survey_path(int path, int count, double* waypoints) {
    /* The seed depends on the path number alone, and all draws precede sampling, so changing count
       resamples the same curve. */
    uint64_t state = 0x5EED0000u + (uint64_t)path;
    double frequency[SURVEY_JOINTS][TERMS], phase[SURVEY_JOINTS][TERMS],
        amplitude[SURVEY_JOINTS][TERMS];
    for (int j = 0; j < SURVEY_JOINTS; ++j) {
        for (int t = 0; t < TERMS; ++t) {
            frequency[j][t] = survey_uniform(&state, 0.5, 2.0);
            phase[j][t] = survey_uniform(&state, 0.0, 6.283185307179586);
            amplitude[j][t] = survey_uniform(&state, 0.2, 0.6);
        }
    }
    for (int i = 0; i < count; ++i) {
        /* Runs from 0 at the first waypoint to 1 at the last, so count must be at least 2. */
        const double s = (double)i / (count - 1);
        for (int j = 0; j < SURVEY_JOINTS; ++j) {
            double position = 0.0;
            for (int t = 0; t < TERMS; ++t) {
                position +=
                    amplitude[j][t] * sin(6.283185307179586 * frequency[j][t] * s + phase[j][t]);
            }
            waypoints[i * SURVEY_JOINTS + j] = position;
        }
    }
}

static int compare(const void* left, const void* right) {
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    /* Yields -1, 0 or 1; a difference cast to int would turn 0.3 into 0 and call unequal values
       equal. */
    return (a > b) - (a < b);
}

/* Sorts in place, so afterwards the caller finds the largest value last. Four values give the mean
   of indices 1 and 2. */
double survey_median(double* values, int count) {
    qsort(values, (size_t)count, sizeof(double), compare);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

/* On 0 the caller owns the result and trajectory and must release them with survey_plan_free; on 1
   there is nothing to release. */
int survey_plan(const double* waypoints, int count, int joints, const SurveyLimits* limits,
                const char* what, SurveyPlan* plan) {
    const IcspOptions options = {survey_threshold, 1000, 0, 0.0};
    plan->result = NULL;
    plan->trajectory = NULL;
    plan->stretch = 0.0;
    if (veltrane_icsp_plan(waypoints, count, joints, limits->velocity, limits->acceleration,
                           limits->jerk, &options, &plan->result) != VELTRANE_STATUS_OK) {
        fprintf(stderr, "%s: %s\n", what, veltrane_last_error_message());
        return 1;
    }
    if (veltrane_trajectory_create(waypoints, count, joints, plan->result->time_knots,
                                   plan->result->time_knot_count, &plan->trajectory) != 0 ||
        veltrane_trajectory_feasible_stretch(plan->trajectory, limits->velocity,
                                             limits->acceleration, limits->jerk, 0.0,
                                             &plan->stretch) != 0) {
        fprintf(stderr, "%s: %s\n", what, veltrane_trajectory_last_error_message());
        survey_plan_free(plan);
        return 1;
    }
    return 0;
}

void survey_plan_free(SurveyPlan* plan) {
    veltrane_trajectory_free(plan->trajectory);
    veltrane_icsp_result_free(plan->result);
    plan->trajectory = NULL;
    plan->result = NULL;
}

/* Every row up to `largest`; `columns` hold room for `paths` values each. */
static int rows(const SurveyTable* table, int paths, int largest, double** columns, void* survey) {
    /* Stops at the first count above the largest, so counts must be in ascending order. */
    for (int r = 0; r < table->row_count && table->counts[r] <= largest; ++r) {
        const int count = table->counts[r];
        double* waypoints = malloc(sizeof(double) * (size_t)count * SURVEY_JOINTS);
        if (waypoints == NULL) {
            return 1;
        }
        for (int path = 0; path < paths; ++path) {
            SurveyPlan plan;
            char what[64];
            int failed = 0;
            snprintf(what, sizeof what, "%d waypoints, path %d", count, path);
            survey_path(path, count, waypoints);
            if (survey_plan(waypoints, count, SURVEY_JOINTS, &table->limits, what, &plan) != 0) {
                free(waypoints);
                return 1;
            }
            failed = table->measure(survey, columns, path, count, waypoints, &plan);
            /* The plan ends here, so measure must copy out whatever it needs. */
            survey_plan_free(&plan);
            if (failed) {
                free(waypoints);
                return 1;
            }
        }
        table->row(survey, columns, count, paths);
        fflush(stdout);
        free(waypoints);
    }
    return 0;
}

int survey_main(int argc, char** argv, const SurveyTable* table, void* survey) {
    const int paths = argc > 1 ? atoi(argv[1]) : 20;
    const int largest = argc > 2 ? atoi(argv[2]) : table->counts[table->row_count - 1];
    double* columns[SURVEY_MAX_COLUMNS] = {NULL};
    double* values = NULL;
    int failed = 0;
    if (paths < 1 || largest < table->counts[0]) {
        fprintf(stderr, "usage: %s [paths per row >= 1] [largest count >= %d]\n", table->name,
                table->counts[0]);
        return 64;
    }
    values = malloc(sizeof(double) * (size_t)table->columns * (size_t)paths);
    if (values == NULL) {
        return 1;
    }
    for (int k = 0; k < table->columns; ++k) {
        /* One block holds all columns end to end: with 20 paths they start at 0, 20 and 40. */
        columns[k] = values + (size_t)k * (size_t)paths;
    }
    printf("%s\n|", table->header);
    /* Skips the header's leading bar, already printed above; each later bar closes one separator
       cell. */
    for (const char* at = table->header + 1; *at != '\0'; ++at) {
        if (*at == '|') {
            printf("---|");
        }
    }
    printf("\n");
    failed = rows(table, paths, largest, columns, survey);
    free(values);
    return failed;
}
