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
 * failure veltrane_trajectory_last_error_message tells why (UTF-8, Chinese). Each message starts
 * with the text of its status, the same one from every function and for every argument (the
 * planner's prefixes for invalid input and numerical failure), and writes each number in its
 * shortest round-trip form (5e-324, 1e+300, 0.25); a long call stopped by its progress function
 * has a status and prefix of its own, and a limits file refused has one whose message names the
 * file and the line in English. veltrane_trajectory_explain_message names any message of
 * either library and explains it in English. Out-parameters are written only on success, except
 * that a trajectory out-pointer is set to NULL first.
 *
 * Threads. Every function runs on the calling thread and takes no lock. A trajectory is never
 * changed after it is created, so any number of threads may read one at the same time; each
 * thread has its own last-error message.
 */
#ifndef VELTRANE_TRAJECTORY_H
#define VELTRANE_TRAJECTORY_H

#include <stddef.h>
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

/* Status codes. Test the status, not the message (veltrane_trajectory_explain_message names the
 * failure). STOPPED is 5, not 3: a batch's rows hold the planner's statuses, whose 3 and 4 mean
 * other things, and every number keeps one meaning across both libraries. */
#define VELTRANE_TRAJECTORY_STATUS_OK 0                /* done; out-parameters are written */
#define VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT 1     /* an argument was rejected */
#define VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE 2 /* the fit broke down, or memory ran out */
#define VELTRANE_TRAJECTORY_STATUS_STOPPED 5 /* a long call's progress callback asked to stop */
/* veltrane_trajectory_read_limits refused the file or found no joint asked for; its message is
 * the reader's own, in English (see there) */
#define VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED 6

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

/*
 * The same for a motion that starts with start_velocity and ends with end_velocity (dof values
 * each, finite; NULL, or all zero: at rest at that end), as a retime from a moving state makes
 * one: the clamped spline with these velocities at the first and the last knot. A velocity that
 * is not finite is refused with status 1, naming the joint. With both at rest it is
 * veltrane_trajectory_create's trajectory, bit for bit; with a trajectory's own
 * veltrane_trajectory_end_velocities and its waypoints and knots it is that trajectory again.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_create_moving(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* time_knots,
    int32_t time_knot_count, const double* start_velocity, const double* end_velocity,
    VeltraneTrajectory** trajectory);

/*
 * The velocities the motion starts and ends with, dof each (0 for a motion at rest at that end),
 * into start and end (either may be NULL: not written).
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_end_velocities(
    const VeltraneTrajectory* trajectory, double* start, double* end);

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
 * Copies the splines' own coefficients: segment by segment (waypoint_count - 1 of them), joint by
 * joint, the four doubles a, b, c, d of joint j's cubic in segment i,
 *   p_j(t) = a (t - t_i)^3 + b (t - t_i)^2 + c (t - t_i) + d   for t_i <= t <= t_{i+1},
 * where t_i is knot i; 4 * (waypoint_count - 1) * dof doubles in all. capacity is the room in
 * coefficients, in doubles; a NULL array or less room than that is rejected, writing nothing.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_coefficients(
    const VeltraneTrajectory* trajectory, double* coefficients, size_t capacity);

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
 * Each segment's stretch need against dof finite positive limits per quantity: the largest, over
 * its joints, of the velocity ratio and the square root of the acceleration ratio and the cube
 * root of the jerk ratio of the exact peaks above. needs, joints and quantities, each NULL or
 * waypoint_count - 1 entries, receive the need and the joint and quantity (0 velocity,
 * 1 acceleration, 2 jerk) behind it: the first joint, then the first quantity in that order, that
 * reaches it. A NaN ratio never leads; a segment whose ratios are all NaN gets NaN, 0 and 0.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_segment_needs(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* needs, int32_t* joints,
    int32_t* quantities);

/*
 * Where each joint's velocity turns inside each segment: the time of the extremum that the exact
 * velocity peak looks at, NaN where the velocity is monotone over the segment. times, if not NULL,
 * receives (waypoint_count - 1) * dof doubles, element i * dof + j for joint j in segment i.
 */
VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_velocity_turns(const VeltraneTrajectory* trajectory, double* times);

/*
 * The range of every joint's position over the whole motion, from the cubics' own extrema: the
 * waypoints and, inside a segment, the cubic where its velocity vanishes. minima and maxima, if
 * not NULL, receive dof doubles, the least and the greatest position of each joint;
 * min_segments and max_segments, if not NULL, dof entries, the first segment in which each is
 * reached. Between waypoints a clamped spline can pass beyond both of its ends: a waypoint on a
 * joint's limit is no promise that the motion stays within it.
 */
VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_position_range(const VeltraneTrajectory* trajectory, double* minima,
                                   double* maxima, int32_t* min_segments, int32_t* max_segments);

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
 * veltrane_trajectory_retime chooses the knot times of a path itself, without the planning
 * library. The motion is of the kind this library describes everywhere: per joint the clamped
 * cubic spline through the waypoints (zero velocity at both ends), only the knot times free. What
 * it is: a timing that keeps every limit, as veltrane_trajectory_check_limits measures it
 * (within_limits is 1), found by a heuristic search (segments whose peaks have room are
 * shortened, those at a limit lengthened, the durations smoothed along the path), refined by a
 * descent on all durations at once that follows how every peak depends on every duration through
 * the spline, and stretched uniformly to the limits at the end. Without initial knots the
 * planner's timing with its defaults (threshold 1e-3, 1000 iterations, veltrane_icsp_plan's bits)
 * is weighed too, so the result is never longer than that timing stretched. What it is not: a
 * proven optimum. veltrane_trajectory_lower_bound gives a duration no motion through the
 * waypoints can beat, the certificate of how far from the optimum the result can be (on smooth
 * dense paths it lands about 10 % above the bound). On dense paths it is far shorter than the
 * planner's timing stretched uniformly; on short paths the two are close. The arithmetic is one
 * fixed sequence of IEEE operations (+, -, *, /, square root, comparisons and the library's own
 * cube root), so equal arguments give the same bits on every platform build. Its cost is a few
 * planning calls of a thousand iterations, linear in the number of waypoints.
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
    /* Spline evaluations the search may spend, at least 2; 0 takes the default (480; up to 1400 on
     * paths of fewer than 99 segments without extra waypoints, whose descent gets more
     * evaluations). A larger budget never gives a longer timing (to the last ulps of the final
     * stretch). */
    int32_t evaluation_budget;
    /* 0: no rounding; a finite positive period: the duration is rounded up to a whole number of
     * periods, as veltrane_trajectory_feasible_stretch rounds it. */
    double period;
    /* NULL, or initial_knot_count (= waypoint_count) finite, strictly increasing times, e.g. an
     * IcspResult's time_knots: the result is then never longer than this timing stretched
     * uniformly to the limits (with the period, if any), and starts at its first knot. With
     * rest_to_rest the comparison is with this timing after its first and last segments are
     * split for the two extra waypoints, which may be a little longer than the plain stretch.
     * Without them the result starts at time 0. */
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

