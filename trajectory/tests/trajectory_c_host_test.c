/* A host in plain C99: includes the trajectory header beside the planning header, checks the
 * record layout it compiles against and calls every exported function: plan a path, fit its
 * motion, sample it, measure it and stretch it until it keeps its limits. */
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

/* Compile-time layout checks that work in C99: a negative array size fails the build. */
typedef char check_size_is_24[sizeof(VeltraneLimitCheck) == 24 ? 1 : -1];
/* With the size above, these offsets leave no slack in the record: eight bytes before worst_joint,
   then steps of four up to within_limits at 20, whose four bytes end at 24. */
typedef char worst_joint_at_8[offsetof(VeltraneLimitCheck, worst_joint) == 8 ? 1 : -1];
typedef char worst_segment_at_12[offsetof(VeltraneLimitCheck, worst_segment) == 12 ? 1 : -1];
typedef char worst_quantity_at_16[offsetof(VeltraneLimitCheck, worst_quantity) == 16 ? 1 : -1];
typedef char within_at_20[offsetof(VeltraneLimitCheck, within_limits) == 20 ? 1 : -1];
/* The size matters at run time too: main stores sizeof timing in the record's own size field
   before passing it on. */
typedef char options_size_is_112[sizeof(VeltraneTimingOptions) == 112 ? 1 : -1];
typedef char progress_at_80[offsetof(VeltraneTimingOptions, progress) == 80 ? 1 : -1];
typedef char progress_size_is_24[sizeof(VeltraneProgress) == 24 ? 1 : -1];
typedef char explanation_size_is_80[sizeof(VeltraneMessageExplanation) == 80 ? 1 : -1];
typedef char values_at_32[offsetof(VeltraneMessageExplanation, values) == 32 ? 1 : -1];
typedef char joint_limits_size_is_48[sizeof(VeltraneJointLimits) == 48 ? 1 : -1];
typedef char present_at_40[offsetof(VeltraneJointLimits, present) == 40 ? 1 : -1];

/* Sizes the buffers below: one knot per waypoint, but one fewer segments, so each peak array holds
   5 * 2 = 10 values. */
#define WAYPOINTS 6
#define DOF 2

/* Counts failed checks and decides the exit status at the end of main. */
static int failures = 0;

/* Asks the long call to stop at its third report. */
static int32_t stop_at_third(const VeltraneProgress* progress, void* user_data) {
    /* The pointer is the one main stored in progress_user_data, so it must point to an int that
       outlives the call. */
    int* reports = (int*)user_data;
    (void)progress;
    /* Counts the report before comparing: reports one and two return 0 and the call goes on, the
       third returns 1. main then expects exactly 3, so a further report after the stop would fail
       the test. */
    return ++*reports >= 3;
}

/* Records a failure and carries on, so one run shows several faults; main returns early only where
   later lines need a pointer that is still NULL. */
