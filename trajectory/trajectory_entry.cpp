// The C boundary: raw arguments in, a status and the calling thread's message out. Every
// argument is checked here before the core sees it; no C++ type and no exception crosses.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "check_record.hpp"
#include "core/call_status.hpp"
#include "limits.hpp"
#include "motion.hpp"
#include "plan_batch.hpp"
#include "platform/heap.hpp"
#include "platform/library_load.hpp"
#include "retime.hpp"
#include "simplify.hpp"
#include "veltrane_trajectory.h"

// The records' layouts are part of the interface: the same on Linux and on Windows x64.
static_assert(sizeof(VeltraneLimitCheck) == 24);
// These offsets pin where the fields lie, so a reordered or resized field stops the build instead
// of shifting what a host reads. The last field starts at byte 20 and the record ends at 24.
static_assert(offsetof(VeltraneLimitCheck, worst_ratio) == 0);
static_assert(offsetof(VeltraneLimitCheck, worst_joint) == 8);
static_assert(offsetof(VeltraneLimitCheck, within_limits) == 20);
// `reserved` at 28 fills the last four bytes, so the older record has no trailing padding.
// `choice_of` never reads this record directly: `timing_options_of` copies it field by field.
static_assert(sizeof(VeltraneRetimeOptions) == 32);
static_assert(offsetof(VeltraneRetimeOptions, rest_to_rest) == 0);
static_assert(offsetof(VeltraneRetimeOptions, evaluation_budget) == 4);
static_assert(offsetof(VeltraneRetimeOptions, period) == 8);
static_assert(offsetof(VeltraneRetimeOptions, initial_knots) == 16);
static_assert(offsetof(VeltraneRetimeOptions, initial_knot_count) == 24);
static_assert(offsetof(VeltraneRetimeOptions, reserved) == 28);
// `choice_of` copies a leading part of this record byte by byte, so the offsets decide what a
// given `size` covers. `evaluation_budget` at 28 ends at byte 32, exactly where `tolerance`
// starts, which is why 32 bytes make up the first version. A new field has to go behind the
// existing ones, or into reserved space, to keep older hosts' records readable.
static_assert(sizeof(VeltraneTimingOptions) == 112);
static_assert(offsetof(VeltraneTimingOptions, rest_to_rest) == 4);
static_assert(offsetof(VeltraneTimingOptions, period) == 8);
static_assert(offsetof(VeltraneTimingOptions, initial_knots) == 16);
static_assert(offsetof(VeltraneTimingOptions, initial_knot_count) == 24);
static_assert(offsetof(VeltraneTimingOptions, evaluation_budget) == 28);
static_assert(offsetof(VeltraneTimingOptions, tolerance) == 32);
static_assert(offsetof(VeltraneTimingOptions, exact_rows) == 44);
static_assert(offsetof(VeltraneTimingOptions, start_velocity) == 48);
static_assert(offsetof(VeltraneTimingOptions, end_acceleration) == 72);
static_assert(offsetof(VeltraneTimingOptions, progress) == 80);
static_assert(offsetof(VeltraneTimingOptions, progress_user_data) == 88);
static_assert(offsetof(VeltraneTimingOptions, reserved) == 96);
static_assert(sizeof(VeltraneProgress) == 24);

// The opaque record a host holds: one motion, never changed after it is made.
struct VeltraneTrajectory {
    // Owned by value: the record's destructor, run by `veltrane_trajectory_free`, destroys the
    // motion, and entry points that read a trajectory take it through a const pointer.
    veltrane::trajectory::Motion motion;
};