/*
 * The long calls with one options record.
 *
 * veltrane_trajectory_retime_ex, veltrane_trajectory_simplify_retime_ex and
 * veltrane_trajectory_lower_bound_ex are the three calls above with their settings in one record,
 * VeltraneTimingOptions, whose first field is its own size. A caller sets size to
 * sizeof(VeltraneTimingOptions) as its copy of this header declares it. A later version of the
 * library adds fields at the end only and keeps taking every earlier size: the fields a caller's
 * size does not reach take their defaults. A size below the first version's record (32 bytes),
 * above this version's or not a multiple of 8 is refused with status 1, as is a reserved field
 * that is not 0. All zero but size is the default, and a NULL record is the default too.
 *
 * The first 32 bytes hold what VeltraneRetimeOptions holds, with the same meaning; the older calls
 * stay as they are and take their record as before. Fields for what this version does not do yet
 * (a tolerance for the lower bound) take their default (NULL) and are refused with status 1
 * otherwise.
 *
 * Progress and stopping. With progress not NULL, a call reports at coarse points of its work on
 * the calling thread (the retime once per round of its search, simplify-then-retime also once per
 * round of putting back rows; a batch once per path, see veltrane_trajectory_plan_batch_ex) and
 * stops as soon as the function returns a non-zero value: it then
 * returns VELTRANE_TRAJECTORY_STATUS_STOPPED with its message, writes no out-parameter (a
 * trajectory out-pointer stays NULL) and has released everything it allocated. The lower bound,
 * which is quick, reports nothing. The function must return normally (no exception, no longjmp)
 * and must not call this library on the same thread before the call returns. */

