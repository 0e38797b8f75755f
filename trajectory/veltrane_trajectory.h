/*
 * veltrane_trajectory: the motion behind a timing from veltrane_native_planning.
 *
 * A timing from veltrane_icsp_plan is a list of knot times, one per waypoint. The motion it
 * stands for is, for every joint, the clamped cubic spline through the joint's waypoint
 * positions at those times: a cubic polynomial per segment, continuous in position, velocity
 * and acceleration, with zero velocity (but in general not zero acceleration) at the first and
 * the last waypoint. This library fits exactly those splines, with the planner's own spline
 * code, and lets a host sample them, measure their peaks against limits and stretch the timing
 * uniformly until every limit holds.
 *
 * Units are the planner's: positions in each joint's unit, times in the unit of the knots,
 * limits per that time unit (squared, cubed).
 *
 * Errors. Every function that can fail returns a VELTRANE_TRAJECTORY_STATUS_* code; after a
 * failure veltrane_trajectory_last_error_message tells why (UTF-8, Chinese). Out-parameters
 * are written only on success, except that a trajectory out-pointer is set to NULL first.
 *
 * Threads. Every function runs on the calling thread and takes no lock. A trajectory is never
 * changed after it is created, so any number of threads may read one at the same time; each
 * thread has its own last-error message.
 */
#ifndef VELTRANE_TRAJECTORY_H
#define VELTRANE_TRAJECTORY_H

#include <stdint.h>

#define VELTRANE_TRAJECTORY_VERSION_MAJOR 0
#define VELTRANE_TRAJECTORY_VERSION_MINOR 1
#define VELTRANE_TRAJECTORY_VERSION_PATCH 0

#if defined(_WIN32)
#if defined(VELTRANE_TRAJECTORY_BUILDING)
#define VELTRANE_TRAJECTORY_API __declspec(dllexport)
#else
#define VELTRANE_TRAJECTORY_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VELTRANE_TRAJECTORY_API __attribute__((visibility("default")))
#else
#define VELTRANE_TRAJECTORY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes. Test the status, not the message. */
#define VELTRANE_TRAJECTORY_STATUS_OK 0                /* done; out-parameters are written */
#define VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT 1     /* an argument was rejected */
#define VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE 2 /* the fit broke down, or memory ran out */

/* The three limited quantities, in the order every per-joint triple uses. */
#define VELTRANE_QUANTITY_VELOCITY 0
#define VELTRANE_QUANTITY_ACCELERATION 1
#define VELTRANE_QUANTITY_JERK 2

/* A fitted trajectory: the splines of every joint over one list of knot times. Opaque; created
 * by veltrane_trajectory_create or veltrane_trajectory_stretch, released with
 * veltrane_trajectory_free. */
typedef struct VeltraneTrajectory VeltraneTrajectory;

/* The outcome of veltrane_trajectory_check_limits, 24 bytes. */
typedef struct VeltraneLimitCheck {
    /* The worst peak's ratio to its limit (peak / limit). The worst peak is the one that needs
     * the largest uniform stretch: velocity ratios r, acceleration ratios sqrt(r) and jerk
     * ratios cbrt(r) are compared, since a stretch by k divides velocity by k, acceleration by
     * k^2 and jerk by k^3. */
    double worst_ratio;
    int32_t worst_joint;    /* 0-based joint of the worst peak */
    int32_t worst_segment;  /* 0-based segment of the worst peak */
    int32_t worst_quantity; /* VELTRANE_QUANTITY_* of the worst peak */
    int32_t within_limits;  /* 1 when every ratio is at most 1, else 0 */
} VeltraneLimitCheck;

/* (major << 16) | (minor << 8) | patch of the loaded library, for a host's check at run time. */
VELTRANE_TRAJECTORY_API uint32_t veltrane_trajectory_version(void);

/*
 * The calling thread's last message, NUL-terminated UTF-8: empty before the thread's first call
 * and after a successful one. Never NULL. Owned by the library: do not free or modify it. Valid
 * until this thread's next call of a function of this library that returns a status, or its end.
 */
VELTRANE_TRAJECTORY_API const char* veltrane_trajectory_last_error_message(void);

