/* The reference the Python and C# hosts are compared with: reads one planning case from standard
 * input, calls the libraries through their C interfaces and writes every result as bit patterns,
 * so a host that prints the same lines for the same case got the same bits.
 *
 * Input, whitespace separated; a double is the 16 hex digits of its bit pattern:
 *   waypoints W D <W*D doubles, waypoint by waypoint>
 *   velocity <D doubles>  acceleration <D doubles>  jerk <D doubles>
 *   options <threshold> <max_iterations> <enforce_final_scale> <final_scale_tolerance>
 *
 * Output, one line each: "status S", "message <hex of the UTF-8 bytes>", and after a success
 * "time_knots", "segment_durations", "segment_scales" (bit patterns), "iterations N" and
 * "convergence_metric". */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "veltrane_native_planning.h"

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

static double* read_doubles(size_t count) {
    double* values = (double*)malloc((count > 0 ? count : 1) * sizeof(double));
    size_t i;
    if (values == NULL) {
        fail("out of memory");
    }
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

int main(void) {
    int32_t waypoint_count, dof, status;
    double *waypoints, *velocity, *acceleration, *jerk;
    IcspOptions options;
    IcspResult* result = NULL;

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
    }
    veltrane_icsp_result_free(result);
    free(waypoints);
    free(velocity);
    free(acceleration);
    free(jerk);
    return 0;
}
