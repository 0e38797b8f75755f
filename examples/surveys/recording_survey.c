/*
 * What a recorded path gets from each timing: synthetic teach-in recordings of a six-joint arm
 * (limits v 1, a 3, j 30 in rad and s), sampled at 250 Hz and written to 1e-4 rad, timed
 *   (a) by the planner, stretched uniformly until every limit holds,
 *   (b) by the retime alone (from the planner's timing), and
 *   (c) by veltrane_trajectory_simplify_retime at a tolerance of 2 mrad (from the recording's own
 *       sampling times),
 * against the recording's own duration and the lower bound of the waypoints (c) kept. Every
 * recorded row is checked against (c) by a dense search of its own, and every timing against the
 * limits. Prints the README's table.
 *
 *   recording_survey [recordings] [tolerance]
 *
 * Half the recordings are moves from rest to rest through random targets with pauses between
 * them (a robot guided from pose to pose), half continuous motions (sums of sines); a few carry
 * measurement noise of 20 microrad before rounding.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "survey.h"

enum { JOINTS = 6, MOVES = 12, TERMS = 3 };
static const double rate = 250.0;
static const double quantum = 1e-4;
static const double velocity[JOINTS] = {1, 1, 1, 1, 1, 1};
static const double acceleration[JOINTS] = {3, 3, 3, 3, 3, 3};
static const double jerk[JOINTS] = {30, 30, 30, 30, 30, 30};
static const SurveyLimits limits = {velocity, acceleration, jerk};

/* A normal deviate by the Box-Muller transform. */
static double normal(uint64_t* state) {
    const double u = survey_uniform(state, 0x1.0p-53, 1.0);
    const double v = survey_uniform(state, 0.0, 6.283185307179586);
    return sqrt(-2.0 * log(u)) * cos(v);
}

typedef struct Recording {
    double* rows; /* count x JOINTS */
    int count;
} Recording;

/* Recording `index`: moves with pauses for even indices, sums of sines for odd ones. */
static Recording record(int index, double noise) {
    uint64_t state = 0x7EC0000u + (uint64_t)index;
    const double seconds = survey_uniform(&state, 1.0, 4.0);
    double start[MOVES], length[MOVES], from[MOVES][JOINTS], to[MOVES][JOINTS];
    double amplitude[JOINTS][TERMS], frequency[JOINTS][TERMS], phase[JOINTS][TERMS];
    double here[JOINTS];
    double clock = 0.0;
    int moves = 0, i, j, t, at = 0;
    Recording rec;
    for (j = 0; j < JOINTS; ++j) {
        here[j] = survey_uniform(&state, -0.5, 0.5);
    }
    while (clock < seconds && moves < MOVES) {
        double slowest = 0.2;
        for (j = 0; j < JOINTS; ++j) {
            const double distance = fabs(survey_uniform(&state, -0.6, 0.6));
            from[moves][j] = here[j];
            to[moves][j] = here[j] + (survey_random(&state) & 1 ? distance : -distance);
            /* A quintic from rest to rest: peaks 1.875 D/T, 5.774 D/T^2 and 60 D/T^3. */
            slowest = fmax(slowest, fmax(1.875 * distance / velocity[j],
                                         fmax(sqrt(5.774 * distance / acceleration[j]),
                                              cbrt(60.0 * distance / jerk[j]))));
            here[j] = to[moves][j];
        }
        start[moves] = clock;
        length[moves] = slowest * survey_uniform(&state, 1.0, 1.3);
        clock += length[moves] + survey_uniform(&state, 0.0, 0.4);
        ++moves;
    }
    /* Sums of sines scaled so that no term set exceeds the limits: sum A w^k <= limit. */
    for (j = 0; j < JOINTS; ++j) {
        double v = 0.0, a = 0.0, k = 0.0, scale;
        for (t = 0; t < TERMS; ++t) {
            const double w = 6.283185307179586 * survey_uniform(&state, 0.2, 0.8);
            amplitude[j][t] = survey_uniform(&state, 0.1, 0.4);
            frequency[j][t] = w;
            phase[j][t] = survey_uniform(&state, 0.0, 6.283185307179586);
            v += amplitude[j][t] * w;
            a += amplitude[j][t] * w * w;
            k += amplitude[j][t] * w * w * w;
        }
        scale = fmin(
            1.0, fmin(0.9 * velocity[j] / v, fmin(0.9 * acceleration[j] / a, 0.9 * jerk[j] / k)));
        for (t = 0; t < TERMS; ++t) {
            amplitude[j][t] *= scale;
        }
    }
    rec.count = (int)(clock * rate) + 1;
    rec.rows = malloc(sizeof(double) * (size_t)rec.count * JOINTS);
    if (rec.rows == NULL) {
        exit(1);
    }
    for (i = 0; i < rec.count; ++i) {
        const double time = i / rate;
        while (at + 1 < moves && start[at + 1] <= time) {
            ++at;
        }
        for (j = 0; j < JOINTS; ++j) {
            double q;
            if (index % 2 == 0) {
                const double s = fmin(fmax((time - start[at]) / length[at], 0.0), 1.0);
                q = from[at][j] + (to[at][j] - from[at][j]) * s * s * s * (10 + s * (-15 + 6 * s));
            } else {
                q = 0.0;
                for (t = 0; t < TERMS; ++t) {
                    q += amplitude[j][t] * sin(frequency[j][t] * time + phase[j][t]);
                }
            }
            if (noise > 0.0) {
                q += noise * normal(&state);
            }
            rec.rows[i * JOINTS + j] = round(q / quantum) * quantum;
        }
    }
    return rec;
}