/* What a progress report is about: done of total spline evaluations of the retime's search, or
 * done of total stops (a run of equal rows counts once) that simplify-then-retime found within the
 * tolerance. */
#define VELTRANE_PROGRESS_RETIME 1
#define VELTRANE_PROGRESS_SIMPLIFY 2
/* done of total paths of veltrane_trajectory_plan_batch_ex planned (with their check). */
#define VELTRANE_PROGRESS_BATCH 3

/* One progress report, 24 bytes, valid during the call of the progress function only. */
typedef struct VeltraneProgress {
    int32_t stage; /* VELTRANE_PROGRESS_* */
    /* With VELTRANE_PROGRESS_SIMPLIFY the round of putting back rows that just ended, from 0; 0
     * in every retime report. Each round retimes the kept rows again, so within
     * simplify-then-retime the retime's reports start over in every round. */
    int32_t round;
    int64_t done;  /* how far the stage is, at most total */
    int64_t total; /* at least 1 */
} VeltraneProgress;

/* Returns 0 to go on, any other value to stop the call. */
typedef int32_t (*VeltraneProgressFunction)(const VeltraneProgress* progress, void* user_data);

/* The options of the long calls, 112 bytes; see above for size and the defaults. */
typedef struct VeltraneTimingOptions {
    uint32_t size; /* sizeof(VeltraneTimingOptions), or an earlier version's size */
    /* As in VeltraneRetimeOptions. */
    int32_t rest_to_rest;
    double period;
    const double* initial_knots;
    int32_t initial_knot_count;
    int32_t evaluation_budget;
    /* The size of the first version ends here (32 bytes). */

    /* Simplify-then-retime: tolerance_count (1, or dof) finite positive tolerances in position
     * units, as veltrane_trajectory_simplify_retime takes them; required there. The retime
     * passes every waypoint exactly and takes NULL and 0 only. The lower bound: NULL and 0 give
     * the bound for motions through the waypoints; a tolerance, the bound for motions within it
     * of every waypoint (see veltrane_trajectory_lower_bound_ex). */
    const double* tolerance;
    int32_t tolerance_count;
    /* Simplify-then-retime: 1 passes every kept waypoint exactly at its knot (exact rows); 0,
     * the default, is the band: every kept waypoint but the first and the last may lie anywhere
     * within the tolerance of its row, per joint, where a smoothing of the rows puts it (see
     * veltrane_trajectory_simplify_retime). Other values are refused; the other calls check it
     * and otherwise ignore it. */
    int32_t exact_rows;
    /* Per-joint states at the first and the last waypoint, dof values each: NULL is velocity 0
     * and a free acceleration (with rest_to_rest: acceleration 0).
     *
     * start_velocity, end_velocity: the retime (and simplify-then-retime) times a motion that
     * starts (ends) at the first (last) waypoint with exactly these velocities, within rounding,
     * passes every waypoint at its knot and keeps every limit as veltrane_trajectory_check_limits
     * measures it; with rest_to_rest it also starts and ends at zero acceleration. All zero is
     * NULL, bit for bit. A velocity whose magnitude exceeds its joint's velocity limit, or NaN, is
     * refused with status 1 naming the joint; where no timing of the family continues from the
     * state within the limits the call fails with status 2 (StateCannotContinue), never with a
     * motion beyond them. Since a uniform stretch divides the end velocities by its factor, such
     * a motion's final factor is searched with the velocities as given, and
     * veltrane_trajectory_stretch of it is the same motion slower in time (end velocities divided
     * by the factor). The lower bound takes them too: a joint that starts or ends moving is
     * bounded by the path sum only. Samples before the first and after the last knot stay the
     * first and last waypoint at rest; the last knot itself has the end velocity.
     *
     * start_acceleration, end_acceleration: the motion starts (ends) with exactly these
     * accelerations as well, within rounding. Each costs an extra waypoint inside the first
     * (last) segment, as rest_to_rest does, placed per joint for the acceleration: the
     * trajectory has one waypoint more per given end (veltrane_trajectory_waypoints gives them;
     * the given waypoints follow the extra one at the start and precede the one at the end), and
     * every index into its knots says so. Given zeros are an end at zero acceleration, not NULL.
     * A magnitude beyond the joint's acceleration limit, or NaN, is status 1 naming the joint,
     * and so is either one given with rest_to_rest (which sets both to 0). A velocity and an
     * acceleration that push the velocity past its limit before the jerk limit lets the
     * acceleration turn round (|v| + a^2 / (2 j) beyond the velocity limit, v and a of one sign
     * at the start, of opposite signs at the end) is status 2: no motion continues so. */
    const double* start_velocity;
    const double* start_acceleration;
    const double* end_velocity;
    const double* end_acceleration;
    /* NULL, or the function the call reports its progress to, with user_data as given. */
    VeltraneProgressFunction progress;
    void* progress_user_data;
    int64_t reserved[2]; /* 0 */
} VeltraneTimingOptions;

