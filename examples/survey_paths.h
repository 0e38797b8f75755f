/*
 * The paths the surveys time: per joint three sinusoids with random frequencies, phases and
 * amplitudes, sampled at `count` evenly spaced waypoints, so that paths of one seed differ only in
 * how densely they are given; and the median the surveys report.
 */
#ifndef VELTRANE_EXAMPLES_SURVEY_PATHS_H
#define VELTRANE_EXAMPLES_SURVEY_PATHS_H

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

enum { SURVEY_JOINTS = 7, SURVEY_TERMS = 3 };

static uint64_t survey_random(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static double survey_uniform(uint64_t* state, double low, double high) {
    return low + (high - low) * ((double)(survey_random(state) >> 11) * 0x1.0p-53);
}

/* Path number `path` at `count` waypoints of SURVEY_JOINTS joints, waypoint by waypoint. */
static void survey_path(int path, int count, double* waypoints) {
    uint64_t state = 0x5EED0000u + (uint64_t)path;
    double frequency[SURVEY_JOINTS][SURVEY_TERMS], phase[SURVEY_JOINTS][SURVEY_TERMS],
        amplitude[SURVEY_JOINTS][SURVEY_TERMS];
    int i, j, t;
    for (j = 0; j < SURVEY_JOINTS; ++j) {
        for (t = 0; t < SURVEY_TERMS; ++t) {
            frequency[j][t] = survey_uniform(&state, 0.5, 2.0);
            phase[j][t] = survey_uniform(&state, 0.0, 6.283185307179586);
            amplitude[j][t] = survey_uniform(&state, 0.2, 0.6);
        }
    }
    for (i = 0; i < count; ++i) {
        const double s = (double)i / (count - 1);
        for (j = 0; j < SURVEY_JOINTS; ++j) {
            double position = 0.0;
            for (t = 0; t < SURVEY_TERMS; ++t) {
                position +=
                    amplitude[j][t] * sin(6.283185307179586 * frequency[j][t] * s + phase[j][t]);
            }
            waypoints[i * SURVEY_JOINTS + j] = position;
        }
    }
}

static int survey_compare(const void* left, const void* right) {
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

/* The median of `count` values; sorts them. */
static double survey_median(double* values, int count) {
    qsort(values, (size_t)count, sizeof(double), survey_compare);
    return count % 2 ? values[count / 2] : 0.5 * (values[count / 2 - 1] + values[count / 2]);
}

#endif