/* The rows without their repeats (a robot standing still), which the planner and the retime take
 * as waypoints. Returns their number. */
static int distinct_rows(const Recording* rec, double* out) {
    int count = 0, i;
    for (i = 0; i < rec->count; ++i) {
        if (i > 0 && memcmp(&rec->rows[i * JOINTS], &rec->rows[(i - 1) * JOINTS],
                            sizeof(double) * JOINTS) == 0) {
            continue;
        }
        memcpy(&out[count * JOINTS], &rec->rows[i * JOINTS], sizeof(double) * JOINTS);
        ++count;
    }
    return count;
}

static int within_limits(const VeltraneTrajectory* trajectory) {
    VeltraneLimitCheck check;
    return veltrane_trajectory_check_limits(trajectory, velocity, acceleration, jerk, NULL,
                                            &check) == 0 &&
           check.within_limits == 1;
}

/* The largest over the rows of the least, over a grid of step h, of the largest joint distance
 * from the row. A motion within tol of a row at some time is within tol + v h / 2 of it at the
 * nearest grid time. */
static double dense_deviation(const VeltraneTrajectory* trajectory, const Recording* rec,
                              double h) {
    const int knots = veltrane_trajectory_waypoint_count(trajectory);
    double* knot_times = malloc(sizeof(double) * (size_t)knots);
    double first, last, worst = 0.0;
    double* times;
    double* positions;
    int grid, k, row, from = 0;
    if (knot_times == NULL || veltrane_trajectory_time_knots(trajectory, knot_times) != 0) {
        exit(1);
    }
    first = knot_times[0];
    last = knot_times[knots - 1];
    free(knot_times);
    grid = (int)((last - first) / h) + 2;
    times = malloc(sizeof(double) * (size_t)grid);
    positions = malloc(sizeof(double) * (size_t)grid * JOINTS);
    if (times == NULL || positions == NULL) {
        exit(1);
    }
    for (k = 0; k < grid; ++k) {
        times[k] = fmin(first + k * h, last);
    }
    if (veltrane_trajectory_sample_many(trajectory, times, grid, positions, NULL, NULL, NULL) !=
        0) {
        exit(1);
    }
    for (row = 0; row < rec->count; ++row) {
        double best = INFINITY;
        int best_at = from, d;
        /* Outwards from the previous row's best time, until a time within 2.05 mrad turns up. */
        for (d = 0; d < grid && best > 2.05e-3; ++d) {
            int side;
            for (side = 0; side < 2; ++side) {
                const int at = side == 0 ? from + d : from - d;
                double distance = 0.0;
                int j;
                if (at < 0 || at >= grid) {
                    continue;
                }
                for (j = 0; j < JOINTS; ++j) {
                    distance = fmax(distance,
                                    fabs(positions[at * JOINTS + j] - rec->rows[row * JOINTS + j]));
                }
                if (distance < best) {
                    best = distance;
                    best_at = at;
                }
            }
        }
        from = best_at;
        worst = fmax(worst, best);
    }
    free(times);
    free(positions);
    return worst;
}

static void fail(const char* what, int index, const char* message) {
    fprintf(stderr, "recording %d, %s: %s\n", index, what, message);
    exit(1);
}