/* veltrane_trajectory_retime with the options in a VeltraneTimingOptions (NULL: the defaults). */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_retime_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, VeltraneTrajectory** trajectory);

/* veltrane_trajectory_simplify_retime with its tolerance and retime options in one
 * VeltraneTimingOptions (not NULL, since the tolerance is required). */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_simplify_retime_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, VeltraneTrajectory** trajectory, int32_t* kept_rows,
    int32_t* kept_count, double* max_deviation);

/* veltrane_trajectory_lower_bound with a VeltraneTimingOptions (NULL: the defaults); of the
 * record it reads only the tolerance and the start and end velocities (see there: a joint that
 * starts or ends moving leaves only the path sum), the other fields are checked.
 *
 * With a tolerance (one for all joints or one per joint, as simplify takes it): a duration below
 * which no motion can pass within tolerance_j of every waypoint, joint by joint, at times in
 * waypoint order, start and end at rest and keep the limits; the certificate for a simplified
 * timing with that tolerance (the bound without it is none for such a motion, which need not
 * pass the waypoints). The joint sum follows each joint's values with a hysteresis: an extreme
 * counts as a turning value once a later value lies more than 2 tolerance_j beyond it, so the
 * turning values alternate, and each run costs the least time of a move from rest to rest over
 * its length less 2 tolerance_j. The motion's values at the times it passes those waypoints are
 * within the tolerance of them, so they alternate too, with runs at least that long, and the
 * argument of veltrane_trajectory_lower_bound applies to them. The path sum takes waypoints in
 * order (each one where some joint is more than 4 tolerance_j from the one taken before, and the
 * last): between two of them every joint covers at least its distance less 2 tolerance_j. The
 * distances are lowered for their rounding, so the result never exceeds the exact bound. */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_lower_bound_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, double* bound);

/*
 * Explaining a message.
 *
 * Every failure of either library has a stable identifier, the name of its entry in the
 * libraries' message catalogue ("KnotsNotIncreasing", "OutOfMemory", "StoppedByProgress", ...; the
 * source's src/core/messages.def lists them all, and a name once released keeps its meaning),
 * and an explanation in English: its cause and a remedy. veltrane_trajectory_explain_message
 * recognises a message of either library, as veltrane_last_error_message,
 * veltrane_trajectory_last_error_message or a batch's row gave it, with the status it came with:
 * message_length bytes at message (NUL bytes included: a NUL is in no message, so such a text
 * matches nothing). A message is recognised as a whole: its status's prefix (if any), then an
 * entry's text with each number as the libraries write them (an index, a double in its shortest
 * positional form, with six decimals, or in its shortest round-trip form with an exponent, NaN,
 * inf, -inf). Identifiers, causes and remedies are static UTF-8 (ASCII) strings of this library,
 * valid while it is loaded.
 */