/*
 * Fits the trajectory of waypoint_count waypoints of dof joints (stored waypoint by waypoint, as
 * veltrane_icsp_plan takes them) at time_knots (time_knot_count finite, strictly increasing
 * times, normally an IcspResult's time_knots; time_knot_count must equal waypoint_count, at
 * least 2). The arrays are only read during the call. *trajectory receives the new trajectory,
 * NULL on failure.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_create(const double* waypoints,
                                                           int32_t waypoint_count, int32_t dof,
                                                           const double* time_knots,
                                                           int32_t time_knot_count,
                                                           VeltraneTrajectory** trajectory);

/* Releases a trajectory. NULL is allowed and ignored. */
VELTRANE_TRAJECTORY_API void veltrane_trajectory_free(VeltraneTrajectory* trajectory);

/* Sizes of a trajectory; 0 (the duration: NaN) for NULL. They set no message. */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_dof(const VeltraneTrajectory* trajectory);
VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_waypoint_count(const VeltraneTrajectory* trajectory);
/* The last knot time minus the first. */
VELTRANE_TRAJECTORY_API double veltrane_trajectory_duration(const VeltraneTrajectory* trajectory);

/* Copies the waypoint_count knot times into knots. */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_time_knots(const VeltraneTrajectory* trajectory,
                                                               double* knots);

/*
 * Position, velocity, acceleration and jerk of every joint at one time: dof doubles into each
 * non-NULL array (any of the four may be NULL). Times from the first knot to the last follow the
 * splines (a time on an interior knot takes the segment that starts there; the last knot takes
 * the last segment's end). Before the first knot and after the last the joints are at rest at
 * the first and last waypoint: velocity, acceleration and jerk 0. A NaN time is rejected.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_sample(const VeltraneTrajectory* trajectory,
                                                           double time, double* position,
                                                           double* velocity, double* acceleration,
                                                           double* jerk);

/* The same at time_count times (any order; ascending is fastest): time_count * dof doubles per
 * non-NULL array, sample by sample (element k * dof + j is joint j at times[k]). */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_sample_many(
    const VeltraneTrajectory* trajectory, const double* times, int32_t time_count,
    double* positions, double* velocities, double* accelerations, double* jerks);

/*
 * A control-rate grid: the first knot time plus k * period for k = 0, 1, ... while below the
 * last knot time, then the last knot time itself, so the grid always ends on the final waypoint.
 * veltrane_trajectory_grid_size gives the number of grid times for a finite positive period;
 * veltrane_trajectory_sample_grid samples them (count must be that number; times, if not NULL,
 * receives the count grid times; the other arrays as in veltrane_trajectory_sample_many).
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_grid_size(const VeltraneTrajectory* trajectory,
                                                              double period, int32_t* count);
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_sample_grid(
    const VeltraneTrajectory* trajectory, double period, int32_t count, double* times,
    double* positions, double* velocities, double* accelerations, double* jerks);

/*
 * Exact peaks of every joint in every segment: the largest absolute velocity (at an end of the
 * segment or, where the velocity has an extremum inside it, there, located analytically), the
 * largest absolute acceleration (at an end, since it is linear) and the absolute jerk (constant).
 * (waypoint_count - 1) * dof doubles per non-NULL array, segment by segment (element i * dof + j
 * is joint j in segment i).
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_segment_peaks(
    const VeltraneTrajectory* trajectory, double* velocity, double* acceleration, double* jerk);

/*
 * Measures the peaks against dof finite positive limits per quantity. joint_ratios, if not
 * NULL, receives 3 * dof doubles: joint j's largest velocity, acceleration and jerk ratio over
 * all segments (peak / limit) at 3j, 3j + 1 and 3j + 2. check, if not NULL, receives the worst
 * peak and whether every ratio is at most 1.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_check_limits(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* joint_ratios,
    VeltraneLimitCheck* check);

/*
 * The smallest factor k by which every segment duration must be multiplied so that the
 * stretched trajectory keeps every limit: the largest of the velocity ratios, the square roots of
 * the acceleration ratios and the cube roots of the jerk ratios, raised by as few ulps as the
 * refitted splines need for veltrane_trajectory_check_limits to report within_limits. Below 1
 * when the trajectory is within its limits with room to spare. With a finite positive period,
 * k is then raised so that the stretched duration is a whole number of periods (to the last bits
 * of the running sums). period 0 means no rounding.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_feasible_stretch(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double period, double* factor);

/*
 * A new trajectory through the same waypoints whose segment durations are this one's (knot
 * differences) multiplied by factor (finite, positive); its knots are the first knot followed by
 * the running sums. *stretched receives it, NULL on failure; release it with
 * veltrane_trajectory_free.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_stretch(const VeltraneTrajectory* trajectory,
                                                            double factor,
                                                            VeltraneTrajectory** stretched);

/*
 * Retime: the shortest timing this library finds for a path.
 *
 * veltrane_trajectory_retime chooses the knot times of a path itself, without the planner. The
 * motion is of the kind this library describes everywhere: per joint the clamped cubic spline
 * through the waypoints (zero velocity at both ends), only the knot times free. What it is: a
 * timing that keeps every limit, as veltrane_trajectory_check_limits measures it (within_limits
 * is 1), found by a heuristic search (segments whose peaks have room are shortened, those at a
 * limit lengthened, the durations smoothed along the path) and stretched uniformly to the limits
 * at the end. What it is not: a proven optimum. veltrane_trajectory_lower_bound gives a duration
 * no motion through the waypoints can beat, the certificate of how far from the optimum the
 * result can be (on smooth dense paths it lands about 10 % above the bound). On dense paths it is
 * far shorter than the planner's timing stretched uniformly; on short paths the two are close.
 * The arithmetic is one fixed sequence of IEEE operations (+, -, *, /, square root, comparisons
 * and the library's own cube root), so equal arguments give the same bits on every platform
 * build. Its cost is about that of one planning call of a thousand iterations, linear in the
 * number of waypoints.
 */