int main(int argc, char** argv) {
    const int recordings = argc > 1 ? atoi(argv[1]) : 12;
    const double tolerance = argc > 2 ? atof(argv[2]) : 2e-3;
    double ratios[64];
    int index, all_within = 1, all_limits = 1;
    if (recordings < 1 || recordings > 64 || !(tolerance > 0.0)) {
        fprintf(stderr, "usage: recording_survey [recordings 1-64] [tolerance > 0]\n");
        return 64;
    }
    printf(
        "| recording | samples | recorded | (a) planned, stretched | (b) retimed | "
        "(c) simplified + retimed | kept | largest deviation | lower bound | (c) / bound |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (index = 0; index < recordings; ++index) {
        const double noise = index % 3 == 2 ? 2e-5 : 0.0;
        Recording rec = record(index, noise);
        double* distinct = malloc(sizeof(double) * (size_t)rec.count * JOINTS);
        double* times = malloc(sizeof(double) * (size_t)rec.count);
        int* kept_rows = malloc(sizeof(int) * (size_t)rec.count);
        double* kept = malloc(sizeof(double) * (size_t)rec.count * JOINTS);
        SurveyPlan planned;
        VeltraneTrajectory* retimed = NULL;
        VeltraneTrajectory* simplified = NULL;
        VeltraneRetimeOptions options;
        double deviation = 0.0, bound = 0.0, checked;
        char what[32];
        int distinct_count, kept_count = 0, i;
        if (distinct == NULL || times == NULL || kept_rows == NULL || kept == NULL) {
            return 1;
        }
        for (i = 0; i < rec.count; ++i) {
            times[i] = i / rate;
        }
        distinct_count = distinct_rows(&rec, distinct);

        /* (a) the planner's timing of every distinct row, stretched to the limits. */
        snprintf(what, sizeof what, "recording %d", index);
        if (survey_plan(distinct, distinct_count, JOINTS, &limits, what, &planned) != 0) {
            return 1;
        }

        /* (b) the retime of every distinct row, from the planner's timing. */
        memset(&options, 0, sizeof options);
        options.initial_knots = planned.result->time_knots;
        options.initial_knot_count = planned.result->time_knot_count;
        if (veltrane_trajectory_retime(distinct, distinct_count, JOINTS, velocity, acceleration,
                                       jerk, &options, &retimed) != 0) {
            fail("retime", index, veltrane_trajectory_last_error_message());
        }

        /* (c) fewer rows within the tolerance, retimed from the recording's own times. */
        options.initial_knots = times;
        options.initial_knot_count = rec.count;
        if (veltrane_trajectory_simplify_retime(rec.rows, rec.count, JOINTS, velocity, acceleration,
                                                jerk, &tolerance, 1, &options, &simplified,
                                                kept_rows, &kept_count, &deviation) != 0) {
            fail("simplify", index, veltrane_trajectory_last_error_message());
        }
        for (i = 0; i < kept_count; ++i) {
            memcpy(&kept[i * JOINTS], &rec.rows[kept_rows[i] * JOINTS], sizeof(double) * JOINTS);
        }
        if (veltrane_trajectory_lower_bound(kept, kept_count, JOINTS, velocity, acceleration, jerk,
                                            &bound) != 0) {
            fail("lower bound", index, veltrane_trajectory_last_error_message());
        }
        /* The grid step keeps the margin at tolerance / 40 (no joint is faster than 1 rad/s). */
        checked = dense_deviation(simplified, &rec, tolerance / 20.0);
        all_within = all_within && checked <= tolerance * 1.025;
        all_limits = all_limits && within_limits(simplified) && within_limits(retimed);
        ratios[index] = veltrane_trajectory_duration(simplified) / bound;
        printf(
            "| %d%s | %d | %.2f s | %.1f s | %.1f s | %.2f s | %d | %.2f mrad | %.2f s | "
            "%.2f |\n",
            index + 1, index % 2 == 0 ? " moves" : " sines", rec.count, (rec.count - 1) / rate,
            veltrane_trajectory_duration(planned.trajectory) * planned.stretch,
            veltrane_trajectory_duration(retimed), veltrane_trajectory_duration(simplified),
            kept_count, deviation * 1e3, bound, ratios[index]);
        fflush(stdout);
        veltrane_trajectory_free(simplified);
        veltrane_trajectory_free(retimed);
        survey_plan_free(&planned);
        free(kept);
        free(kept_rows);
        free(times);
        free(distinct);
        free(rec.rows);
    }
    {
        const double middle = survey_median(ratios, recordings); /* sorts them */
        printf(
            "\n(c) / lower bound: median %.2f, worst %.2f; every row within the tolerance by a "
            "dense check: %s; every limit kept: %s\n",
            middle, ratios[recordings - 1], all_within ? "yes" : "no", all_limits ? "yes" : "no");
    }
    return all_within && all_limits ? 0 : 1;
}