/* What a number in a message stands for. */
#define VELTRANE_MESSAGE_VALUE_NUMBER 0   /* a quantity, a count or an index of something else */
#define VELTRANE_MESSAGE_VALUE_SEGMENT 1  /* a 0-based segment: from waypoint index to index + 1 */
#define VELTRANE_MESSAGE_VALUE_WAYPOINT 2 /* a 0-based waypoint (or knot) */
#define VELTRANE_MESSAGE_VALUE_JOINT 3    /* a 0-based joint */
#define VELTRANE_MESSAGE_VALUE_PATH 4     /* a 0-based path of a batch */

/* One number of a message, 24 bytes. */
typedef struct VeltraneMessageValue {
    int32_t role;   /* VELTRANE_MESSAGE_VALUE_* */
    int32_t offset; /* its first byte in the message */
    int32_t length; /* its length in bytes */
    int32_t reserved;
    int64_t index; /* a whole number's value, -1 for any other number or one above INT64_MAX */
} VeltraneMessageValue;

/* The explanation of one message, 80 bytes. The caller sets size to
 * sizeof(VeltraneMessageExplanation); the call writes every other field. */
typedef struct VeltraneMessageExplanation {
    uint32_t size;
    int32_t value_count; /* the numbers in values, 0 to 2, in the order of the text */
    /* The entry's name, NULL when the message is no entry's text for its status (the kind of
     * failure a status stands for is then all that is known). */
    const char* identifier;
    /* The entry's cause and remedy or, with identifier NULL, what the status means (both NULL
     * for a status without a meaning of its own, such as 0 or 4, or one no library returns). */
    const char* cause;
    const char* remedy;
    VeltraneMessageValue values[2];
} VeltraneMessageExplanation;

/* Explains the message (see above) into *explanation. Returns 0 whether or not the text is an
 * entry's, 1 (writing nothing) for a NULL explanation, a size other than this version's, or a NULL
 * message with a non-zero message_length. Unlike every other call it leaves the thread's last
 * message as it is when it succeeds, so the message it explains may be
 * veltrane_trajectory_last_error_message() itself; a refused call replaces it. */
VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_explain_message(int32_t status, const char* message, size_t message_length,
                                    VeltraneMessageExplanation* explanation);

/* Copies the waypoint_count * dof waypoint positions the trajectory passes (waypoint by
 * waypoint; with rest to rest including the two extra ones) into waypoints. */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_waypoints(const VeltraneTrajectory* trajectory,
                                                              double* waypoints);

/*
 * Planning many paths in one call.
 *
 * This library does not link the planning library. A batch call plans through the planner's
 * three functions as the host found them in the planning library it loaded (with dlsym,
 * GetProcAddress, or their addresses from ctypes or P/Invoke), so both libraries stay loadable
 * on their own and the results are those of one veltrane_icsp_plan call per path, bit for bit.
 */
struct IcspOptions;
struct IcspResult;

/* The planning library's functions, 24 bytes: veltrane_icsp_plan, veltrane_icsp_result_free
 * and veltrane_last_error_message. */
typedef struct VeltranePlanner {
    int32_t (*plan)(const double* waypoints, int32_t waypoint_count, int32_t dof,
                    const double* velocity_limits, const double* acceleration_limits,
                    const double* jerk_limits, const struct IcspOptions* options,
                    struct IcspResult** result);
    void (*result_free)(struct IcspResult* result);
    const char* (*last_error_message)(void);
} VeltranePlanner;

/* Flags of a batch. */
#define VELTRANE_BATCH_CHECK_LIMITS 1 /* measure every planned path against its limits */

/* The paths of a batch, 56 bytes. All paths have dof joints; their waypoints lie in one array,
 * waypoint by waypoint, and path p is the rows offsets[p] to offsets[p + 1] - 1 of it. */
typedef struct VeltraneBatchPaths {
    const double* waypoints;
    /* path_count + 1 row indices, not negative and not decreasing. Only the rows they name are
     * read, so a batch may be a slice of a larger one (pointers and offsets into the same
     * arrays). */
    const int64_t* offsets;
    int32_t path_count; /* not negative; 0 plans nothing */
    int32_t dof;        /* at least 1 */
    /* dof limits each for every path or, when limits_per_path is nonzero, path_count rows of dof
     * limits (row p for path p). The planner checks them as it checks any call's. */
    const double* velocity_limits;
    const double* acceleration_limits;
    const double* jerk_limits;
    int32_t limits_per_path;
    int32_t flags; /* VELTRANE_BATCH_* bits; the others must be 0 */
} VeltraneBatchPaths;

