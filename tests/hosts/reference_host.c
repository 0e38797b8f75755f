/* The reference the Python and C# hosts are compared with: reads one planning case from standard
 * input, calls the libraries through their C interfaces and writes every result as bit patterns,
 * so a host that prints the same lines for the same case got the same bits.
 *
 * Input, whitespace separated; a double is the 16 hex digits of its bit pattern:
 *   waypoints W D <W*D doubles, waypoint by waypoint>
 *   velocity <D doubles>  acceleration <D doubles>  jerk <D doubles>
 *   options <threshold> <max_iterations> <enforce_final_scale> <final_scale_tolerance>
 *   period <control period>
 *   and optionally: retime <rest_to_rest> <evaluation_budget> <period> <initial: 0 or 1>
 *                   [simplify <tolerance count> <tolerances>]
 *
 * Output, one line each: "status S", "message <hex of the UTF-8 bytes>", and after a success
 * "time_knots", "segment_durations", "segment_scales" (bit patterns), "iterations N" and
 * "convergence_metric"; then the motion of that timing from the trajectory library: samples on
 * the control-period grid ("grid_*") and at the middle of every segment and outside the knots
 * ("at_*"), the segment peaks, the limit check, the feasible stretch without and with the period,
 * and the knots stretched by the latter. With the retime line, then: the lower bound
 * ("lower_bound_status", "lower_bound"), the retime of the path (with the plan's knots as the
 * initial ones when asked for and the plan succeeded): "retime_status", "retime_message" and
 * after a success "retimed_waypoints" and the same motion lines as above, each name prefixed by
 * "retimed_". With simplify the path is timed by the simplified retime instead, which adds
 * "retimed_source_rows" (per waypoint of the timing its kept row, -1 for an extra waypoint) and
 * "retimed_max_deviation". */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

static void fail(const char* what) {
    fprintf(stderr, "reference host: %s\n", what);
    exit(2);
}

static void expect_word(const char* word) {
    char token[64];
    if (scanf("%63s", token) != 1 || strcmp(token, word) != 0) {
        fail(word);
    }
}

static int32_t read_int(void) {
    long value = 0;
    if (scanf("%ld", &value) != 1 || value < INT32_MIN || value > INT32_MAX) {
        fail("an integer");
    }
    return (int32_t)value;
}

static double read_double(void) {
    char token[32];
    uint64_t bits = 0;
    double value = 0.0;
    char* end = NULL;
    if (scanf("%31s", token) != 1 || strlen(token) != 16) {
        fail("a 16-digit bit pattern");
    }
    bits = (uint64_t)strtoull(token, &end, 16);
    if (*end != '\0') {
        fail("a 16-digit bit pattern");
    }
    memcpy(&value, &bits, sizeof value);
    return value;
}

static double* allocate(size_t count) {
    double* values = (double*)malloc((count > 0 ? count : 1) * sizeof(double));
    if (values == NULL) {
        fail("out of memory");
    }
    return values;
}

static double* read_doubles(size_t count) {
    double* values = allocate(count);
    size_t i;
    for (i = 0; i < count; ++i) {
        values[i] = read_double();
    }
    return values;
}

static void print_doubles(const char* name, const double* values, size_t count) {
    size_t i;
    printf("%s", name);
    for (i = 0; i < count; ++i) {
        uint64_t bits = 0;
        memcpy(&bits, &values[i], sizeof bits);
        printf(" %016" PRIx64, bits);
    }
    printf("\n");
}

static void print_message(const char* message) {
    const unsigned char* byte;
    printf("message ");
    for (byte = (const unsigned char*)message; *byte != 0; ++byte) {
        printf("%02x", *byte);
    }
    printf("\n");
}

/* Exits when the trajectory library fails: the cases given to this program have valid motion. */
static void trajectory_ok(int32_t status) {
    if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
        fprintf(stderr, "reference host: trajectory status %d: %s\n", (int)status,
                veltrane_trajectory_last_error_message());
        exit(3);
    }
}

/* A line of doubles named by a prefix and a name. */
static void print_named(const char* prefix, const char* name, const double* values, size_t count) {
    char line_name[64];
    snprintf(line_name, sizeof line_name, "%s%s", prefix, name);
    print_doubles(line_name, values, count);
}

static void print_samples(const char* prefix, const char* kind, const double* samples[4],
                          size_t count) {
    static const char* const names[4] = {"position", "velocity", "acceleration", "jerk"};
    char name[32];
    int q;
    for (q = 0; q < 4; ++q) {
        snprintf(name, sizeof name, "%s_%s", kind, names[q]);
        print_named(prefix, name, samples[q], count);
    }
}