/* The options of veltrane_trajectory_retime, 32 bytes. All zero (or a NULL pointer for the whole
 * record) is the default: no rest-to-rest waypoints, no period, no initial timing, the default
 * budget. */
typedef struct VeltraneRetimeOptions {
    /* 1: two extra waypoints are placed inside the first and the last segment, their positions
     * solved per joint so that the motion also starts and ends at zero acceleration (to at most
     * 1e-9 of the limit). The given waypoints are kept exactly; the trajectory has
     * waypoint_count + 2 waypoints (veltrane_trajectory_waypoints gives them all). 0: no. */
    int32_t rest_to_rest;
    /* Spline evaluations the search may spend, at least 2; 0 takes the default (800). */
    int32_t evaluation_budget;
    /* 0: no rounding; a finite positive period: the duration is rounded up to a whole number of
     * periods, as veltrane_trajectory_feasible_stretch rounds it. */
    double period;
    /* NULL, or initial_knot_count (= waypoint_count) finite, strictly increasing times, e.g. an
     * IcspResult's time_knots: the result is then never longer than this timing stretched
     * uniformly to the limits (with the period, if any), and starts at its first knot. Without
     * them the result starts at time 0. */
    const double* initial_knots;
    int32_t initial_knot_count;
    int32_t reserved; /* must be 0 */
} VeltraneRetimeOptions;

/*
 * Times waypoint_count waypoints of dof joints (waypoint by waypoint, as veltrane_icsp_plan takes
 * them; waypoint_count at least 2, no two consecutive waypoints equal) so that every limit holds
 * (dof finite positive limits per quantity). options may be NULL. *trajectory receives the new
 * trajectory, NULL on failure; release it with veltrane_trajectory_free.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_retime(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneRetimeOptions* options, VeltraneTrajectory** trajectory);

/*
 * A duration below which no motion can pass the waypoints in order, start and end at rest
 * (zero velocity) and keep the limits, into *bound (the arguments as in
 * veltrane_trajectory_retime; here consecutive waypoints may be equal). It is the larger of two
 * sums. The joint sum: per joint, the waypoint positions split into runs between turning values
 * (where the joint changes direction), each run of length D costs the least time T in which
 * min(V, A t, A (T - t), J t (T - t) / 2) integrates over [0, T] to D, and the slowest joint's
 * total counts. The path sum: over the segments, the largest |q[i+1][j] - q[i][j]| / V[j].
 *
 * Why it holds. Between two consecutive turning values a joint reaches an extremum at least as far
 * out as each, where its velocity is zero, so it makes one move from rest to rest per run, and in
 * a move of duration T its speed at time t is at most V, A t and A (T - t) by the limits and
 * J t (T - t) / 2 because v is 0 at both ends and v'' >= -J, so the move covers no more than that
 * envelope's integral. No joint covers a segment faster than its velocity limit allows, and the
 * segments follow one another in time, so their least times add up.
 *
 * The times are computed with a margin for rounding, so the result never exceeds the exact bound.
 * It is a certificate for veltrane_trajectory_retime: retimed duration / bound bounds how far the
 * retime is from the shortest timing.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_lower_bound(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* bound);

/* Copies the waypoint_count * dof waypoint positions the trajectory passes (waypoint by
 * waypoint; with rest to rest including the two extra ones) into waypoints. */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_waypoints(const VeltraneTrajectory* trajectory,
                                                              double* waypoints);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_TRAJECTORY_H */
