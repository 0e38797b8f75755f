/* A host in plain C99: includes the public header, checks the record layout it compiles against
 * and calls every exported function. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "veltrane_native_planning.h"

/* Compile-time layout checks that work in C99: a negative array size fails the build. */
typedef char options_size_is_24[sizeof(IcspOptions) == 24 ? 1 : -1];
typedef char result_size_is_56[sizeof(IcspResult) == 56 ? 1 : -1];
typedef char tolerance_at_16[offsetof(IcspOptions, final_scale_tolerance) == 16 ? 1 : -1];
/* Offset 44 here and 48 for the metric leave exactly four bytes for iterations. */
typedef char iterations_at_44[offsetof(IcspResult, iterations) == 44 ? 1 : -1];
typedef char metric_at_48[offsetof(IcspResult, convergence_metric) == 48 ? 1 : -1];

static int failures = 0;

/* A failed check is counted and the run goes on, so callers must guard any pointer they
   dereference afterwards. */
static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c host: %s\n", what);
        ++failures;
    }
}

int main(void) {
    const double waypoints[5] = {0.0, 0.5, 1.5, 2.0, 3.0};
    const double velocity[1] = {1.0};
    const double acceleration[1] = {2.0};
    const double jerk[1] = {8.0};
    IcspOptions options;
    IcspResult* result = NULL;
    int32_t status;
    int i;

    options.convergence_threshold = 1e-3;
    options.max_iterations = 100;
    options.enforce_final_scale = 0;
    options.final_scale_tolerance = 0.0;

    /* These two checks must come before the first planning call, since they describe a thread that
       has made none. */
    check(veltrane_last_error_message() != NULL, "message is never null");
    check(veltrane_last_error_message()[0] == '\0', "message is empty before any call");

    status = veltrane_icsp_plan(waypoints, 5, 1, velocity, acceleration, jerk, &options, &result);
    check(status == VELTRANE_STATUS_OK, "planning succeeds");
    check(result != NULL, "a record is handed over");
    if (result != NULL) {
        check(result->time_knot_count == 5, "one knot per waypoint");
        check(result->segment_duration_count == 4 && result->segment_scale_count == 4,
              "one duration and one scale per segment");
        check(result->time_knots[0] == 0.0, "the first knot is zero");
        for (i = 0; i < 4; ++i) {
            /* Exact equality is intended: each knot must be the rounded sum of the previous knot
               and duration. With the first knot at 0, the second equals the first duration. */
            check(result->time_knots[i + 1] == result->time_knots[i] + result->segment_durations[i],
                  "knots are running sums of durations");
        }
        /* The upper bound is one more than max_iterations, so 101 is accepted for a limit of 100. */
        check(result->iterations >= 1 && result->iterations <= 101, "iteration number in range");
    }
    /* The pointer is passed by value and keeps its old address after the release. The null check
       after the next call therefore shows that the failing call itself cleared it. */
    veltrane_icsp_result_free(result);
    veltrane_icsp_result_free(NULL);

    status = veltrane_icsp_plan(waypoints, 3, 1, velocity, acceleration, jerk, &options, &result);
    check(status == VELTRANE_STATUS_INVALID_INPUT, "too few waypoints are rejected");
    check(result == NULL, "no record after a failure");
    /* The UTF-8 bytes are escaped so that the comparison does not depend on the source character
       set. The literal is split before "dof" because a hex escape takes in every hex digit that
       follows: \x8C would swallow the d. */
    check(strcmp(veltrane_last_error_message(),
                 "waypoint_count \xE5\xBF\x85\xE9\xA1\xBB\xE8\x87\xB3\xE5\xB0\x91\xE4\xB8\xBA 4"
                 "\xEF\xBC\x8C"
                 "dof \xE5\xBF\x85\xE9\xA1\xBB\xE5\xA4\xA7\xE4\xBA\x8E\xE9\x9B\xB6") == 0,
          "the count message, byte for byte");

    if (failures == 0) {
        printf("c host: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