/* The motion of a trajectory through waypoint_count knots, its lines named with a prefix. */
static void print_trajectory(const char* prefix, const VeltraneTrajectory* trajectory,
                             const double* knots, int32_t waypoint_count, int32_t dof,
                             const double* limits[3], double period) {
    VeltraneTrajectory* stretched = NULL;
    VeltraneLimitCheck check;
    const size_t segments = (size_t)waypoint_count - 1;
    const size_t joints = (size_t)dof;
    const size_t at_count = segments + 2;
    int32_t grid_count = 0;
    double *grid_times, *at_times, *stretched_knots, *ratios;
    double* grid[4];
    double* at[4];
    double* peaks[3];
    double factor = 0.0, period_factor = 0.0;
    size_t i;
    int q;

    trajectory_ok(veltrane_trajectory_grid_size(trajectory, period, &grid_count));
    grid_times = allocate((size_t)grid_count);
    at_times = allocate(at_count);
    stretched_knots = allocate((size_t)waypoint_count);
    ratios = allocate(3 * joints);
    for (q = 0; q < 4; ++q) {
        grid[q] = allocate((size_t)grid_count * joints);
        at[q] = allocate(at_count * joints);
    }
    for (q = 0; q < 3; ++q) {
        peaks[q] = allocate(segments * joints);
    }

    trajectory_ok(veltrane_trajectory_sample_grid(trajectory, period, grid_count, grid_times,
                                                  grid[0], grid[1], grid[2], grid[3]));
    print_named(prefix, "grid_times", grid_times, (size_t)grid_count);
    print_samples(prefix, "grid", (const double**)grid, (size_t)grid_count * joints);

    at_times[0] = knots[0] - 1.0;
    for (i = 0; i < segments; ++i) {
        at_times[i + 1] = 0.5 * (knots[i] + knots[i + 1]);
    }
    at_times[segments + 1] = knots[segments] + 1.0;
    trajectory_ok(veltrane_trajectory_sample_many(trajectory, at_times, (int32_t)at_count, at[0],
                                                  at[1], at[2], at[3]));
    print_named(prefix, "at_times", at_times, at_count);
    print_samples(prefix, "at", (const double**)at, at_count * joints);

    trajectory_ok(veltrane_trajectory_segment_peaks(trajectory, peaks[0], peaks[1], peaks[2]));
    print_named(prefix, "peak_velocity", peaks[0], segments * joints);
    print_named(prefix, "peak_acceleration", peaks[1], segments * joints);
    print_named(prefix, "peak_jerk", peaks[2], segments * joints);

    trajectory_ok(veltrane_trajectory_check_limits(trajectory, limits[0], limits[1], limits[2],
                                                   ratios, &check));
    print_named(prefix, "joint_ratios", ratios, 3 * joints);
    print_named(prefix, "worst_ratio", &check.worst_ratio, 1);
    printf("%sworst %d %d %d %d\n", prefix, (int)check.worst_joint, (int)check.worst_segment,
           (int)check.worst_quantity, (int)check.within_limits);

    trajectory_ok(veltrane_trajectory_feasible_stretch(trajectory, limits[0], limits[1], limits[2],
                                                       0.0, &factor));
    trajectory_ok(veltrane_trajectory_feasible_stretch(trajectory, limits[0], limits[1], limits[2],
                                                       period, &period_factor));
    print_named(prefix, "feasible_factor", &factor, 1);
    print_named(prefix, "feasible_period_factor", &period_factor, 1);
    trajectory_ok(veltrane_trajectory_stretch(trajectory, period_factor, &stretched));
    trajectory_ok(veltrane_trajectory_time_knots(stretched, stretched_knots));
    print_named(prefix, "stretched_knots", stretched_knots, (size_t)waypoint_count);

    veltrane_trajectory_free(stretched);
    for (q = 0; q < 4; ++q) {
        free(grid[q]);
        free(at[q]);
    }
    for (q = 0; q < 3; ++q) {
        free(peaks[q]);
    }
    free(grid_times);
    free(at_times);
    free(stretched_knots);
    free(ratios);
}

static void print_motion(const double* waypoints, int32_t waypoint_count, int32_t dof,
                         const IcspResult* result, const double* limits[3], double period) {
    VeltraneTrajectory* trajectory = NULL;
    trajectory_ok(veltrane_trajectory_create(waypoints, waypoint_count, dof, result->time_knots,
                                             result->time_knot_count, &trajectory));
    print_trajectory("", trajectory, result->time_knots, waypoint_count, dof, limits, period);
    veltrane_trajectory_free(trajectory);
}