/*
 * Where a batch writes, 88 bytes. Every array but statuses may be NULL, which skips it. Arrays
 * of one entry per path have path_count entries; per-waypoint arrays are indexed like the
 * waypoints' rows (path p from row offsets[p]): time_knots one per waypoint, segment_durations
 * and segment_scales one per segment (waypoint count - 1, the path's last row left unwritten).
 * A failed path gets NaN in every double, 0 iterations and the check below.
 */
typedef struct VeltraneBatchResults {
    int32_t* statuses; /* the path's VELTRANE_STATUS_* code from the planner, see below */
    int32_t* iterations;
    double* convergence_metrics;
    double* total_durations; /* the last knot time minus the first */
    double* time_knots;
    double* segment_durations;
    double* segment_scales;
    /* With VELTRANE_BATCH_CHECK_LIMITS: the planned motion's check against the path's limits,
     * as veltrane_trajectory_check_limits gives it; a failed path gets worst_ratio NaN, -1 for
     * the joint, segment and quantity, and within_limits 0. */
    VeltraneLimitCheck* checks;
    /* path_count slots of message_stride bytes (at least 1 when messages is not NULL): the
     * path's message, empty on success, cut before message_stride - 1 bytes at the end of a
     * whole UTF-8 character and NUL-terminated. */
    char* messages;
    /* The message's whole length in bytes, also when its slot was too short for it. */
    int32_t* message_lengths;
    int32_t message_stride;
    int32_t reserved; /* 0 */
} VeltraneBatchResults;

