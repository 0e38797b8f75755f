/*
 * What the surveys share: their random numbers, the paths they time (per joint three sinusoids
 * with random frequencies, phases and amplitudes, sampled at `count` evenly spaced waypoints, so
 * that paths of one seed differ only in how densely they are given), the planner's timing of a
 * path stretched to its limits, the loop over rows of waypoint counts, and the median they report.
 */
#ifndef VELTRANE_EXAMPLES_SURVEY_H
#define VELTRANE_EXAMPLES_SURVEY_H

#include <stdint.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

enum { SURVEY_JOINTS = 7 };

/* The next number of a splitmix64 sequence, and one uniform in [low, high). */
uint64_t survey_random(uint64_t* state);
double survey_uniform(uint64_t* state, double low, double high);

/* Path number `path` at `count` waypoints of SURVEY_JOINTS joints, waypoint by waypoint. */
void survey_path(int path, int count, double* waypoints);

/* The median of `count` values; sorts them. */
double survey_median(double* values, int count);

/* The joints' limits a survey times its paths under. */
typedef struct SurveyLimits {
    const double* velocity;
    const double* acceleration;
    const double* jerk;
} SurveyLimits;

/* The planner's timing of a path, as a trajectory, and the uniform stretch that makes it keep
 * every limit. */
typedef struct SurveyPlan {
    IcspResult* result;
    VeltraneTrajectory* trajectory;
    double stretch;
} SurveyPlan;

/* The planner's convergence threshold in every survey. */
extern const double survey_threshold;

/* Plans `count` waypoints of `joints` joints at survey_threshold with at most 1000 iterations and
 * finds the stretch. Returns 0, or prints what failed (naming `what`) and returns 1 with nothing
 * left to release. */
int survey_plan(const double* waypoints, int count, int joints, const SurveyLimits* limits,
                const char* what, SurveyPlan* plan);
void survey_plan_free(SurveyPlan* plan);

enum { SURVEY_MAX_COLUMNS = 4 };

/* What a survey does with path `path` of a row, planned; it may keep values of the path in
 * `columns` (column k of path p at columns[k][p]). Returns 0, or 1 to stop the survey. */
typedef int (*SurveyMeasure)(void* survey, double** columns, int path, int count,
                             const double* waypoints, const SurveyPlan* plan);
/* Prints the row of `count` waypoints once its `paths` paths are measured. */
typedef void (*SurveyRow)(void* survey, double** columns, int count, int paths);

/* A survey's table: its rows of waypoint counts, what it keeps of each path and how it prints a
 * row. */
typedef struct SurveyTable {
    const char* name;   /* of the program, for its usage line */
    const char* header; /* "| a | b |" */
    const int* counts;  /* the rows' waypoint counts, ascending */
    int row_count;
    int columns; /* values kept per path, at most SURVEY_MAX_COLUMNS */
    SurveyLimits limits;
    SurveyMeasure measure;
    SurveyRow row;
} SurveyTable;

/* The surveys' main, `name [paths per row] [largest waypoint count]` (20 paths and every row by
 * default): prints the header and its rule, then for each row up to the largest count the first
 * `paths` paths at that count, planned under SURVEY_JOINTS joints' limits and measured, then the
 * row. Returns 0, 64 for bad arguments, or 1 when anything failed. */
int survey_main(int argc, char** argv, const SurveyTable* table, void* survey);

#endif