namespace {

using veltrane::trajectory::Limits;
using veltrane::trajectory::Motion;
using veltrane::trajectory::PositionSpan;
using veltrane::trajectory::SampleOutputs;
namespace core = veltrane::core;
namespace platform = veltrane::platform;
namespace trajectory = veltrane::trajectory;

constexpr std::int32_t ok = VELTRANE_TRAJECTORY_STATUS_OK;
// What `core::report_error` returns goes to the host unchanged, so the core's error kinds must map
// to the numbers of the public header. A change on one side alone fails here at build time.
static_assert(core::status_of(core::PlanErrorKind::InvalidInput) ==
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
static_assert(core::status_of(core::PlanErrorKind::NumericalFailure) ==
              VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE);
static_assert(core::status_of(core::PlanErrorKind::Stopped) == VELTRANE_TRAJECTORY_STATUS_STOPPED);

// Moves `motion` into a record on the library heap; false when the heap is exhausted.
bool hand_over(Motion&& motion, VeltraneTrajectory** out) noexcept {
    // Raw memory from the library heap, filled by placement new below. It pairs with
    // `veltrane_trajectory_free`, which runs the destructor and gives the block back to the same
    // heap; a plain `new` here would break that pair.
    void* const block = platform::heap_allocate(sizeof(VeltraneTrajectory));
    if (block == nullptr) {
        // At this point `motion` has not been moved from and `*out` has not been touched. Callers
        // set `*out` to null beforehand, so the host sees null when memory runs out.
        return false;
    }
    *out = new (block) VeltraneTrajectory{std::move(motion)};
    return true;
}

// Records the out-of-memory message for the calling thread and returns its status, so that entry
// points can end with one `return`.
std::int32_t report_out_of_memory() noexcept {
    return core::report_error(core::out_of_memory());
}

// Checks the three limit arrays of dof joints: present, finite and positive.
std::int32_t check_limit_arguments(const double* velocity, const double* acceleration,
                                   const double* jerk, std::size_t dof) noexcept {
    // All three pointers are checked before any value is read; a limit cannot be left out by
    // passing null.
    if (velocity == nullptr || acceleration == nullptr || jerk == nullptr) {
        return core::reject_argument(core::messages::NullLimits);
    }
    for (const double* const limits : {velocity, acceleration, jerk}) {
        for (std::size_t j = 0; j < dof; ++j) {
            // Zero is refused along with negative, infinite and NaN values. For two joints with
            // velocity limits {1.5, 0.0} the second value fails and the acceleration and jerk
            // arrays are not looked at.
            if (!(std::isfinite(limits[j]) && limits[j] > 0.0)) {
                return core::reject_argument(core::messages::LimitsNotPositive);
            }
        }
    }
    return ok;
}

// A trajectory and its limits (dof per quantity), checked as each call that measures against
// limits checks them.
std::int32_t check_measured(const VeltraneTrajectory* trajectory, const double* velocity_limits,
                            const double* acceleration_limits, const double* jerk_limits) noexcept {
    // The trajectory comes first because its own joint count says how many values to read from the
    // limit arrays.
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    return check_limit_arguments(velocity_limits, acceleration_limits, jerk_limits,
                                 trajectory->motion.dof());
}

// Checks nothing itself: call it after `check_limit_arguments` has passed for the same pointers
// and `dof`. The order velocity, acceleration, jerk matters, since the three have the same type
// and a swap would still compile.
Limits limits_of(const double* velocity, const double* acceleration, const double* jerk,
                 std::size_t dof) noexcept {
    return Limits{{velocity, dof}, {acceleration, dof}, {jerk, dof}};
}

// Samples `count` times, the k-th given by `time_at(k)` and its segment by `locate(time, the
// previous time's segment)`, straight into the arrays `Written` names.
template <unsigned Written, class TimeAt, class Locate>
void sample_into(const Motion& motion, std::size_t count, TimeAt time_at, Locate locate,
                 const SampleOutputs& out) noexcept {
    // The search starts at the first segment, and each result is handed to the next `locate`, so
    // neighbouring times are found from close by.
    std::ptrdiff_t segment = 0;
    for (std::size_t k = 0; k < count; ++k) {
        // `time_at` runs exactly once per k, in ascending order. `veltrane_trajectory_sample_grid`
        // relies on this, because its `time_at` also stores the time in the host's array.
        const double time = time_at(k);
        segment = locate(time, segment);
        motion.sample<Written>(time, segment, k, out);
    }
}

// The loop for the arrays present, chosen once per call.
template <class TimeAt, class Locate, unsigned... Written>
void sample_into_present(
    const Motion& motion, std::size_t count, TimeAt time_at, Locate locate,
    const SampleOutputs& out,
    std::integer_sequence<unsigned, Written...> /*every_combination*/) noexcept {
    // Turns the run-time mask of present arrays into a template argument. The fold compares the
    // mask with 0, 1, 2 and so on; for a mask of 5 the first five comparisons give false, the
    // sixth runs `sample_into<5>` and yields true, and `||` skips the rest. The inner loop then
    // needs no test for absent arrays.
    const unsigned written = out.written();
    (void)((written == Written ? (sample_into<Written>(motion, count, time_at, locate, out), true)
                               : false) ||
           ...);
}

// Any times, each located by a search that starts at the previous time's segment.
template <class TimeAt>
std::int32_t sample_times(const Motion& motion, std::size_t count, TimeAt time_at,
                          const SampleOutputs& out) noexcept {
    // The previous segment is just a hint to `Motion::locate`, so the times may come in any order,
    // also descending or repeated.
    sample_into_present(
        motion, count, time_at,
        [&motion](double time, std::ptrdiff_t hint) { return motion.locate(time, hint); }, out,
        std::make_integer_sequence<unsigned, SampleOutputs::every_combination>{});
    // Nothing can fail after the callers' checks, so sampling has no error path.
    return ok;
}

// The number of grid times for `period`, or 0 when it does not fit int32_t.
std::int64_t grid_count(const Motion& motion, double period) noexcept {
    // Expects a finite positive `period`, as `veltrane_trajectory_grid_size` ensures. The first
    // and last knots bound the grid.
    const double first = motion.knots()[0];
    const double last = motion.knots()[motion.waypoint_count() - 1];
    // The grid's own formula decides which steps lie below the last knot. It is monotone in the
    // step, so a bisection finds the first step that does not, however coarsely the knot times
    // resolve the period.
    const auto below_last = [&](double step) { return first + (step * period) < last; };
    // With the one extra grid time the largest count is 2147483647, the greatest value an
    // `int32_t` holds.
    constexpr double most_steps = 2147483646.0;  // the last knot makes one grid time more
    // This test also sets up the bisection: once it is false, `most_steps` is known not to lie
    // below the last knot and can serve as the upper bound. A product that overflows to infinity
    // compares as not below, which is the right answer.
    if (below_last(most_steps)) {
        return 0;
    }
    double below = 0.0;  // the first knot itself lies below the last
    double not_below = most_steps;
    // Throughout the loop step `below` lies below the last knot and step `not_below` does not. The
    // gap halves each round, so about 31 rounds are enough even for the longest grid.
    while (not_below - below > 1.0) {
        // Rounding down keeps the step a whole number. The gap is at least 2 here, so `middle`
        // falls strictly between the bounds and the loop always makes progress. The sum stays far
        // below 2^53 and is exact.
        const double middle = std::floor((below + not_below) / 2.0);
        if (below_last(middle)) {
            below = middle;
        } else {
            not_below = middle;
        }
    }
    // Steps 0 to `not_below` - 1 lie below the last knot, and the last knot itself is one more.
    // Knots from 0 to 1 with period 0.3 have steps 0, 1, 2 and 3 below (0, 0.3, 0.6, 0.9), so
    // `not_below` is 4 and the count is 5. A period longer than the motion gives 2: the two ends.
    return static_cast<std::int64_t>(not_below) + 1;
}

// False for NaN, infinities, zero and negatives. Callers that also take 0 test for it separately.
bool is_finite_positive(double value) noexcept {
    return std::isfinite(value) && value > 0.0;
}

// A host's end velocities as the library keeps them: zero velocities are rest, and take rest's
// own fit, the same bits as NULL.
std::span<const double> velocities_of(const double* given, std::size_t joints) noexcept {
    // An empty span stands for rest. One nonzero joint is enough to keep the whole array: {0, 0.5}
    // stays as given, while {0, -0.0} becomes rest. With `joints` 0, as a batch passes, the result
    // is empty too. The span refers to the host's array, so it must not outlive the call.
    if (given == nullptr ||
        std::all_of(given, given + joints, [](double value) { return value == 0.0; })) {
        return {};
    }
    return {given, joints};
}

}  // namespace

extern "C" VELTRANE_TRAJECTORY_API uint32_t veltrane_trajectory_version(void) {
    // Packs the three numbers into one integer that compares in release order as long as minor and
    // patch stay below 256. Version 1.2.3 would be 65536 + 512 + 3 = 66051.
    return (static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_MAJOR) << 16U) |
           (static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_MINOR) << 8U) |
           static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_PATCH);
}