/*
 * Plans every path of a batch with planner->plan, one path after the other on the calling
 * thread, with the same options (an IcspOptions of the planning library) for all. A host runs
 * slices of one batch on several threads at once: every path writes only its own entries.
 *
 * Returns 0 once every path has its row, whatever the path's own status: a path the planner
 * rejects or fails keeps the planner's status and message in its row, and the other paths are
 * planned. A path whose limit check cannot be made (this library's heap ran out) gets this
 * library's status 2 and message instead. Returns 1, writing nothing, for a NULL planner function,
 * paths, results or statuses, NULL waypoints or offsets when there are paths, offsets that
 * decrease or give a path more than INT32_MAX waypoints, unknown flags, a message_stride below 1
 * with messages, or NULL limits with VELTRANE_BATCH_CHECK_LIMITS.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_plan_batch(const VeltranePlanner* planner,
                                                               const VeltraneBatchPaths* paths,
                                                               const struct IcspOptions* options,
                                                               const VeltraneBatchResults* results);

/*
 * veltrane_trajectory_plan_batch with a VeltraneTimingOptions (NULL: the defaults, as the call
 * above). Of the record only the progress function is the batch's: the record is checked as for
 * veltrane_trajectory_lower_bound_ex, and its retime settings mean nothing to the planner (its
 * options are the IcspOptions).
 *
 * The progress function is told, with VELTRANE_PROGRESS_BATCH, after each path: done paths of
 * path_count, its round 0. A non-zero return after a path that is not the last stops the batch
 * before the next path: every path not planned gets VELTRANE_TRAJECTORY_STATUS_STOPPED in its
 * status, the "stopped" message of this library in its message slot, NaN in every double, 0
 * iterations and the check of a failed path, and the call returns
 * VELTRANE_TRAJECTORY_STATUS_STOPPED with that message for the thread (the rows of the paths
 * planned before hold their results, and nothing the call allocated is kept). The report after
 * the last path stops nothing: every row is written then and the call returns 0. A slice of a
 * batch on another thread reports to the same function from that thread, with its own done and
 * total.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_plan_batch_ex(
    const VeltranePlanner* planner, const VeltraneBatchPaths* paths,
    const struct IcspOptions* options, const VeltraneTimingOptions* timing_options,
    const VeltraneBatchResults* results);

/*
 * Recorded paths: fewer waypoints, then a timing.
 *
 * A recording (a robot moved by hand or by another controller, sampled at a few hundred hertz,
 * its positions written with a few digits) has far more waypoints than its motion needs, and a
 * spline that has to pass exactly through every one turns the rounding of the last digit into
 * jerk. veltrane_trajectory_simplify_retime keeps a subset of the waypoint_count given waypoints
 * (dof joints, stored as veltrane_trajectory_create takes them) and times it, so that every given
 * waypoint lies within the tolerance of the final motion:
 *
 *   for every given waypoint w there is a time t at which, for every joint j,
 *   |p_j(t) - w_j| <= tolerance_j, where p(t) is what veltrane_trajectory_sample returns for the
 *   resulting trajectory at t and the difference is taken in double.
 *
 * How it is checked: the time is searched for between the knots of the two kept waypoints around
 * w, first at the share of that window w's row number gives (a recording's rows are evenly spaced
 * in time), then by halving the window where a bound (each joint's largest speed and
 * acceleration in the segment) leaves room for a time within the tolerance. Every such time is a
 * sample of the final motion, never a bound, so the promise holds exactly as stated; a row for
 * which the search finds no time is never let through: per round, the farthest such row between
 * two kept waypoints is kept, and the kept waypoints are timed again. A kept waypoint is met at
 * its own knot.
 *
 * Where the kept waypoints lie. By default (the band; exact_rows 0 in VeltraneTimingOptions, and
 * always in this call) every kept waypoint but the first and the last lies within 0.8 of the
 * tolerance of its row, per joint: each row is first replaced by the value at it of the quadratic
 * fitted by least squares to the rows within 60 ms of it (from the initial knots; 15 rows on
 * either side without them), moved at most that far, so that the rounding and the noise of a
 * recording do not turn into jerk. The promise above is checked against the given rows
 * themselves either way. With exact_rows 1 the kept waypoints are their rows, bit for bit, and
 * the kept waypoints and the result are those of the versions before the band.
 *
 * tolerance: tolerance_count finite positive values in position units, one for all joints
 * (tolerance_count 1) or one per joint (tolerance_count dof).
 *
 * The kept waypoints are the first and the last given one and as few others as the method
 * needs, in their order (the first and the last with their bits unchanged, the others too with
 * exact rows; veltrane_trajectory_waypoints gives where they are); kept_rows (if not NULL, room
 * for waypoint_count values) receives the 0-based row each stands for, ascending, and
 * kept_count (if not NULL) their number (the rest of kept_rows is left as it was).
 * Consecutive equal waypoints (a robot standing still) are legal here and count as one: at most
 * one of such a run is kept (of the run that ends the path, its last row). A path in which every
 * waypoint is equal has no motion to time and is rejected.
 *
 * max_deviation (if not NULL) receives, over every given waypoint, the largest joint distance
 * |p_j(t) - w_j| at the time found for it, after a further search for the best time (to within
 * 1/64 of the tolerance while that search's budget lasts); it is at most the largest tolerance.
 *
 * The method: a polyline simplification (each waypoint farther than the tolerance, with the band
 * three tolerances, from the chord between two kept ones is kept, joints measured in their
 * tolerances, the band's positions in place of the rows), then rounds of timing
 * the kept waypoints and putting back rows as above until none is beyond the tolerance. It is
 * deterministic: the same bits on every build. The timing of the kept waypoints keeps every limit
 * as veltrane_trajectory_check_limits measures them.
 *
 * options: the retime's (NULL for the defaults). The kept waypoints are timed by
 * veltrane_trajectory_retime with these options, its initial knots (if any: one per given
 * waypoint, such as the recording's own sampling times) taken at the kept rows, so that the
 * retime's promise for its initial knots holds for those of the kept rows. With
 * rest_to_rest the trajectory has the two extra waypoints on top of the kept ones (*kept_count
 * + 2 in all; veltrane_trajectory_waypoints gives them), and the promise above holds for the motion
 * with them.
 *
 * Why a call of its own rather than an option of veltrane_trajectory_retime: its result passes a
 * subset of the waypoints, not all of them, and comes with the kept rows and the deviation, and
 * it takes what the retime refuses (consecutive equal waypoints).
 *
 * *trajectory receives the timed kept waypoints, NULL on failure; release it with
 * veltrane_trajectory_free.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_simplify_retime(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, const double* tolerance,
    int32_t tolerance_count, const VeltraneRetimeOptions* options, VeltraneTrajectory** trajectory,
    int32_t* kept_rows, int32_t* kept_count, double* max_deviation);

/*
 * Joint limits from a robot's description.
 *
 * A MoveIt joint_limits.yaml or a URDF, read strictly: exactly these shapes, anything else
 * refused with the line at fault. No YAML or XML library stands behind it.
 *
 *   joint_limits:                   (beside it, scalar settings such as
 *     NAME:                          default_velocity_scaling_factor: 0.1, which are passed over)
 *       has_velocity_limits: true
 *       max_velocity: 2.175
 *       has_acceleration_limits: true
 *       max_acceleration: 3.75
 *       has_jerk_limits: false        (a limit whose has_ flag is false or absent is not given)
 *       max_jerk: 7500
 *       has_position_limits: true     (absent: true when both positions are given)
 *       min_position: -2.9
 *       max_position: 2.9
 *
 * with # comments, quoted names and values ('' within single quotes; no escapes), any
 * indentation by spaces, --- and ... lines, and MoveIt's deceleration and effort keys, which
 * are passed over. Any other key, a list, a flow, anchor, tag or block scalar, a tab in the
 * indentation, a key given twice or a limit that is not a finite positive number is refused.
 * Numbers are decimals (an optional sign, digits with an optional point, an optional exponent),
 * each read as the double nearest it; one beyond the doubles, or a non-zero one that rounds to
 * zero, is refused.
 *
 * A file whose first character past blanks (and a UTF-8 byte-order mark) is '<' is a URDF: each
 * <joint name=...> child of <robot> with a <limit velocity= lower= upper= .../> gives its
 * velocity limit (when positive) and its position limits (when lower < upper and the joint is not
 * continuous); a URDF gives no acceleration or jerk. Comments, declarations and CDATA are passed
 * over; of the entities only XML's five are read.
 */

