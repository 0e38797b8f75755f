/* The planning iteration written as a plain C loop, the yardstick the planning step is measured
 * against: the time axis, the clamped spline of every joint (the elimination all joints share,
 * the forward sweep and the back substitution), every segment's peaks, ratios and scale factor
 * (one libm cube root per joint and segment), the metric and the update of the durations. Built
 * on its own at -O2 for the baseline processor, with no contraction into fused multiply-adds. */
#ifndef VELTRANE_BENCH_C_ITERATION_H
#define VELTRANE_BENCH_C_ITERATION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Positions by joint (positions[j * waypoints + i]), one limit of each kind per joint, and
 * work arrays the caller owns: durations (waypoints - 1 values, read and updated), and
 * 7 * waypoints doubles of scratch. Runs `iterations` iterations; returns the last metric. */
typedef struct CIterationProblem {
    size_t waypoints;
    size_t joints;
    const double* positions;
    const double* velocity_limits;
    const double* acceleration_limits;
    const double* jerk_limits;
    double* durations;
    double* scratch;
} CIterationProblem;

double c_iterations(const CIterationProblem* problem, int iterations);

#ifdef __cplusplus
}
#endif

#endif