/* The lower bound and the retime of the path, as the header comment says. */
static void print_retime(const double* waypoints, int32_t waypoint_count, int32_t dof,
                         const IcspResult* result, const double* limits[3], double period) {
    VeltraneRetimeOptions options;
    VeltraneTrajectory* retimed = NULL;
    double bound = 0.0, deviation = 0.0;
    int32_t status, count, kept = 0, tolerance_count = 0;
    int32_t* kept_rows = NULL;
    double *knots, *passed, *tolerance = NULL;
    char token[64];

    memset(&options, 0, sizeof options);
    options.rest_to_rest = read_int();
    options.evaluation_budget = read_int();
    options.period = read_double();
    if (read_int() != 0 && result != NULL) {
        options.initial_knots = result->time_knots;
        options.initial_knot_count = result->time_knot_count;
    }
    status = veltrane_trajectory_lower_bound(waypoints, waypoint_count, dof, limits[0], limits[1],
                                             limits[2], &bound);
    printf("lower_bound_status %d\n", (int)status);
    print_doubles("lower_bound", &bound, 1);
    if (scanf("%63s", token) == 1) {
        if (strcmp(token, "simplify") != 0) {
            fail("simplify");
        }
        tolerance_count = read_int();
        if (tolerance_count < 0) {
            fail("a tolerance count");
        }
        tolerance = read_doubles((size_t)tolerance_count);
        kept_rows =
            (int32_t*)malloc((waypoint_count > 0 ? (size_t)waypoint_count : 1) * sizeof(int32_t));
        if (kept_rows == NULL) {
            fail("out of memory");
        }
        status = veltrane_trajectory_simplify_retime(
            waypoints, waypoint_count, dof, limits[0], limits[1], limits[2], tolerance,
            tolerance_count, &options, &retimed, kept_rows, &kept, &deviation);
    } else {
        status = veltrane_trajectory_retime(waypoints, waypoint_count, dof, limits[0], limits[1],
                                            limits[2], &options, &retimed);
    }
    printf("retime_status %d\n", (int)status);
    printf("retime_");
    print_message(veltrane_trajectory_last_error_message());
    if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
        free(tolerance);
        free(kept_rows);
        return;
    }
    if (kept_rows != NULL) {
        int32_t i;
        /* Per waypoint of the timing the row it stands for: rest to rest's extra waypoints,
         * after the first and before the last kept row, stand for none (-1). */
        printf("retimed_source_rows");
        for (i = 0; i < kept; ++i) {
            if (options.rest_to_rest != 0 && i == kept - 1) {
                printf(" -1");
            }
            printf(" %d", (int)kept_rows[i]);
            if (options.rest_to_rest != 0 && i == 0) {
                printf(" -1");
            }
        }
        printf("\n");
        print_doubles("retimed_max_deviation", &deviation, 1);
    }
    count = veltrane_trajectory_waypoint_count(retimed);
    knots = allocate((size_t)count);
    passed = allocate((size_t)count * (size_t)dof);
    trajectory_ok(veltrane_trajectory_time_knots(retimed, knots));
    trajectory_ok(veltrane_trajectory_waypoints(retimed, passed));
    print_doubles("retimed_waypoints", passed, (size_t)count * (size_t)dof);
    print_doubles("retimed_time_knots", knots, (size_t)count);
    print_trajectory("retimed_", retimed, knots, count, dof, limits, period);
    veltrane_trajectory_free(retimed);
    free(knots);
    free(passed);
    free(tolerance);
    free(kept_rows);
}

int main(void) {
    int32_t waypoint_count, dof, status;
    double *waypoints, *velocity, *acceleration, *jerk;
    IcspOptions options;
    IcspResult* result = NULL;
    double period;

    expect_word("waypoints");
    waypoint_count = read_int();
    dof = read_int();
    if (waypoint_count < 0 || dof < 0) {
        fail("negative counts");
    }
    waypoints = read_doubles((size_t)waypoint_count * (size_t)dof);
    expect_word("velocity");
    velocity = read_doubles((size_t)dof);
    expect_word("acceleration");
    acceleration = read_doubles((size_t)dof);
    expect_word("jerk");
    jerk = read_doubles((size_t)dof);
    expect_word("options");
    options.convergence_threshold = read_double();
    options.max_iterations = read_int();
    options.enforce_final_scale = read_int();
    options.final_scale_tolerance = read_double();
    expect_word("period");
    period = read_double();

    status = veltrane_icsp_plan(waypoints, waypoint_count, dof, velocity, acceleration, jerk,
                                &options, &result);
    printf("status %d\n", (int)status);
    print_message(veltrane_last_error_message());
    if (status == VELTRANE_STATUS_OK) {
        print_doubles("time_knots", result->time_knots, (size_t)result->time_knot_count);
        print_doubles("segment_durations", result->segment_durations,
                      (size_t)result->segment_duration_count);
        print_doubles("segment_scales", result->segment_scales,
                      (size_t)result->segment_scale_count);
        printf("iterations %d\n", (int)result->iterations);
        print_doubles("convergence_metric", &result->convergence_metric, 1);
        {
            const double* limits[3];
            limits[0] = velocity;
            limits[1] = acceleration;
            limits[2] = jerk;
            print_motion(waypoints, waypoint_count, dof, result, limits, period);
        }
    }
    {
        char token[64];
        if (scanf("%63s", token) == 1) {
            const double* limits[3];
            if (strcmp(token, "retime") != 0) {
                fail("retime");
            }
            limits[0] = velocity;
            limits[1] = acceleration;
            limits[2] = jerk;
            print_retime(waypoints, waypoint_count, dof,
                         status == VELTRANE_STATUS_OK ? result : NULL, limits, period);
        }
    }
    veltrane_icsp_result_free(result);
    free(waypoints);
    free(velocity);
    free(acceleration);
    free(jerk);
    return 0;
}