static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "c host: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Stored waypoint by waypoint: joint j of waypoint i is at i * DOF + j, so waypoint 2 is (1.0,
       0.5) at indices 4 and 5. */
    const double waypoints[WAYPOINTS * DOF] = {0.0, 0.0, 0.4, 0.3, 1.0, 0.5,
                                               1.3, 1.2, 1.1, 1.6, 0.6, 2.0};
    const double velocity[DOF] = {0.8, 0.8};
    const double acceleration[DOF] = {2.0, 2.0};
    const double jerk[DOF] = {10.0, 10.0};
    /* The 3 keeps planning to three iterations. The limit check below relies on the timing still
       being too fast then, which gives the stretch something to correct. */
    const IcspOptions options = {1e-3, 3, 0, 0.0};
    IcspResult* result = NULL;
    VeltraneTrajectory* trajectory = NULL;
    VeltraneTrajectory* stretched = NULL;
    VeltraneTrajectory* rejected = NULL;
    VeltraneLimitCheck limits;
    double knots[WAYPOINTS];
    double position[DOF], speed[DOF], accel[DOF], jolt[DOF];
    double peaks_v[(WAYPOINTS - 1) * DOF], peaks_a[(WAYPOINTS - 1) * DOF];
    double peaks_j[(WAYPOINTS - 1) * DOF];
    /* Three quantities (velocity, acceleration, jerk) for each joint. */
    double ratios[3 * DOF];
    double times[3];
    double many[3 * DOF];
    double grid_times[64], grid_positions[64 * DOF];
    double factor = 0.0;
    double rounded = 0.0;
    int32_t count = 0;
    int i;

    /* Major, minor and patch take one byte each from bit 16 down, so 0.1.0 is 1 << 8 = 0x000100. */
    check(veltrane_trajectory_version() == 0x000100u, "version 0.1.0");
    check(veltrane_trajectory_last_error_message() != NULL, "message is never null");
    /* Has to run before the first failing trajectory call, which would leave a message. */
    check(veltrane_trajectory_last_error_message()[0] == '\0', "message is empty at first");

    check(veltrane_icsp_plan(waypoints, WAYPOINTS, DOF, velocity, acceleration, jerk, &options,
                             &result) == VELTRANE_STATUS_OK,
          "planning succeeds");
    /* The lines below read result->time_knots, so there is nothing to go on with. */
    if (result == NULL) {
        return 1;
    }
    check(veltrane_trajectory_create(waypoints, WAYPOINTS, DOF, result->time_knots,
                                     result->time_knot_count,
                                     &trajectory) == VELTRANE_TRAJECTORY_STATUS_OK,
          "the planned timing fits");
    if (trajectory == NULL) {
        /* The result comes from the planning library and goes back through that library's own free
           function, on this early exit as well. */
        veltrane_icsp_result_free(result);
        return 1;
    }
    check(veltrane_trajectory_dof(trajectory) == DOF, "dof");
    check(veltrane_trajectory_waypoint_count(trajectory) == WAYPOINTS, "waypoint count");
    /* Exact equality is fair because the first knot is zero: subtracting it from the last knot
       rounds nothing. */
    check(veltrane_trajectory_duration(trajectory) == result->time_knots[WAYPOINTS - 1],
          "duration from a zero first knot");
    /* memcmp asks for the same bytes, not merely close values; the && keeps it from reading knots
       that were not filled. */
    check(veltrane_trajectory_time_knots(trajectory, knots) == 0 &&
              memcmp(knots, result->time_knots, sizeof knots) == 0,
          "the knots come back");

    /* Knot 2 is both the end of segment 1 and the start of segment 2. The exact comparison below
       needs it evaluated as a start, where the local time is zero and only the waypoint remains. */
    check(veltrane_trajectory_sample(trajectory, knots[2], position, speed, accel, jolt) == 0,
          "sampling succeeds");
    check(position[0] == waypoints[2 * DOF] && position[1] == waypoints[2 * DOF + 1],
          "an interior knot starts its segment on the waypoint");
    /* One second past the end gives the last waypoint, 2.0 for joint 1, at zero speed. Outputs
       that are not wanted may be NULL. */
    check(veltrane_trajectory_sample(trajectory, knots[WAYPOINTS - 1] + 1.0, position, speed, NULL,
                                     NULL) == 0 &&
              position[1] == 2.0 && speed[0] == 0.0 && speed[1] == 0.0,
          "at rest after the last knot");

    times[0] = knots[1];
    /* Before the first knot and out of order: the sample is the start position, so many[2], joint
       0 of the second time, is 0.0. */
    times[1] = -1.0;
    times[2] = knots[2];
    check(veltrane_trajectory_sample_many(trajectory, times, 3, many, NULL, NULL, NULL) == 0 &&
              many[0] == waypoints[DOF] && many[2] == 0.0 && many[4] == waypoints[2 * DOF],
          "many times at once, in any order");

    check(veltrane_trajectory_grid_size(trajectory, knots[WAYPOINTS - 1] / 10.0, &count) == 0,
          "grid size");
    /* The period is a rounded tenth of the last knot. If ten periods reach it, the grid has 11
       times; if they fall just short, the last knot is added as a twelfth. */
    check(count == 11 || count == 12, "ten periods and the last knot");
    /* The size test comes first so that && skips the call when the grid would not fit the 64 rows
       reserved above. */
    check(count <= 64 &&
              veltrane_trajectory_sample_grid(trajectory, knots[WAYPOINTS - 1] / 10.0, count,
                                              grid_times, grid_positions, NULL, NULL, NULL) == 0,
          "grid sampling");
    /* Row count - 1, column 1 is joint 1 at the last time, where the path ends at 2.0; with 11
       times that is index 21. */
    check(grid_times[0] == 0.0 && grid_times[count - 1] == knots[WAYPOINTS - 1] &&
              grid_positions[(count - 1) * DOF + 1] > 1.99,
          "the grid runs from the first to the last knot");

    check(veltrane_trajectory_segment_peaks(trajectory, peaks_v, peaks_a, peaks_j) == 0, "peaks");
    for (i = 0; i < (WAYPOINTS - 1) * DOF; ++i) {
        check(peaks_v[i] >= 0.0 && peaks_a[i] >= 0.0 && peaks_j[i] >= 0.0, "peaks are magnitudes");
    }

    check(veltrane_trajectory_check_limits(trajectory, velocity, acceleration, jerk, ratios,
                                           &limits) == 0,
          "limit check");
    /* The stretch checks that follow depend on this: a timing already within its limits would need
       no factor above 1. */
    check(limits.within_limits == 0 && limits.worst_ratio > 1.0,
          "three iterations leave the timing above its limits");
    check(limits.worst_quantity >= VELTRANE_QUANTITY_VELOCITY &&
              limits.worst_quantity <= VELTRANE_QUANTITY_JERK,
          "the worst quantity is one of three");

    /* A period of 0.0 asks for the plain factor with no rounding, kept to compare with the rounded
       one. */
    check(veltrane_trajectory_feasible_stretch(trajectory, velocity, acceleration, jerk, 0.0,
                                               &factor) == 0 &&
              factor > 1.0,
          "a stretch above 1 is needed");
    check(veltrane_trajectory_feasible_stretch(trajectory, velocity, acceleration, jerk, 0.01,
                                               &rounded) == 0 &&
              rounded >= factor,
          "rounding to periods only lengthens");
    check(veltrane_trajectory_stretch(trajectory, rounded, &stretched) == 0, "stretch");
    /* floor(x + 0.5) is the nearest whole number, and the tolerance absorbs the rounding of the
       division: a quotient of 346.99999999999994 is compared with 347 and passes. */
    check(fabs(veltrane_trajectory_duration(stretched) / 0.01 -
               floor(veltrane_trajectory_duration(stretched) / 0.01 + 0.5)) < 1e-9,
          "the stretched duration is a whole number of periods");
    check(veltrane_trajectory_check_limits(stretched, velocity, acceleration, jerk, NULL,
                                           &limits) == 0 &&
              limits.within_limits == 1 && limits.worst_ratio <= 1.0,
          "the stretched timing keeps every limit");

    /* Starts as a non-null alias so that clearing it can be seen. It owns nothing; trajectory
       itself is still used and freed below. */
    rejected = trajectory;
    check(veltrane_trajectory_stretch(trajectory, -1.0, &rejected) ==
                  VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT &&
              rejected == NULL,
          "a negative factor is rejected and the out-pointer cleared");
    check(strcmp(veltrane_trajectory_last_error_message(), "输入非法：factor 必须为有限正数") == 0,
          "the message says why");
    /* Leaving out all four outputs is still a valid call, and its success empties the message
       checked just above. */
    check(veltrane_trajectory_sample(trajectory, 0.0, NULL, NULL, NULL, NULL) == 0 &&
              veltrane_trajectory_last_error_message()[0] == '\0',
          "a success clears the message");

    {
        /* The long calls with their options record: a retime stopped by its progress function,
         * then its message explained by identifier. */
        VeltraneTimingOptions timing;
        VeltraneMessageExplanation explanation;
        /* Another non-null alias, so the stopped call has something to clear. */
        VeltraneTrajectory* retimed = trajectory;
        const char* message;
        double bound = 0.0;
        int reports = 0;
        /* Zero the whole record first, then set the size: fields not named here stay zero or NULL,
           and the other order would wipe the size. */
        memset(&timing, 0, sizeof timing);
        timing.size = sizeof timing;
        timing.progress = stop_at_third;
        timing.progress_user_data = &reports;
        check(veltrane_trajectory_retime_ex(waypoints, WAYPOINTS, DOF, velocity, acceleration, jerk,
                                            &timing,
                                            &retimed) == VELTRANE_TRAJECTORY_STATUS_STOPPED &&
                  retimed == NULL && reports == 3,
              "a progress function stops the retime");
        /* Taken straight after the stopped call, because a later successful call clears the
           message. */
        message = veltrane_trajectory_last_error_message();
        memset(&explanation, 0, sizeof explanation);
        explanation.size = sizeof explanation;
        check(veltrane_trajectory_explain_message(VELTRANE_TRAJECTORY_STATUS_STOPPED, message,
                                                  strlen(message), &explanation) == 0 &&
                  explanation.identifier != NULL &&
                  strcmp(explanation.identifier, "StoppedByProgress") == 0 &&
                  explanation.cause != NULL && explanation.remedy != NULL,
              "a stopped call's message is explained");
        /* The record is used again below, so the callback is removed or it would go on counting
           and stop this call too. */
        timing.progress = NULL;
        timing.progress_user_data = NULL;
        check(veltrane_trajectory_retime_ex(waypoints, WAYPOINTS, DOF, velocity, acceleration, jerk,
                                            &timing, &retimed) == 0 &&
                  retimed != NULL,
              "retime with the options record");
        /* Freed before the next call stores a new pointer in the same variable, which would lose
           this one. */
        veltrane_trajectory_free(retimed);
        /* Borrows the velocity array as a ready positive number; with a count of 1 only its first
           value, 0.8, is offered as the tolerance. */
        timing.tolerance = velocity;
        timing.tolerance_count = 1;
        check(veltrane_trajectory_simplify_retime_ex(waypoints, WAYPOINTS, DOF, velocity,
                                                     acceleration, jerk, &timing, &retimed, NULL,
                                                     NULL, NULL) == 0,
              "simplify with the options record");
        veltrane_trajectory_free(retimed);
        /* NULL in place of the options record selects the defaults. */
        check(veltrane_trajectory_lower_bound_ex(waypoints, WAYPOINTS, DOF, velocity, acceleration,
                                                 jerk, NULL, &bound) == 0 &&
                  bound > 0.0,
              "the lower bound with default options");
    }

    {
        /* Passed with sizeof text - 1, which leaves the terminating zero out of the length. */
        static const char text[] =
            "joint_limits:\n  elbow:\n    has_velocity_limits: true\n    max_velocity: 2.5\n";
        const char* names[2] = {"elbow", "wrist"};
        /* Hides the outer limits, a single check record, until the end of this block. */
        VeltraneJointLimits limits[2];
        int32_t kind = -1;
        /* A name count of 1 asks for elbow alone. The text gives only a velocity limit, so present
           must equal that one flag with no other bit set. */
        check(veltrane_trajectory_read_limits(text, sizeof text - 1, "limits.yaml", names, 1,
                                              limits, &kind) == 0 &&
                  kind == VELTRANE_LIMITS_FILE_MOVEIT && limits[0].velocity == 2.5 &&
                  limits[0].present == VELTRANE_JOINT_LIMIT_VELOCITY,
              "a limits file read by joint name");
        /* A count of 2 brings in wrist, which the text lacks. The message begins with the file
           name passed in, so no file on disk is needed. */
        check(
            veltrane_trajectory_read_limits(text, sizeof text - 1, "limits.yaml", names, 2, limits,
                                            &kind) == VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED &&
                strcmp(veltrane_trajectory_last_error_message(),
                       "limits.yaml: no joint 'wrist' (the file names elbow)") == 0,
            "a joint the limits file lacks is refused, naming it");
    }

    /* The rejected and stopped calls left NULL behind, so only these two trajectories remain;
       freeing NULL is checked on the way. */
    veltrane_trajectory_free(stretched);
    veltrane_trajectory_free(trajectory);
    veltrane_trajectory_free(NULL);
    veltrane_icsp_result_free(result);
    if (failures == 0) {
        printf("c host: every trajectory function called\n");
    }
    return failures == 0 ? 0 : 1;
}