/* Which limits a VeltraneJointLimits holds. */
#define VELTRANE_JOINT_LIMIT_VELOCITY 1
#define VELTRANE_JOINT_LIMIT_ACCELERATION 2
#define VELTRANE_JOINT_LIMIT_JERK 4
#define VELTRANE_JOINT_LIMIT_POSITION 8 /* lowest and highest, both or neither */

/* The shapes of a limits file. */
#define VELTRANE_LIMITS_FILE_MOVEIT 0
#define VELTRANE_LIMITS_FILE_URDF 1

/* What a limits file gives one joint, 48 bytes. A limit it does not give is NaN, its bit clear
 * in present; position limits it does not give are -inf and +inf. */
typedef struct VeltraneJointLimits {
    double velocity;
    double acceleration;
    double jerk;
    double lowest; /* position limits */
    double highest;
    int32_t present;  /* VELTRANE_JOINT_LIMIT_* bits */
    int32_t reserved; /* 0 */
} VeltraneJointLimits;

/*
 * Reads the limits file of text_length bytes at text (UTF-8; text may be NULL when text_length
 * is 0) and writes into limits[j] what it gives the joint named joint_names[j] (joint_count > 0
 * NUL-terminated UTF-8 names, compared byte for byte), in that order; *file_kind (when not NULL)
 * receives VELTRANE_LIMITS_FILE_*. file_name (NUL-terminated, not NULL) is only written into
 * messages. Every joint of the file is read and checked, also those not asked for.
 *
 * A file of neither shape, bytes that are not UTF-8, or a joint asked for that the file does not
 * name return VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED, writing nothing, with a message in English
 * (no prefix): "FILE, line N: what is wrong" where a line is at fault, else "FILE: what is
 * wrong", such as "FILE: no joint 'wrist' (the file names shoulder, elbow)"; it is no entry
 * of the message catalogue, so veltrane_trajectory_explain_message gives it no identifier. An
 * argument refused is status 1, exhausted heap status 2, as everywhere.
 */
VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_read_limits(
    const char* text, size_t text_length, const char* file_name, const char* const* joint_names,
    int32_t joint_count, VeltraneJointLimits* limits, int32_t* file_kind);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_TRAJECTORY_H */
