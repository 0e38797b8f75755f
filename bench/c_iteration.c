/*
 * Repeatedly rescales a path's segment durations in place until some joint sits near a limit on
 * every segment. Each pass rebuilds the knots from the durations, solves one tridiagonal system
 * per joint for the second derivatives at the knots, and turns the worst limit ratio of each
 * segment into its factor. The passes share only the durations; the scratch arrays are refilled
 * every time.
 */
#include "c_iteration.h"

#include <math.h>

/* The larger of two values as the processor's max instruction takes it (the second where either
 * is NaN), the comparison the planner makes; libm's fmax would be a call at the baseline. */
static inline double larger(double a, double b) {
    return a > b ? a : b;
}

static double one_iteration(const CIterationProblem* p, double* knots, double* h, double* upper,
                            double* pivot, double* slope, double* z, double* scale) {
    /* Needs at least two waypoints, because segments - 1 indexes the last segment. */
    const size_t n = p->waypoints;
    const size_t segments = n - 1;
    knots[0] = 0.0;
    for (size_t i = 0; i < segments; ++i) {
        knots[i + 1] = knots[i] + p->durations[i];
    }
    /* Lengths come from the rounded knots, so they can differ from the durations in the last bits.
       The factors restart at zero because each joint only raises them. */
    for (size_t i = 0; i < segments; ++i) {
        h[i] = knots[i + 1] - knots[i];
        scale[i] = 0.0;
    }
    /* The elimination, shared by every joint. */
    pivot[0] = h[0] + h[0];
    upper[0] = 0.5;
    for (size_t i = 1; i < segments; ++i) {
        pivot[i] = ((h[i - 1] + h[i]) * 2.0) - (h[i - 1] * upper[i - 1]);
        upper[i] = h[i] / pivot[i];
    }
    pivot[segments] = (h[segments - 1] + h[segments - 1]) - (h[segments - 1] * upper[segments - 1]);

    for (size_t j = 0; j < p->joints; ++j) {
        const double* x = p->positions + j * n;
        for (size_t i = 0; i < segments; ++i) {
            slope[i] = (x[i + 1] - x[i]) / h[i];
        }
        /* The end rows hold the velocity at zero, so only the neighbouring slope remains on the
           right-hand side. */
        z[0] = (slope[0] * 6.0) / pivot[0];
        for (size_t i = 1; i < segments; ++i) {
            const double r = (slope[i] - slope[i - 1]) * 6.0;
            z[i] = (r - (h[i - 1] * z[i - 1])) / pivot[i];
        }
        z[segments] = (((0.0 - slope[segments - 1]) * 6.0) - (h[segments - 1] * z[segments - 1])) /
                      pivot[segments];
        for (size_t i = segments; i-- > 0;) {
            z[i] = z[i] - (upper[i] * z[i + 1]);
        }
        const double vl = p->velocity_limits[j];
        const double al = p->acceleration_limits[j];
        const double jl = p->jerk_limits[j];
        for (size_t i = 0; i < segments; ++i) {
            const double hi = h[i];
            const double a = (z[i + 1] - z[i]) / (hi * 6.0);
            const double b = z[i] * 0.5;
            const double c = slope[i] - ((((z[i] * 2.0) + z[i + 1]) * hi) / 6.0);
            const double a3 = a * 3.0;
            const double b2 = b * 2.0;
            const double a6 = a * 6.0;
            double velocity = larger(fabs(c), fabs((((a3 * hi) * hi) + (b2 * hi)) + c));
            /* Where the acceleration crosses zero; a zero a3 gives an infinity or NaN, which the
               test below rejects. */
            const double t_star = (-b) / a3;
            if (fabs(a) > 1e-12 && t_star > 0.0 && t_star < hi) {
                velocity = larger(velocity, fabs((((a3 * t_star) * t_star) + (b2 * t_star)) + c));
            }
            const double acceleration = larger(fabs(b2), fabs((a6 * hi) + b2));
            /* Stretching time by s divides velocity by s, acceleration by s squared and jerk by s
               cubed, hence the roots: four times the acceleration limit asks for a factor of 2. */
            const double rv = velocity / vl;
            const double ra = sqrt(acceleration / al);
            const double rj = cbrt(fabs(a6) / jl);
            scale[i] = larger(scale[i], larger(rv, larger(ra, rj)));
        }
    }
    double metric = 0.0;
    for (size_t i = 0; i < segments; ++i) {
        /* A factor of 2 turns 0.5 into 1.0 and adds 1 to the metric; factors below 1 shorten the
           segment. */
        metric = metric + fabs(scale[i] - 1.0);
        p->durations[i] = p->durations[i] * scale[i];
    }
    return metric;
}

double c_iterations(const CIterationProblem* problem, int iterations) {
    const size_t n = problem->waypoints;
    double* const knots = problem->scratch;
    double* const h = knots + n;
    double* const upper = h + n;
    double* const pivot = upper + n;
    double* const slope = pivot + n;
    double* const z = slope + n;
    double* const scale = z + n;
    double metric = 0.0;
    for (int k = 0; k < iterations; ++k) {
        metric = one_iteration(problem, knots, h, upper, pivot, slope, z, scale);
    }
    return metric;
}