extern "C" VELTRANE_TRAJECTORY_API const char* veltrane_trajectory_last_error_message(void) {
    // Calls that return a status clear the message first, so it belongs to the latest of them. The
    // version, dof, waypoint count, duration and free calls neither clear nor set it, and can be
    // made between a failure and reading its message.
    return core::last_message();
}

namespace {

// veltrane_trajectory_create_moving, and with both velocities NULL veltrane_trajectory_create.
int32_t create_motion(const double* waypoints, int32_t waypoint_count, int32_t dof,
                      const double* time_knots, int32_t time_knot_count,
                      const double* start_velocity, const double* end_velocity,
                      VeltraneTrajectory** out) noexcept {
    // Cleared before the first check, so that a success does not leave an earlier call's message
    // behind.
    core::clear_message();
    // The output pointer is checked before anything else, because `*out` is set to null next. From
    // there on a failure of any kind leaves the host with null rather than an old or uninitialised
    // pointer.
    if (out == nullptr) {
        return core::reject_argument(core::messages::NullTrajectoryOutput);
    }
    *out = nullptr;
    if (waypoints == nullptr || time_knots == nullptr) {
        return core::reject_argument(core::messages::NullWaypointsOrKnots);
    }
    // Two waypoints are the least that make a segment. The test also rules out negative counts,
    // which would turn into huge sizes in the casts below.
    if (waypoint_count < 2 || dof < 1) {
        return core::reject_argument(core::messages::TrajectoryCounts);
    }
    if (time_knot_count != waypoint_count) {
        return core::reject_argument(core::messages::KnotCountNotWaypointCount);
    }
    const auto count = static_cast<std::size_t>(waypoint_count);
    const auto joints = static_cast<std::size_t>(dof);
    // Just finiteness is tested, as this call has no limits to compare with. The message carries
    // the joint index and the value. Joints go in order and start comes before end, so with joint
    // 0's end and joint 1's start both infinite, joint 0's end is the one reported.
    for (std::size_t j = 0; j < joints; ++j) {
        if (start_velocity != nullptr && !std::isfinite(start_velocity[j])) {
            return core::report_error(
                core::PlanError(core::messages::StartVelocityOutsideLimit, j, start_velocity[j]));
        }
        if (end_velocity != nullptr && !std::isfinite(end_velocity[j])) {
            return core::report_error(
                core::PlanError(core::messages::EndVelocityOutsideLimit, j, end_velocity[j]));
        }
    }
    // The counts are widened to `size_t` before they are multiplied, so the product is not formed
    // in 32 bits. An error from `fit` goes to the host with its own message and status.
    auto motion = Motion::fit(std::span<const double>(waypoints, count * joints), joints,
                              std::span<const double>(time_knots, count),
                              trajectory::EndVelocities{velocities_of(start_velocity, joints),
                                                        velocities_of(end_velocity, joints)});
    if (!motion) {
        return core::report_error(motion.error());
    }
    // If no block can be had, the fitted motion is destroyed on return and `*out` keeps the null
    // set above.
    return hand_over(std::move(motion.value()), out) ? ok : report_out_of_memory();
}

}  // namespace

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_create(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* time_knots,
    int32_t time_knot_count, VeltraneTrajectory** out) {
    // Two null velocities mean rest at both ends. The shared function clears the message and makes
    // the checks.
    return create_motion(waypoints, waypoint_count, dof, time_knots, time_knot_count, nullptr,
                         nullptr, out);
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_create_moving(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* time_knots,
    int32_t time_knot_count, const double* start_velocity, const double* end_velocity,
    VeltraneTrajectory** out) {
    // Either velocity may be null by itself; that end is then at rest.
    return create_motion(waypoints, waypoint_count, dof, time_knots, time_knot_count,
                         start_velocity, end_velocity, out);
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_end_velocities(
    const VeltraneTrajectory* trajectory, double* start, double* end) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    const Motion& motion = trajectory->motion;
    // Empty when the motion rests at both ends. Otherwise it holds two rows of dof values, the
    // start velocities first.
    const std::span<const double> ends = motion.end_velocities();
    for (std::size_t j = 0; j < motion.dof(); ++j) {
        if (start != nullptr) {
            // Rest is written out as zeros, so a host does not have to treat it specially. For
            // moving ends of six joints, joint 2's start velocity is entry 2 and its end velocity
            // entry 6 + 2 = 8. Either output may be null and is then skipped.
            start[j] = ends.empty() ? 0.0 : ends[j];
        }
        if (end != nullptr) {
            end[j] = ends.empty() ? 0.0 : ends[motion.dof() + j];
        }
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API void veltrane_trajectory_free(VeltraneTrajectory* trajectory) {
    // Null is accepted and does nothing. Otherwise the destructor must run before the block goes
    // back to the heap `hand_over` took it from. The pointer is dead afterwards and must not be
    // passed in again.
    if (trajectory != nullptr) {
        trajectory->~VeltraneTrajectory();
        platform::heap_release(trajectory);
    }
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_dof(const VeltraneTrajectory* trajectory) {
    // Zero stands for a null trajectory; a real one has at least one joint. No message is recorded
    // for it.
    return trajectory == nullptr ? 0 : static_cast<int32_t>(trajectory->motion.dof());
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_waypoint_count(const VeltraneTrajectory* trajectory) {
    // As with the joint count, 0 can only mean a null trajectory, since a motion has at least two
    // waypoints.
    return trajectory == nullptr ? 0 : static_cast<int32_t>(trajectory->motion.waypoint_count());
}

extern "C" VELTRANE_TRAJECTORY_API double veltrane_trajectory_duration(
    const VeltraneTrajectory* trajectory) {
    // NaN marks a null trajectory and compares unequal to everything, itself included, so a host
    // has to test for it with `isnan`.
    return trajectory == nullptr ? NAN : trajectory->motion.duration();
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_time_knots(const VeltraneTrajectory* trajectory, double* knots) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    if (knots == nullptr) {
        return core::reject_argument(core::messages::NullKnotsOutput);
    }
    // One value per waypoint is written and no capacity is passed in: the host sizes the array
    // from `veltrane_trajectory_waypoint_count`.
    const auto own = trajectory->motion.knots();
    std::copy(own.begin(), own.end(), knots);
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_coefficients(
    const VeltraneTrajectory* trajectory, double* coefficients, size_t capacity) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    // Null is refused even with a capacity of 0, so this is not a way to ask for the size.
    if (coefficients == nullptr) {
        return core::reject_argument(core::messages::NullCoefficientsOutput);
    }
    const auto rows = trajectory->motion.rows();
    // Capacity counts doubles, not bytes or rows: 12 rows need 48. A larger array is fine and its
    // tail stays untouched. A smaller one is refused before the first write, with the needed
    // number in the message.
    const std::size_t needed = 4 * rows.size();
    if (capacity < needed) {
        return core::report_error(core::PlanError(core::messages::CoefficientsCapacity,
                                                  static_cast<std::uint64_t>(needed)));
    }
    // The four coefficients of a row stay together, so row 2 starts at entry 8.
    for (const auto& row : rows) {
        *coefficients++ = row.a;
        *coefficients++ = row.b;
        *coefficients++ = row.c;
        *coefficients++ = row.d;
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_sample(const VeltraneTrajectory* trajectory, double time, double* position,
                           double* velocity, double* acceleration, double* jerk) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    // A NaN compares false with every knot, so no segment could be chosen for it. Infinite times
    // pass this check and go on to `Motion::locate`.
    if (std::isnan(time)) {
        return core::reject_argument(core::messages::SampleTimeNaN);
    }
    // A single time is sampled as a list of one, through the same loop as
    // `veltrane_trajectory_sample_many`. Null output arrays are left out by the choice in
    // `sample_into_present`.
    return sample_times(
        trajectory->motion, 1, [time](std::size_t) { return time; },
        SampleOutputs{position, velocity, acceleration, jerk});
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_sample_many(
    const VeltraneTrajectory* trajectory, const double* times, int32_t time_count,
    double* positions, double* velocities, double* accelerations, double* jerks) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    // Must come before the cast to `size_t` below, where -1 would become an enormous count.
    if (time_count < 0) {
        return core::reject_argument(core::messages::NegativeTimeCount);
    }
    // An empty list may come with a null pointer; the loops below then run zero times and the call
    // succeeds.
    if (times == nullptr && time_count > 0) {
        return core::reject_argument(core::messages::NullTimes);
    }
    const auto count = static_cast<std::size_t>(time_count);
    // All times are checked before the first sample, so a NaN late in the list is reported with
    // its index while the output arrays are still untouched.
    for (std::size_t k = 0; k < count; ++k) {
        if (std::isnan(times[k])) {
            return core::report_error(core::PlanError(core::messages::SampleTimesNaN, k));
        }
    }
    return sample_times(
        trajectory->motion, count, [times](std::size_t k) { return times[k]; },
        SampleOutputs{positions, velocities, accelerations, jerks});
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_grid_size(const VeltraneTrajectory* trajectory, double period, int32_t* count) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    if (count == nullptr) {
        return core::reject_argument(core::messages::NullCountOutput);
    }
    // `grid_count` multiplies by the period and counts on its steps ascending, which a zero,
    // negative or NaN period would break.
    if (!is_finite_positive(period)) {
        return core::reject_argument(core::messages::PeriodNotPositive);
    }
    const std::int64_t grid = grid_count(trajectory->motion, period);
    // A real grid has at least two times, so 0 is free to mean that the count does not fit.
    // `*count` is written on success alone.
    if (grid == 0) {
        return core::reject_argument(core::messages::GridTooLarge);
    }
    *count = static_cast<int32_t>(grid);
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_sample_grid(
    const VeltraneTrajectory* trajectory, double period, int32_t count, double* times,
    double* positions, double* velocities, double* accelerations, double* jerks) {
    int32_t expected = 0;
    // The size call clears the message and checks the trajectory and period, so those checks are
    // not repeated here. It also guarantees that both calls agree on the count.
    const int32_t status = veltrane_trajectory_grid_size(trajectory, period, &expected);
    if (status != ok) {
        return status;
    }
    // The count must match exactly, in both directions, because it says how many rows the host's
    // arrays hold. With knots from 0 to 1 and period 0.3, a count of 4 is refused and the message
    // gives the expected 5.
    if (count != expected) {
        return core::report_error(core::PlanError(core::messages::GridCountMismatch,
                                                  static_cast<std::uint64_t>(expected)));
    }
    const Motion& motion = trajectory->motion;
    const double first = motion.knots()[0];
    const double last = motion.knots()[motion.waypoint_count() - 1];
    // The expected count is at least 2, so this cannot wrap below zero.
    const auto last_index = static_cast<std::size_t>(count) - 1;
    const auto time_at = [=](std::size_t k) {
        // The ends are the knots themselves, bit for bit (a first knot of -0 stays -0).
        double time = first + (static_cast<double>(k) * period);
        // The last step may overshoot: in the grid of 0 to 1 by 0.3, step 4 computes about 1.2 and
        // is replaced by the last knot, 1. The steps before it lie below that knot because
        // `grid_count` used the same formula, so changing one formula means changing the other.
        if (k == 0 || k == last_index) {
            time = k == 0 ? first : last;
        }
        // The times are stored while sampling, so the sampling loop has to run even when the four
        // other arrays are null.
        if (times != nullptr) {
            times[k] = time;
        }
        return time;
    };
    // Grid times ascend from the first knot to the last, so each segment follows from the last.
    sample_into_present(
        motion, static_cast<std::size_t>(count), time_at,
        [&motion](double time, std::ptrdiff_t segment) { return motion.walk(time, segment); },
        SampleOutputs{positions, velocities, accelerations, jerks},
        std::make_integer_sequence<unsigned, SampleOutputs::every_combination>{});
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_segment_peaks(
    const VeltraneTrajectory* trajectory, double* velocity, double* acceleration, double* jerk) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    const Motion& motion = trajectory->motion;
    const std::size_t dof = motion.dof();
    for (std::size_t i = 0; i < motion.segment_count(); ++i) {
        for (std::size_t j = 0; j < dof; ++j) {
            const auto peaks = motion.peaks(i, j);
            // Segments are the outer index: with six joints, segment 2 and joint 3 land at entry
            // 15. Each array given needs room for segment count times dof values.
            const std::size_t at = i * dof + j;
            if (velocity != nullptr) {
                velocity[at] = peaks.velocity;
            }
            if (acceleration != nullptr) {
                acceleration[at] = peaks.acceleration;
            }
            if (jerk != nullptr) {
                jerk[at] = peaks.jerk;
            }
        }
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_segment_needs(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* needs, int32_t* joints,
    int32_t* quantities) {
    core::clear_message();
    // Null trajectory, null limits and non-positive limits all return here, before any allocation
    // or output.
    const int32_t status =
        check_measured(trajectory, velocity_limits, acceleration_limits, jerk_limits);
    if (status != ok) {
        return status;
    }
    const Motion& motion = trajectory->motion;
    const std::size_t dof = motion.dof();
    // One entry per segment, not per joint. The core fills this work array with records and the
    // loop below splits them into the host's separate arrays.
    auto found = core::HeapArray<trajectory::SegmentNeed>::create(motion.segment_count());
    if (!found) {
        // The allocation is the one step after the checks that can fail, and it comes before any
        // output is written.
        return report_out_of_memory();
    }
    trajectory::segment_needs(motion,
                              limits_of(velocity_limits, acceleration_limits, jerk_limits, dof),
                              found.value().span());
    for (std::size_t i = 0; i < motion.segment_count(); ++i) {
        const trajectory::SegmentNeed& need = found.value()[i];
        // The three outputs are independent: a host may take the needs and pass null for the
        // joints and quantities.
        if (needs != nullptr) {
            needs[i] = need.need;
        }
        if (joints != nullptr) {
            joints[i] = static_cast<int32_t>(need.joint);
        }
        if (quantities != nullptr) {
            quantities[i] = static_cast<int32_t>(need.quantity);
        }
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_velocity_turns(const VeltraneTrajectory* trajectory, double* times) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    const Motion& motion = trajectory->motion;
    const std::size_t dof = motion.dof();
    // A null output is no error here: the call then just checks the trajectory.
    if (times != nullptr) {
        for (std::size_t i = 0; i < motion.segment_count(); ++i) {
            for (std::size_t j = 0; j < dof; ++j) {
                // Laid out like the peaks, one row of dof values per segment.
                times[(i * dof) + j] = motion.velocity_turn(i, j);
            }
        }
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_position_range(const VeltraneTrajectory* trajectory, double* minima,
                                   double* maxima, int32_t* min_segments, int32_t* max_segments) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    const Motion& motion = trajectory->motion;
    for (std::size_t j = 0; j < motion.dof(); ++j) {
        // Segment 0 seeds both extremes, and it exists because a motion has at least two
        // waypoints. Seeding with zeros instead would be wrong for a joint that never passes
        // through zero.
        PositionSpan range = motion.position_span(0, j);
        std::size_t lowest_at = 0;
        std::size_t highest_at = 0;
        for (std::size_t i = 1; i < motion.segment_count(); ++i) {
            const PositionSpan span = motion.position_span(i, j);
            // The strict comparison keeps the earliest segment on a tie. With lowest positions
            // 0.2, -0.1 and -0.1 in segments 0, 1 and 2, the minimum is -0.1 and its segment is 1.
            // The maximum below works the same way.
            if (span.lowest < range.lowest) {
                range.lowest = span.lowest;
                lowest_at = i;
            }
            if (span.highest > range.highest) {
                range.highest = span.highest;
                highest_at = i;
            }
        }
        // Each output holds one value per joint, unlike the per-segment arrays of the peaks and
        // turns.
        if (minima != nullptr) {
            minima[j] = range.lowest;
        }
        if (maxima != nullptr) {
            maxima[j] = range.highest;
        }
        if (min_segments != nullptr) {
            min_segments[j] = static_cast<int32_t>(lowest_at);
        }
        if (max_segments != nullptr) {
            max_segments[j] = static_cast<int32_t>(highest_at);
        }
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_check_limits(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* joint_ratios,
    VeltraneLimitCheck* check) {
    core::clear_message();
    const int32_t status =
        check_measured(trajectory, velocity_limits, acceleration_limits, jerk_limits);
    if (status != ok) {
        return status;
    }
    const Motion& motion = trajectory->motion;
    const std::size_t dof = motion.dof();
    // The ratios go to a work row first, so that a failed measurement writes nothing.
    auto ratios = core::HeapArray<double>::create(3 * dof);
    // Running out of memory here also leaves `joint_ratios` and `check` as they were.
    if (!ratios) {
        return report_out_of_memory();
    }
    const auto report = trajectory::measure(
        motion, limits_of(velocity_limits, acceleration_limits, jerk_limits, dof),
        ratios.value().span());
    // An error means that measuring failed. Broken limits are not an error of this call: the
    // findings go into the report and the status is still OK.
    if (!report) {
        return core::report_error(report.error());
    }
    // Both outputs are optional. `joint_ratios` needs room for three values per joint, 18 for six
    // joints.
    if (joint_ratios != nullptr) {
        std::copy(ratios.value().data(), ratios.value().data() + 3 * dof, joint_ratios);
    }
    if (check != nullptr) {
        *check = trajectory::limit_check_record(report.value());
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_feasible_stretch(
    const VeltraneTrajectory* trajectory, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double period, double* factor) {
    core::clear_message();
    // Checked here rather than through `check_measured`, so that a null `factor` is reported
    // before any fault in the limits.
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    if (factor == nullptr) {
        return core::reject_argument(core::messages::NullFactorOutput);
    }
    const std::size_t dof = trajectory->motion.dof();
    const int32_t status =
        check_limit_arguments(velocity_limits, acceleration_limits, jerk_limits, dof);
    if (status != ok) {
        return status;
    }
    // Zero is allowed beside the finite positive periods; negative, infinite and NaN periods are
    // refused. `choice_of` applies the same rule to the options' period.
    if (!(period == 0.0 || is_finite_positive(period))) {
        return core::reject_argument(core::messages::StretchPeriodInvalid);
    }
    const auto found = trajectory::feasible_stretch(
        trajectory->motion, limits_of(velocity_limits, acceleration_limits, jerk_limits, dof),
        period);
    // `*factor` is written after this test, so a failed search leaves the host's value alone.
    if (!found) {
        return core::report_error(found.error());
    }
    *factor = found.value();
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_stretch(
    const VeltraneTrajectory* trajectory, double factor, VeltraneTrajectory** stretched) {
    core::clear_message();
    // The output is checked and set to null before the source trajectory is looked at, so a null
    // source also leaves null in `*stretched`.
    if (stretched == nullptr) {
        return core::reject_argument(core::messages::NullStretchedOutput);
    }
    *stretched = nullptr;
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    if (!is_finite_positive(factor)) {
        return core::reject_argument(core::messages::FactorNotPositive);
    }
    // Makes a new motion and leaves the source unchanged. The host then holds two records and
    // frees each separately.
    auto motion = trajectory->motion.stretched(factor);
    if (!motion) {
        return core::report_error(motion.error());
    }
    return hand_over(std::move(motion.value()), stretched) ? ok : report_out_of_memory();
}

// Checks a path's arguments as veltrane_trajectory_retime and veltrane_trajectory_lower_bound
// take them.
std::int32_t check_path_arguments(const double* waypoints, int32_t waypoint_count, int32_t dof,
                                  const double* velocity, const double* acceleration,
                                  const double* jerk) noexcept {
    // Looks at the pointer, not at the waypoint values. The lower bound and simplify calls test
    // those for finiteness themselves.
    if (waypoints == nullptr) {
        return core::reject_argument(core::messages::NullWaypoints);
    }
    // Has to pass before `dof` is cast to `size_t` for reading the limits. It also lets the
    // callers cast both counts without another check.
    if (waypoint_count < 2 || dof < 1) {
        return core::reject_argument(core::messages::TrajectoryCounts);
    }
    return check_limit_arguments(velocity, acceleration, jerk, static_cast<std::size_t>(dof));
}

// The size of the first version of VeltraneTimingOptions: the fields VeltraneRetimeOptions holds.
constexpr std::uint32_t first_timing_options_size = 32;

// Which long call reads a VeltraneTimingOptions.
enum class LongCall : std::uint8_t { Retime, Simplify, LowerBound, Batch };

// A VeltraneTimingOptions, checked: the retime's settings and the tolerance as given.
struct TimingChoice {
    trajectory::RetimeSettings settings;
    // Still the host's own pointer, neither checked nor spread; `tolerances_of` does both. The
    // spans in `settings` refer to host arrays as well, so a choice must not be kept after the
    // call.
    const double* tolerance = nullptr;
    int32_t tolerance_count = 0;
    bool exact_rows = false;
};

// Reads the first options->size bytes of the record (NULL: the defaults); the fields that size does
// not reach keep their defaults.
std::int32_t choice_of(const VeltraneTimingOptions* options, LongCall call, int32_t waypoint_count,
                       int32_t dof, TimingChoice& choice) noexcept {
    // Zeroed first, so the default of each field is zero or null, and fields behind the host's
    // `size` keep that value.
    VeltraneTimingOptions chosen{};
    if (options != nullptr) {
        // `size` is read on its own before the rest, since until it is checked nothing says how
        // much memory the host's record has.
        const std::uint32_t size = options->size;
        // Accepts 32, 40 and so on up to 112. A size of 40 adds `tolerance` and nothing behind it;
        // 36 would cut that pointer in half and is refused. A larger record than this library
        // knows is refused too, rather than having its extra fields silently ignored.
        if (size < first_timing_options_size || size > sizeof(VeltraneTimingOptions) ||
            size % 8 != 0) {
            // This library words a rejected argument as any failure: behind its prefix.
            return core::report_error(core::PlanError(core::messages::OptionsSize,
                                                      std::size_t{first_timing_options_size},
                                                      sizeof(VeltraneTimingOptions)));
        }
        // Copies no further than the host's record reaches. The checks below work on this copy,
        // not on the host's memory.
        std::memcpy(&chosen, options, size);
    }
    // Refusing nonzero values keeps these fields free for a later meaning. A record too short to
    // reach them passes, because the copy holds zeros there.
    if (chosen.reserved[0] != 0 || chosen.reserved[1] != 0) {
        return core::reject_argument(core::messages::ReservedNotZero);
    }
    // The flag is an integer, and values other than 0 and 1 are refused instead of being read as
    // true.
    if (chosen.rest_to_rest != 0 && chosen.rest_to_rest != 1) {
        return core::reject_argument(core::messages::RestToRestFlag);
    }
    if (!(chosen.period == 0.0 || is_finite_positive(chosen.period))) {
        return core::reject_argument(core::messages::StretchPeriodInvalid);
    }
    // Zero, the default, and budgets from 2 upwards pass; negative ones and exactly 1 do not.
    if (chosen.evaluation_budget < 0 || chosen.evaluation_budget == 1) {
        return core::reject_argument(core::messages::BudgetInvalid);
    }
    // Pointer and count must agree: null goes with 0, an array with one knot per waypoint. For
    // five waypoints, null with 5 and an array with 4 both fail. The knot values are not examined
    // here.
    if (chosen.initial_knots == nullptr ? chosen.initial_knot_count != 0
                                        : chosen.initial_knot_count != waypoint_count) {
        return core::reject_argument(core::messages::InitialKnotCountMismatch);
    }
    if (chosen.exact_rows != 0 && chosen.exact_rows != 1) {
        return core::reject_argument(core::messages::ExactRowsFlag);
    }
    // A retime keeps every waypoint and has no use for a tolerance, so a count without a pointer
    // is refused as well. The lower bound and simplify calls hand both fields to `tolerances_of`.
    if (call == LongCall::Retime && (chosen.tolerance != nullptr || chosen.tolerance_count != 0)) {
        return core::reject_argument(core::messages::ToleranceNotTaken);
    }
    // A batch plans from rest to rest: it takes no states.
    if (call == LongCall::Batch &&
        (chosen.start_velocity != nullptr || chosen.start_acceleration != nullptr ||
         chosen.end_velocity != nullptr || chosen.end_acceleration != nullptr)) {
        return core::reject_argument(core::messages::StatesNotTaken);
    }
    const auto joints = static_cast<std::size_t>(dof);
    // An acceleration, even 0, is a state of its own (an extra waypoint buys it).
    const auto given_of = [joints](const double* given) {
        // Differs from `velocities_of` on purpose: for two joints, accelerations {0, 0} stay a
        // span of two, while velocities {0, 0} become the empty span.
        return given == nullptr ? std::span<const double>()
                                : std::span<const double>(given, joints);
    };
    // `choice` is filled after all checks have passed, so a refused record leaves it at its
    // defaults.
    choice.settings = trajectory::RetimeSettings{
        .rest_to_rest = chosen.rest_to_rest == 1,
        .period = chosen.period,
        .initial_knots = chosen.initial_knots == nullptr
                             ? std::span<const double>()
                             : std::span<const double>(chosen.initial_knots,
                                                       static_cast<std::size_t>(waypoint_count)),
        .evaluation_budget = chosen.evaluation_budget,
        .progress = {.function = chosen.progress, .user_data = chosen.progress_user_data},
        .ends = {.start = velocities_of(chosen.start_velocity, joints),
                 .end = velocities_of(chosen.end_velocity, joints)},
        .accelerations = {.start = given_of(chosen.start_acceleration),
                          .end = given_of(chosen.end_acceleration)},
    };
    choice.tolerance = chosen.tolerance;
    choice.tolerance_count = chosen.tolerance_count;
    choice.exact_rows = chosen.exact_rows == 1;
    return ok;
}

// The older options record as the first fields of the new one (NULL: the defaults).
VeltraneTimingOptions timing_options_of(const VeltraneRetimeOptions* options) noexcept {
    VeltraneTimingOptions record{};
    // The full size makes `choice_of` read the whole record. `veltrane_trajectory_simplify_retime`
    // adds a tolerance afterwards, which a size of 32 would cut off.
    record.size = sizeof(record);
    if (options != nullptr) {
        // Copied by name because the two layouts differ: `rest_to_rest` moves from offset 0 to 4
        // and `evaluation_budget` from 4 to 28.
        record.rest_to_rest = options->rest_to_rest;
        record.period = options->period;
        record.initial_knots = options->initial_knots;
        record.initial_knot_count = options->initial_knot_count;
        record.evaluation_budget = options->evaluation_budget;
        // Carried over so that a nonzero reserved field in the older record is still refused by
        // `choice_of`.
        record.reserved[0] = options->reserved;
    }
    return record;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_retime_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, VeltraneTrajectory** out) {
    core::clear_message();
    if (out == nullptr) {
        return core::reject_argument(core::messages::NullTrajectoryOutput);
    }
    *out = nullptr;
    // The path comes before the options, since `choice_of` compares the knot count with
    // `waypoint_count` and sizes the end states by `dof`.
    int32_t status = check_path_arguments(waypoints, waypoint_count, dof, velocity_limits,
                                          acceleration_limits, jerk_limits);
    if (status != ok) {
        return status;
    }
    TimingChoice choice;
    status = choice_of(options, LongCall::Retime, waypoint_count, dof, choice);
    if (status != ok) {
        return status;
    }
    const auto count = static_cast<std::size_t>(waypoint_count);
    const auto joints = static_cast<std::size_t>(dof);
    // All spans passed here refer to the host's arrays, which must stay valid and unchanged until
    // the call returns.
    auto motion = trajectory::retime(
        std::span<const double>(waypoints, count * joints), joints,
        limits_of(velocity_limits, acceleration_limits, jerk_limits, joints), choice.settings);
    if (!motion) {
        return core::report_error(motion.error());
    }
    return hand_over(std::move(motion.value()), out) ? ok : report_out_of_memory();
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_retime(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneRetimeOptions* options, VeltraneTrajectory** out) {
    // The converted record lives on this call's stack, which is long enough because the inner call
    // does not return before planning is done. Clearing the message and checking happen there too.
    const VeltraneTimingOptions record = timing_options_of(options);
    return veltrane_trajectory_retime_ex(waypoints, waypoint_count, dof, velocity_limits,
                                         acceleration_limits, jerk_limits, &record, out);
}

// A tolerance as the C boundary takes it (one for all joints or one per joint), spread
// to one per joint into `tolerances`.
std::int32_t tolerances_of(const double* tolerance, int32_t tolerance_count, int32_t dof,
                           core::HeapArray<double>& tolerances) noexcept {
    if (tolerance == nullptr) {
        return core::reject_argument(core::messages::NullTolerance);
    }
    // For a single joint the two accepted counts are the same. For six joints, 1 and 6 pass and 3
    // is refused.
    if (tolerance_count != 1 && tolerance_count != dof) {
        return core::reject_argument(core::messages::ToleranceCount);
    }
    const auto joints = static_cast<std::size_t>(dof);
    auto created = core::HeapArray<double>::create(joints);
    if (!created) {
        return report_out_of_memory();
    }
    for (std::size_t j = 0; j < joints; ++j) {
        // With three joints, a count of 1 and {0.01} gives 0.01 three times; a count of 3 takes
        // the entries one by one.
        const double value = tolerance[tolerance_count == 1 ? 0 : j];
        if (!is_finite_positive(value)) {
            return core::reject_argument(core::messages::ToleranceNotPositive);
        }
        created.value()[j] = value;
    }
    // Assigned after the last value has passed, so the caller's array is not left half filled.
    tolerances = std::move(created.value());
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_lower_bound_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, double* bound) {
    core::clear_message();
    if (bound == nullptr) {
        return core::reject_argument(core::messages::NullBoundOutput);
    }
    int32_t status = check_path_arguments(waypoints, waypoint_count, dof, velocity_limits,
                                          acceleration_limits, jerk_limits);
    if (status != ok) {
        return status;
    }
    TimingChoice choice;
    status = choice_of(options, LongCall::LowerBound, waypoint_count, dof, choice);
    if (status != ok) {
        return status;
    }
    const auto joints = static_cast<std::size_t>(dof);
    const std::span<const double> path(waypoints,
                                       static_cast<std::size_t>(waypoint_count) * joints);
    // Tested here, after the counts have been checked, so that the core gets finite positions
    // alone.
    if (!std::all_of(path.begin(), path.end(), [](double value) { return std::isfinite(value); })) {
        return core::reject_argument(core::messages::WaypointsNotFinite);
    }
    core::HeapArray<double> tolerances;
    // The tolerance is optional for the bound: null with count 0 leaves the array empty. Null with
    // a nonzero count still enters and is refused by `tolerances_of`.
    if (choice.tolerance != nullptr || choice.tolerance_count != 0) {
        status = tolerances_of(choice.tolerance, choice.tolerance_count, dof, tolerances);
        if (status != ok) {
            return status;
        }
    }
    // From the options the bound uses the end velocities, the end accelerations and the tolerance.
    // The period, budget, initial knots and progress function are checked but not passed on.
    const auto found = trajectory::lower_bound(
        path, joints, limits_of(velocity_limits, acceleration_limits, jerk_limits, joints),
        choice.settings.ends, choice.settings.accelerations, tolerances.span());
    if (!found) {
        return core::report_error(found.error());
    }
    *bound = found.value();
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_lower_bound(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, double* bound) {
    // Null options mean the defaults: both ends at rest and no tolerance.
    return veltrane_trajectory_lower_bound_ex(waypoints, waypoint_count, dof, velocity_limits,
                                              acceleration_limits, jerk_limits, nullptr, bound);
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_plan_batch_ex(
    const VeltranePlanner* planner, const VeltraneBatchPaths* paths, const IcspOptions* options,
    const VeltraneTimingOptions* timing_options, const VeltraneBatchResults* results) {
    core::clear_message();
    TimingChoice choice;
    // Only the progress function is the batch's; the rest of the record is checked as for the
    // lower bound.
    const int32_t status = choice_of(timing_options, LongCall::Batch, 0, 0, choice);
    if (status != ok) {
        return status;
    }
    // The planner, paths, options and results go on as they came, and the status `plan_batch`
    // returns is the host's answer.
    return trajectory::plan_batch(planner, paths, options, results, choice.settings.progress);
}

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_waypoints(const VeltraneTrajectory* trajectory, double* waypoints) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectory);
    }
    if (waypoints == nullptr) {
        return core::reject_argument(core::messages::NullWaypointsOutput);
    }
    // Writes waypoint count times dof values and takes no capacity. The count to size by is this
    // trajectory's own, not that of the path the host passed in.
    const auto own = trajectory->motion.waypoints();
    std::copy(own.begin(), own.end(), waypoints);
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_simplify_retime_ex(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits,
    const VeltraneTimingOptions* options, VeltraneTrajectory** trajectory, int32_t* kept_rows,
    int32_t* kept_count, double* max_deviation) {
    core::clear_message();
    if (trajectory == nullptr) {
        return core::reject_argument(core::messages::NullTrajectoryOutput);
    }
    *trajectory = nullptr;
    // Same order as in the retime: path, then options, then tolerance, each needing the counts
    // checked before it.
    int32_t status = check_path_arguments(waypoints, waypoint_count, dof, velocity_limits,
                                          acceleration_limits, jerk_limits);
    if (status != ok) {
        return status;
    }
    TimingChoice choice;
    status = choice_of(options, LongCall::Simplify, waypoint_count, dof, choice);
    if (status != ok) {
        return status;
    }
    core::HeapArray<double> tolerances;
    // Unlike the lower bound, this call requires a tolerance: null is refused, and so are null
    // options, whose default tolerance is null.
    status = tolerances_of(choice.tolerance, choice.tolerance_count, dof, tolerances);
    if (status != ok) {
        return status;
    }
    const auto count = static_cast<std::size_t>(waypoint_count);
    const auto joints = static_cast<std::size_t>(dof);
    // The kept rows' knots are a subset of these, so they are checked here, all of them.
    const auto knots = choice.settings.initial_knots;
    // Knots must increase strictly: {0, 1, 1} fails at the third entry. Without initial knots the
    // span is empty and the loop does not run.
    for (std::size_t k = 0; k < knots.size(); ++k) {
        if (!std::isfinite(knots[k]) || (k > 0 && !(knots[k - 1] < knots[k]))) {
            return core::reject_argument(core::messages::InitialKnotsArgumentNotIncreasing);
        }
    }
    const std::span<const double> given(waypoints, count * joints);
    if (!std::all_of(given.begin(), given.end(),
                     [](double value) { return std::isfinite(value); })) {
        return core::reject_argument(core::messages::WaypointsNotFinite);
    }
    // Bundles the limits and the retime settings, so that `simplify` can time a reduced path
    // without knowing about either.
    const trajectory::RetimedTiming step(
        limits_of(velocity_limits, acceleration_limits, jerk_limits, joints), choice.settings);
    // `times` gets the same initial knots that `settings` carries, and is empty when the host gave
    // none.
    auto simplified = trajectory::simplify(
        given, joints, tolerances.span(),
        {.exact_rows = choice.exact_rows, .times = choice.settings.initial_knots}, step,
        choice.settings.progress);
    if (!simplified) {
        return core::report_error(simplified.error());
    }
    auto& found = simplified.value();
    // The last step that can fail, so it comes before the other outputs are written: on failure
    // `kept_rows`, `kept_count` and `max_deviation` keep their old contents. Just the motion is
    // moved out of `found`; its rows and deviation are still read below.
    if (!hand_over(std::move(found.timing.motion), trajectory)) {
        return report_out_of_memory();
    }
    // The number kept is not known before the call, so the host's array needs room for
    // `waypoint_count` entries. `kept_count` tells how many were written.
    if (kept_rows != nullptr) {
        for (std::size_t k = 0; k < found.rows.size(); ++k) {
            kept_rows[k] = static_cast<int32_t>(found.rows[k]);
        }
    }
    if (kept_count != nullptr) {
        *kept_count = static_cast<int32_t>(found.rows.size());
    }
    if (max_deviation != nullptr) {
        *max_deviation = found.max_deviation;
    }
    return ok;
}

extern "C" VELTRANE_TRAJECTORY_API int32_t veltrane_trajectory_simplify_retime(
    const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity_limits,
    const double* acceleration_limits, const double* jerk_limits, const double* tolerance,
    int32_t tolerance_count, const VeltraneRetimeOptions* options, VeltraneTrajectory** trajectory,
    int32_t* kept_rows, int32_t* kept_count, double* max_deviation) {
    VeltraneTimingOptions record = timing_options_of(options);
    // The older options record has no tolerance, so the two arguments are put into the converted
    // record, where `choice_of` picks them up as if the host had filled them in.
    record.tolerance = tolerance;
    record.tolerance_count = tolerance_count;
    return veltrane_trajectory_simplify_retime_ex(waypoints, waypoint_count, dof, velocity_limits,
                                                  acceleration_limits, jerk_limits, &record,
                                                  trajectory, kept_rows, kept_count, max_deviation);
}

// Every status-1 message of this library says "invalid input" first, whether the C boundary or the
// core refused the argument, and a double reads in its shortest round-trip form: a period of
// 5e-324 is "5e-324", not 330 digits.
veltrane::core::Wording veltrane::core::library_wording() noexcept {
    return {.prefix_rejected_arguments = true, .numbers = NumberStyle::RoundTrip};
}

// The trajectory library has nothing to prepare when it is loaded.
void veltrane::platform::prepare_library() noexcept {}
