/*
 * veltrane_native_planning: time parameterisation of a multi-joint path by the ICSP iteration.
 *
 * The whole public interface of the library: three functions and two records. Everything is
 * plain C99 and fixed-width, so hosts in C, C++, C#, Python and others bind it directly.
 *
 * Units. Give each joint's limits in that joint's position unit per time unit (velocity), per
 * time unit squared (acceleration) and per time unit cubed (jerk), with one time unit for all;
 * the knot times and durations come back in that time unit. The planner treats a cubic spline
 * coefficient at or below 1e-12 in magnitude as zero when it looks for a velocity peak inside a
 * segment. In units such as radians or metres and seconds that is far below any real motion; in
 * very small position units (positions around 1e-12 and below) interior velocity peaks would be
 * skipped and a velocity limit could be exceeded unseen. Scale such paths to ordinary units.
 *
 * Threads. Every function runs on the calling thread and takes no lock. Calls on different
 * threads are independent; each thread has its own last-error message.
 */
#ifndef VELTRANE_NATIVE_PLANNING_H
#define VELTRANE_NATIVE_PLANNING_H

#include <stdint.h>

#define VELTRANE_NATIVE_PLANNING_VERSION_MAJOR 0
#define VELTRANE_NATIVE_PLANNING_VERSION_MINOR 1
#define VELTRANE_NATIVE_PLANNING_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(VELTRANE_NATIVE_PLANNING_BUILDING)
#define VELTRANE_API __declspec(dllexport)
#else
#define VELTRANE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VELTRANE_API __attribute__((visibility("default")))
#else
#define VELTRANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by veltrane_icsp_plan. Test the status, not the message. */
#define VELTRANE_STATUS_OK 0                  /* *result holds a record to release */
#define VELTRANE_STATUS_INVALID_INPUT 1       /* an argument or an input value was rejected */
#define VELTRANE_STATUS_NUMERICAL_FAILURE 2   /* the computation broke down, or memory ran out */
#define VELTRANE_STATUS_NOT_CONVERGED 3       /* the final scale test rejected the kept iterate */
#define VELTRANE_STATUS_ITERATIONS_OVERFLOW 4 /* kept iteration number does not fit int32_t */

/* Planner options, 24 bytes. */
typedef struct IcspOptions {
    /* The iteration stops once an iteration's sum of |scale - 1| over the segments is below this
     * value. Finite and strictly positive. */
    double convergence_threshold;
    /* Duration updates allowed: at most max_iterations + 1 iterations are made. Not negative;
     * 0 makes one iteration on the initial durations. */
    int32_t max_iterations;
    /* Nonzero: fail with status 3 when the kept iterate's largest scale factor exceeds
     * 1 + final_scale_tolerance. 0: return it whatever its scale factors are. */
    int32_t enforce_final_scale;
    /* Finite and not negative; checked even when enforce_final_scale is 0. */
    double final_scale_tolerance;
} IcspOptions;

/* The kept iterate, 56 bytes. Allocated by the library; released only with
 * veltrane_icsp_result_free, once, with the pointers and counts as the library wrote them. */
typedef struct IcspResult {
    /* Knot times, one per waypoint: 0, then the running sums of segment_durations. */
    double* time_knots;
    int32_t time_knot_count; /* waypoint_count */
    /* Duration of segment i (waypoint i to waypoint i + 1), from which the knots were built. */
    double* segment_durations;
    int32_t segment_duration_count; /* waypoint_count - 1 */
    /* Scale factor measured for each segment: above 1 where some joint exceeds a limit, below 1
     * where every joint stays within its limits. */
    double* segment_scales;
    int32_t segment_scale_count; /* waypoint_count - 1 */
    /* 1-based number of the kept iteration, at most max_iterations + 1. */
    int32_t iterations;
    /* Sum of |scale - 1| over the segments of the kept iteration. */
    double convergence_metric;
} IcspResult;

/*
 * Plans the timing of a path through waypoint_count waypoints of dof joints.
 *
 * waypoints: waypoint_count * dof positions, waypoint by waypoint (element i * dof + j is joint j
 * at waypoint i); waypoint_count at least 4, dof at least 1, adjacent waypoints distinct.
 * velocity_limits, acceleration_limits, jerk_limits: dof finite positive values each.
 * options: see IcspOptions. result: receives the record on success and NULL otherwise.
 *
 * The arrays and options are only read during the call. Returns a VELTRANE_STATUS_* code; on any
 * status but 0, veltrane_last_error_message tells why.
 */
VELTRANE_API int32_t veltrane_icsp_plan(const double* waypoints, int32_t waypoint_count,
                                        int32_t dof, const double* velocity_limits,
                                        const double* acceleration_limits,
                                        const double* jerk_limits, const IcspOptions* options,
                                        IcspResult** result);

/* Releases a record from veltrane_icsp_plan and its arrays. NULL is allowed and ignored. An
 * array whose pointer is NULL or whose count is 0 or below is left alone. */
VELTRANE_API void veltrane_icsp_result_free(IcspResult* result);

/*
 * The calling thread's last message, as NUL-terminated UTF-8 (Chinese text): empty before the
 * thread's first planning call and after a successful one. Never NULL. Owned by the library: do
 * not free or modify it. Valid until this thread's next veltrane_icsp_plan call or its end.
 */
VELTRANE_API const char* veltrane_last_error_message(void);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_NATIVE_PLANNING_H */
