// Fuzzer for the trajectory library: arbitrary bytes become one trajectory and a run of calls on
// it (sampling at one time and at many, a grid, peaks, a limit check, the least feasible stretch
// with and without a period, and a stretch by an arbitrary factor), each held to the C contract:
// statuses, out-parameters written exactly on success, the message empty exactly on success and
// otherwise behind its status's prefix with its numbers in their shortest round-trip form, rest
// outside the knots, the same bits from one time and from many, and a feasible stretch that keeps
// the limits. The same waypoints and limits are also retimed and bounded: a retimed trajectory
// keeps the limits, passes the given waypoints bit for bit, is no shorter than the lower bound and
// comes out the same twice. A batch of the path, planned by a stand-in planner that hands out the
// drawn knots, must give the row that creating and checking the trajectory give. All of it runs
// on each vector path of the library in turn (trajectory_paths.hpp), and every status, message
// and value handed back must be the same bits on each. Any breach aborts, which libFuzzer reports
// as a crash.
//
// Input layout (see fuzz_support.hpp for the doubles):
//   flags           one byte: bit 0 passes the knots as drawn (else as running sums of drawn
//                   durations), bit 1 passes a knot count one short, bit 2 NULL waypoints, bit 3
//                   NULL knots, bit 4 NULL limits
//   waypoint_count  one byte, -2 to 49
//   dof             one byte, -1 to 8
//   knots           waypoint_count doubles (knots, or durations after a first knot)
//   waypoints       waypoint_count × dof doubles
//   limits          dof velocity, acceleration and jerk limits (doubles)
//   time, period, rounding period, factor     one double each
//   times           one byte (0 to 15) for their number, then the doubles
//   retime          one byte: bit 0 rest to rest, bit 1 the knots as the initial timing, bit 2
//                   NULL options, bit 3 a rest_to_rest of 2; bits 4-7 the evaluation budget (0 to
//                   15, 0 the default); the rounding period is the retime's period
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "support/problem.hpp"
#include "support/trajectory_messages.hpp"
#include "trajectory_paths.hpp"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace {

using namespace veltrane_fuzzing;

// Caps how many grid times are allocated and walked, at 16384. A tiny period over a long span can
// ask for a far larger grid, so above the cap only the reported size is checked.
constexpr std::size_t kMaxGrid = 1 << 14;

// What the calls of the current run saw.
Transcript* transcript = nullptr;

// Bits of the first input byte. They are independent, so several kinds of bad argument can meet in
// one call, and the validity checks must reject when even one of them is set.
enum : unsigned {
    kRawKnots = 1u << 0,
    kShortKnotCount = 1u << 1,
    kNullWaypoints = 1u << 2,
    kNullKnots = 1u << 3,
    kNullLimits = 1u << 4,
};

// The drawn path with its limits, its knots and what the calls on it take.
struct Input : veltrane::test_support::Problem {
    unsigned flags = 0;
    std::vector<double> knots, times;
    double time = 0.0, period = 0.0, rounding_period = 0.0, factor = 0.0;
    unsigned retime = 0;
};

// Consumes the bytes strictly in sequence, so a read added in the middle shifts the meaning of
// every later byte and changes what a saved input reproduces. The flag byte comes first because it
// decides how the knots are built.
Input decode(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Input input;
    input.flags = in.byte();
    // The modulo keeps the count small and the offset brings in negative ones: byte 0 gives -2,
    // byte 2 gives 0, byte 51 gives 49, and byte 52 wraps to -2 again.
    input.waypoint_count = static_cast<std::int32_t>(in.byte() % 52) - 2;
    input.dof = static_cast<std::int32_t>(in.byte() % 10) - 1;
    // Negative values are clamped before the conversion to an unsigned size. Without that, -2
    // would become an enormous loop bound.
    const auto n = static_cast<std::size_t>(input.waypoint_count > 0 ? input.waypoint_count : 0);
    const auto dof = static_cast<std::size_t>(input.dof > 0 ? input.dof : 0);
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double drawn = in.real();
        if ((input.flags & kRawKnots) != 0 || i == 0) {
            running = drawn;
        } else {
            // The absolute value and the added 1/64 make the knots normally increase: draws 2, -3,
            // 0 give 2, 5.015625, 5.03125. It is no guarantee, since a NaN carries through all
            // later sums and a very large running value absorbs the small step, so the entry point
            // tests the finished knots again.
            running = running + std::fabs(drawn) + 0.015625;
        }
        input.knots.push_back(running);
    }
    for (std::size_t k = 0; k < n * dof; ++k) {
        input.waypoints.push_back(in.real());
    }
    for (std::vector<double>* limits : {&input.velocity, &input.acceleration, &input.jerk}) {
        for (std::size_t j = 0; j < dof; ++j) {
            limits->push_back(in.real());
        }
    }
    input.time = in.real();
    input.period = in.real();
    input.rounding_period = in.real();
    input.factor = in.real();
    const std::size_t time_count = in.byte() % 16;
    for (std::size_t k = 0; k < time_count; ++k) {
        input.times.push_back(in.real());
    }
    input.retime = in.byte();
    return input;
}

// The message after a call, held to the status: empty exactly on success, else behind the
// status's prefix with its numbers in their shortest round-trip form.
void check_message(std::int32_t status, const char* call) {
    const std::string_view message = veltrane_trajectory_last_error_message();
    transcript->note(call, status);
    transcript->note(call, message);
    require(status >= 0 && status <= 2, call, "status " + std::to_string(status));
    require((status == 0) == message.empty(), call, "message \"" + std::string(message) + "\"");
    if (status != 0) {
        require(trajectory_messages::message_fault(status, message).empty(), call,
                trajectory_messages::message_fault(status, message));
    }
}

// False for NaN, both infinities, both zeros and negative values. It serves limits, periods and
// factors alike; callers that allow a period of zero test for it separately.
bool finite_positive(double value) {
    return std::isfinite(value) && value > 0.0;
}

// Empty limit vectors pass the loop, so this says nothing about dof; callers have established dof
// >= 1 before relying on the answer. The NULL flag makes the limits invalid even when the drawn
// numbers are good.
bool limits_valid(const Input& input) {
    for (const std::vector<double>* limits : {&input.velocity, &input.acceleration, &input.jerk}) {
        for (const double limit : *limits) {
            if (!finite_positive(limit)) {
                return false;
            }
        }
    }
    return (input.flags & kNullLimits) == 0;
}

// Stricter than comparing values: 0.0 and -0.0 count as different, while a NaN equals another with
// the same bits. Vectors of different length are never the same.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (bits_of(a[k]) != bits_of(b[k])) {
            return false;
        }
    }
    return true;
}

// Output buffers for one or more samples, filled with -7.0 so that an untouched entry can be told
// from a written one. For several samples the size is the number of times multiplied by dof.
struct State {
    std::vector<double> p, v, a, j;
    explicit State(std::size_t size) : p(size, -7.0), v(size, -7.0), a(size, -7.0), j(size, -7.0) {}
};

void check_sampling(const VeltraneTrajectory* t, const Input& input) {
    const auto dof = static_cast<std::size_t>(input.dof);
    const double first = input.knots.front();
    const double last = input.knots.back();
    State one(dof);
    const std::int32_t status = veltrane_trajectory_sample(
        t, input.time, one.p.data(), one.v.data(), one.a.data(), one.j.data());
    check_message(status, "sample");
    for (const std::vector<double>* values : {&one.p, &one.v, &one.a, &one.j}) {
        transcript->note("sample", *values);
    }
    require((status == 0) == !std::isnan(input.time), "sample status follows the time");
    if (status != 0) {
        require(one.p[0] == -7.0, "sample wrote on failure");
    } else if (input.time < first || input.time > last) {
        const std::size_t row = input.time < first ? 0 : input.knots.size() - 1;
        for (std::size_t j = 0; j < dof; ++j) {
            require(bits_of(one.p[j]) == bits_of(input.waypoints[row * dof + j]) &&
                        one.v[j] == 0.0 && one.a[j] == 0.0 && one.j[j] == 0.0,
                    "rest outside the knots");
        }
    }

    // Many times at once give the bits of one time after another.
    const auto count = static_cast<std::int32_t>(input.times.size());
    State many(input.times.size() * dof);
    const std::int32_t many_status = veltrane_trajectory_sample_many(
        t, input.times.data(), count, many.p.data(), many.v.data(), many.a.data(), many.j.data());
    check_message(many_status, "sample_many");
    bool any_nan = false;
    for (const double time : input.times) {
        any_nan = any_nan || std::isnan(time);
    }
    require((many_status == 0) == !any_nan, "sample_many status follows the times");
    if (many_status == 0) {
        for (std::size_t k = 0; k < input.times.size(); ++k) {
            State single(dof);
            require(veltrane_trajectory_sample(t, input.times[k], single.p.data(), single.v.data(),
                                               single.a.data(), single.j.data()) == 0,
                    "sample of a time sample_many took");
            const auto from = static_cast<std::ptrdiff_t>(k * dof);
            const auto to = from + static_cast<std::ptrdiff_t>(dof);
            require(same_bits(std::vector<double>(many.p.begin() + from, many.p.begin() + to),
                              single.p) &&
                        same_bits(std::vector<double>(many.j.begin() + from, many.j.begin() + to),
                                  single.j),
                    "sample_many differs from sample");
        }
    }

    int32_t grid = -1;
    const std::int32_t grid_status = veltrane_trajectory_grid_size(t, input.period, &grid);
    check_message(grid_status, "grid_size");
    require(grid_status == 0 || grid_status == 1, "grid_size status");
    if (!finite_positive(input.period)) {
        require(grid_status == 1, "a bad period is rejected");
    }
    if (grid_status != 0) {
        require(grid == -1, "grid_size wrote on failure");
        return;
    }
    require(grid >= 2, "a grid has both ends");
    if (static_cast<std::size_t>(grid) > kMaxGrid) {
        return;
    }
    std::vector<double> times(static_cast<std::size_t>(grid));
    require(veltrane_trajectory_sample_grid(t, input.period, grid, times.data(), nullptr, nullptr,
                                            nullptr, nullptr) == 0,
            "sample_grid with its own size");
    require(bits_of(times.front()) == bits_of(first) && bits_of(times.back()) == bits_of(last),
            "the grid runs from the first to the last knot");
    for (std::size_t k = 1; k < times.size(); ++k) {
        require(times[k - 1] <= times[k], "grid times ascend");
    }
    require(times[times.size() - 2] < last, "only the last grid time reaches the last knot");
}

void check_limits_and_stretch(const VeltraneTrajectory* t, const Input& input) {
    const auto dof = static_cast<std::size_t>(input.dof);
    const bool valid = limits_valid(input);
    const double* const v = (input.flags & kNullLimits) != 0 ? nullptr : input.velocity.data();
    std::vector<double> ratios(3 * dof, -7.0);
    VeltraneLimitCheck check{-7.0, -7, -7, -7, -7};
    const std::int32_t status = veltrane_trajectory_check_limits(
        t, v, input.acceleration.data(), input.jerk.data(), ratios.data(), &check);
    check_message(status, "check_limits");
    require(valid || status == 1, "bad limits are rejected");
    if (status != 0) {
        require(check.worst_joint == -7 && ratios[0] == -7.0, "check_limits wrote on failure");
    } else {
        transcript->note("ratios", ratios);
        transcript->note("worst ratio", check.worst_ratio);
        transcript->note("worst joint", check.worst_joint);
        transcript->note("worst segment", check.worst_segment);
        transcript->note("worst quantity", check.worst_quantity);
        bool all_within = true;
        bool worst_found = false;
        for (std::size_t k = 0; k < ratios.size(); ++k) {
            require(ratios[k] >= 0.0, "ratios are not negative");
            all_within = all_within && ratios[k] <= 1.0;
            worst_found = worst_found || ratios[k] >= check.worst_ratio;
        }
        require(check.within_limits == (all_within ? 1 : 0), "within_limits follows the ratios");
        require(worst_found, "the worst ratio is bounded by a joint's ratio");
        require(check.worst_joint >= 0 && check.worst_joint < input.dof &&
                    check.worst_segment >= 0 && check.worst_segment < input.waypoint_count - 1 &&
                    check.worst_quantity >= 0 && check.worst_quantity <= 2,
                "the worst peak is one of the trajectory's");
    }

    for (const double period : {0.0, input.rounding_period}) {
        double factor = -7.0;
        const std::int32_t found = veltrane_trajectory_feasible_stretch(
            t, v, input.acceleration.data(), input.jerk.data(), period, &factor);
        check_message(found, "feasible_stretch");
        if (!valid || !(period == 0.0 || finite_positive(period))) {
            require(found == 1, "bad limits or period are rejected");
        }
        if (found != 0) {
            require(factor == -7.0, "feasible_stretch wrote on failure");
            continue;
        }
        transcript->note("feasible factor", factor);
        require(finite_positive(factor), "a feasible factor is finite and positive");
        VeltraneTrajectory* stretched = nullptr;
        require(veltrane_trajectory_stretch(t, factor, &stretched) == 0,
                "the feasible factor stretches");
        VeltraneLimitCheck after{};
        require(veltrane_trajectory_check_limits(stretched, v, input.acceleration.data(),
                                                 input.jerk.data(), nullptr, &after) == 0 &&
                    after.within_limits == 1,
                "the feasible stretch keeps every limit");
        veltrane_trajectory_free(stretched);
        double again = -7.0;
        require(veltrane_trajectory_feasible_stretch(t, v, input.acceleration.data(),
                                                     input.jerk.data(), period, &again) == 0 &&
                    bits_of(again) == bits_of(factor),
                "the same call gives the same factor");
    }

    VeltraneTrajectory* stretched =
        t == nullptr ? nullptr : reinterpret_cast<VeltraneTrajectory*>(&check);
    const std::int32_t stretch_status = veltrane_trajectory_stretch(t, input.factor, &stretched);
    check_message(stretch_status, "stretch");
    require((stretched != nullptr) == (stretch_status == 0), "stretch out-pointer");
    if (!finite_positive(input.factor)) {
        require(stretch_status == 1, "a bad factor is rejected");
    }
    if (stretch_status == 0) {
        std::vector<double> knots(input.knots.size());
        require(veltrane_trajectory_time_knots(stretched, knots.data()) == 0, "stretched knots");
        double running = input.knots[0];
        require(bits_of(knots[0]) == bits_of(running), "the first knot stays");
        for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
            running = running + ((input.knots[i + 1] - input.knots[i]) * input.factor);
            require(bits_of(knots[i + 1]) == bits_of(running), "stretched knots are running sums");
        }
        veltrane_trajectory_free(stretched);
    }
}

// Bits of the separate retime byte, whose upper four bits hold the budget. kRestToRest must stay
// at bit 0, because the masked value is passed on directly as 0 or 1.
enum : unsigned {
    kRestToRest = 1u << 0,
    kInitialKnots = 1u << 1,
    kNullOptions = 1u << 2,
    kBadRestToRest = 1u << 3,
};

// Whether the retime must accept the path: every argument present and in range, no two
// consecutive waypoints equal.
bool retime_arguments_valid(const Input& input, const double* waypoints,
                            const VeltraneRetimeOptions& options) {
    // These tests come first because the loops below index the vectors by row and joint. The
    // evaluation budget is not judged here; the caller adds that condition.
    if (waypoints == nullptr || input.waypoint_count < 2 || input.dof < 1 || !limits_valid(input)) {
        return false;
    }
    const auto dof = static_cast<std::size_t>(input.dof);
    for (const double value : input.waypoints) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    // Consecutive waypoints must differ, by steps that do not overflow.
    for (std::size_t i = 0; i + 1 < input.knots.size(); ++i) {
        // Two rows count as equal only if every joint's step is zero: (0, 1) to (0, 2) is
        // accepted, (1, 2) to (1, 2) is not. Finite values can still overflow in the difference,
        // as from -1e308 to 1e308, and one such joint is enough to reject the path.
        bool same = true;
        for (std::size_t j = 0; j < dof; ++j) {
            const double step = input.waypoints[(i + 1) * dof + j] - input.waypoints[i * dof + j];
            same = same && step == 0.0;
            if (!std::isfinite(step)) {
                return false;
            }
        }
        if (same) {
            return false;
        }
    }
    if (options.rest_to_rest > 1 || !(options.period == 0.0 || finite_positive(options.period))) {
        return false;
    }
    // Without initial knots the loop ends at once, so badly ordered knots in the input do not
    // matter. They count only when the options really pass them.
    for (std::size_t i = 0; options.initial_knots != nullptr && i < input.knots.size(); ++i) {
        if (!std::isfinite(input.knots[i]) ||
            (i > 0 && !(input.knots[i] - input.knots[i - 1] > 0.0))) {
            return false;
        }
    }
    return true;
}

std::vector<double> knots_of(const VeltraneTrajectory* t) {
    std::vector<double> knots(static_cast<std::size_t>(veltrane_trajectory_waypoint_count(t)));
    require(veltrane_trajectory_time_knots(t, knots.data()) == 0, "time knots");
    return knots;
}

void check_retime(const Input& input, const double* waypoints) {
    const double* const v = (input.flags & kNullLimits) != 0 ? nullptr : input.velocity.data();
    const bool with_knots = (input.retime & kInitialKnots) != 0 && !input.knots.empty();
    const VeltraneRetimeOptions options{
        (input.retime & kBadRestToRest) != 0 ? 2 : static_cast<int32_t>(input.retime & kRestToRest),
        static_cast<int32_t>(input.retime >> 4U),
        input.rounding_period,
        with_knots ? input.knots.data() : nullptr,
        with_knots ? input.waypoint_count : 0,
        0};
    const bool null_options = (input.retime & kNullOptions) != 0;
    const VeltraneRetimeOptions chosen = null_options ? VeltraneRetimeOptions{} : options;
    // A budget of 1 is rejected; the fuzzer's budgets are otherwise small.
    const bool valid =
        retime_arguments_valid(input, waypoints, chosen) && chosen.evaluation_budget != 1;

    double bound = -7.0;
    const std::int32_t bound_status =
        veltrane_trajectory_lower_bound(waypoints, input.waypoint_count, input.dof, v,
                                        input.acceleration.data(), input.jerk.data(), &bound);
    check_message(bound_status, "lower_bound");
    transcript->note("lower bound", bound);
    require((bound_status == 0) == (bound != -7.0), "lower_bound writes exactly on success");
    // Only positions far enough apart to overflow the bound's sums fail it (status 2).
    require(bound_status != 1 || !valid, "the bound of a path the retime accepts",
            veltrane_trajectory_last_error_message());

    VeltraneTrajectory* retimed = reinterpret_cast<VeltraneTrajectory*>(&bound);
    const std::int32_t status = veltrane_trajectory_retime(
        waypoints, input.waypoint_count, input.dof, v, input.acceleration.data(), input.jerk.data(),
        null_options ? nullptr : &options, &retimed);
    check_message(status, "retime");
    require((retimed != nullptr) == (status == 0), "retime out-pointer");
    // A period may still be too small for the duration, which only the stretch finds.
    require(valid ? status != 1 || chosen.period > 0.0 : status == 1,
            "retime accepts exactly the valid arguments", veltrane_trajectory_last_error_message());
    if (status != 0) {
        return;
    }
    VeltraneLimitCheck check{};
    require(veltrane_trajectory_check_limits(retimed, v, input.acceleration.data(),
                                             input.jerk.data(), nullptr, &check) == 0 &&
                check.within_limits == 1,
            "the retimed trajectory keeps every limit");
    require(bound_status != 0 || veltrane_trajectory_duration(retimed) >= bound,
            "the retimed trajectory is not shorter than the bound");
    transcript->note("retimed knots", knots_of(retimed));
    const std::int32_t extra = chosen.rest_to_rest == 1 ? 2 : 0;
    const auto dof = static_cast<std::size_t>(input.dof);
    require(veltrane_trajectory_waypoint_count(retimed) == input.waypoint_count + extra,
            "the retimed trajectory's waypoint count");
    std::vector<double> passed((static_cast<std::size_t>(input.waypoint_count + extra)) * dof);
    require(veltrane_trajectory_waypoints(retimed, passed.data()) == 0, "retimed waypoints");
    const auto last = static_cast<std::size_t>(input.waypoint_count) - 1;
    for (std::size_t i = 0; i <= last; ++i) {
        const std::size_t at = extra == 0 || i == 0 ? i : (i == last ? i + 2 : i + 1);
        for (std::size_t j = 0; j < dof; ++j) {
            require(bits_of(passed[at * dof + j]) == bits_of(input.waypoints[i * dof + j]),
                    "the retime passes the given waypoints");
        }
    }
    VeltraneTrajectory* again = nullptr;
    require(veltrane_trajectory_retime(waypoints, input.waypoint_count, input.dof, v,
                                       input.acceleration.data(), input.jerk.data(),
                                       null_options ? nullptr : &options, &again) == 0 &&
                bits_of(veltrane_trajectory_duration(again)) ==
                    bits_of(veltrane_trajectory_duration(retimed)),
            "the same retime gives the same bits");
    veltrane_trajectory_free(again);
    veltrane_trajectory_free(retimed);
}

// A planner that times any path of two or more waypoints at the drawn knots (the record's other
// arrays are zeros), so that the batch's own work is what is checked.
namespace stand_in {

const Input* current = nullptr;
std::vector<double> zeros;
IcspResult record{};

int32_t plan(const double*, int32_t waypoint_count, int32_t, const double*, const double*,
             const double*, const IcspOptions*, IcspResult** result) {
    if (waypoint_count < 2) {
        return VELTRANE_STATUS_INVALID_INPUT;
    }
    zeros.assign(current->knots.size(), 0.0);
    const auto count = static_cast<int32_t>(current->knots.size());
    record = IcspResult{const_cast<double*>(current->knots.data()),
                        count,
                        zeros.data(),
                        count - 1,
                        zeros.data(),
                        count - 1,
                        1,
                        0.0};
    *result = &record;
    return VELTRANE_STATUS_OK;
}
void release(IcspResult*) {}
const char* message() {
    return "stand-in";
}

}  // namespace stand_in

// The batch row of the path against what veltrane_trajectory_create and check_limits say of it.
void check_batch(const Input& input, const double* waypoints) {
    stand_in::current = &input;
    const VeltranePlanner planner{stand_in::plan, stand_in::release, stand_in::message};
    const std::int64_t offsets[] = {0, input.waypoint_count > 0 ? input.waypoint_count : 0};
    const double* const v = (input.flags & kNullLimits) != 0 ? nullptr : input.velocity.data();
    const VeltraneBatchPaths paths{waypoints,         offsets, 1,
                                   input.dof,         v,       input.acceleration.data(),
                                   input.jerk.data(), 0,       VELTRANE_BATCH_CHECK_LIMITS};
    std::int32_t status = -7;
    VeltraneLimitCheck check{-7.0, -7, -7, -7, -7};
    std::vector<char> message(64, 'x');
    std::int32_t length = -7;
    std::vector<double> knots(input.knots.size(), -7.0);
    VeltraneBatchResults results{};
    results.statuses = &status;
    results.time_knots = knots.data();
    results.checks = &check;
    results.messages = message.data();
    results.message_lengths = &length;
    results.message_stride = static_cast<std::int32_t>(message.size());
    const std::int32_t returned =
        veltrane_trajectory_plan_batch(&planner, &paths, nullptr, &results);
    check_message(returned, "plan_batch");
    const bool arguments_valid = waypoints != nullptr && input.dof >= 1 && v != nullptr;
    require((returned == 0) == arguments_valid, "plan_batch rejects exactly bad arguments");
    if (returned != 0) {
        require(status == -7 && message[0] == 'x', "a rejected batch writes nothing");
        return;
    }
    const void* const end = std::memchr(message.data(), '\0', message.size());
    require(length >= 0 && end != nullptr &&
                std::strlen(message.data()) <= static_cast<std::size_t>(length),
            "the message slot is terminated and holds at most the whole message");
    if (input.waypoint_count < 2) {
        require(status == 1 && std::string_view(message.data()) == "stand-in",
                "the planner's failure is the row's");
        return;
    }
    // The same motion made through the one-path calls.
    VeltraneTrajectory* t = nullptr;
    const std::int32_t created = veltrane_trajectory_create(
        waypoints, input.waypoint_count, input.dof, input.knots.data(), input.waypoint_count, &t);
    const std::string create_message = veltrane_trajectory_last_error_message();
    if (created != 0) {
        const std::string_view cut(message.data());
        require(status == created && create_message.compare(0, cut.size(), cut) == 0 &&
                    length == static_cast<std::int32_t>(create_message.size()),
                "a motion that cannot be fitted fails the row as create fails");
        require(check.within_limits == 0 && check.worst_joint == -1, "a failed row's check");
        return;
    }
    VeltraneLimitCheck expected{};
    const std::int32_t checked = veltrane_trajectory_check_limits(
        t, v, input.acceleration.data(), input.jerk.data(), nullptr, &expected);
    veltrane_trajectory_free(t);
    // A planner rejects limits that are not finite and positive before a check could see them.
    if (!limits_valid(input)) {
        return;
    }
    transcript->note("row", status);
    transcript->note("row's worst ratio", check.worst_ratio);
    require(status == checked, "the row's status is the check's");
    if (checked == 0) {
        require(same_bits(knots, input.knots), "the row holds the planner's knots");
        require(bits_of(check.worst_ratio) == bits_of(expected.worst_ratio) &&
                    check.worst_joint == expected.worst_joint &&
                    check.worst_segment == expected.worst_segment &&
                    check.worst_quantity == expected.worst_quantity &&
                    check.within_limits == expected.within_limits,
                "the row's check is check_limits'");
    }
}

// Every call on the input, on one vector path, each held to the contract.
void run_calls(const Input& input) {
    const double* const waypoints =
        (input.flags & kNullWaypoints) != 0 ? nullptr : input.waypoints.data();
    const double* const knots = (input.flags & kNullKnots) != 0 ? nullptr : input.knots.data();
    const std::int32_t knot_count =
        (input.flags & kShortKnotCount) != 0 ? input.waypoint_count - 1 : input.waypoint_count;

    check_batch(input, waypoints);

    int unwritten = 0;
    VeltraneTrajectory* trajectory = reinterpret_cast<VeltraneTrajectory*>(&unwritten);
    const std::int32_t status = veltrane_trajectory_create(
        waypoints, input.waypoint_count, input.dof, knots, knot_count, &trajectory);
    check_message(status, "create");
    require((trajectory != nullptr) == (status == 0), "create out-pointer");

    bool inputs_valid = waypoints != nullptr && knots != nullptr && input.waypoint_count >= 2 &&
                        input.dof >= 1 && knot_count == input.waypoint_count;
    for (std::size_t k = 0; inputs_valid && k < input.knots.size(); ++k) {
        inputs_valid =
            std::isfinite(input.knots[k]) && (k == 0 || input.knots[k] > input.knots[k - 1]);
    }
    for (std::size_t k = 0; inputs_valid && k < input.waypoints.size(); ++k) {
        inputs_valid = std::isfinite(input.waypoints[k]);
    }
    inputs_valid = inputs_valid && std::isfinite(input.knots.back() - input.knots.front());
    check_retime(input, waypoints);
    if (!inputs_valid) {
        require(status == 1, "invalid input is rejected with status 1");
    } else {
        require(status != 1, "valid input is accepted", veltrane_trajectory_last_error_message());
    }
    if (status != 0) {
        return;
    }

    require(veltrane_trajectory_dof(trajectory) == input.dof &&
                veltrane_trajectory_waypoint_count(trajectory) == input.waypoint_count &&
                bits_of(veltrane_trajectory_duration(trajectory)) ==
                    bits_of(input.knots.back() - input.knots.front()),
            "sizes of the trajectory");
    std::vector<double> own_knots(input.knots.size());
    require(veltrane_trajectory_time_knots(trajectory, own_knots.data()) == 0 &&
                same_bits(own_knots, input.knots),
            "the knots come back");

    check_sampling(trajectory, input);

    const auto peak_count =
        static_cast<std::size_t>(input.waypoint_count - 1) * static_cast<std::size_t>(input.dof);
    std::vector<double> pv(peak_count), pa(peak_count), pj(peak_count);
    require(veltrane_trajectory_segment_peaks(trajectory, pv.data(), pa.data(), pj.data()) == 0,
            "segment peaks");
    for (const std::vector<double>* peaks : {&pv, &pa, &pj}) {
        transcript->note("peaks", *peaks);
    }
    for (std::size_t k = 0; k < peak_count; ++k) {
        require(!(pv[k] < 0.0) && !(pa[k] < 0.0) && !(pj[k] < 0.0), "peaks are magnitudes");
    }

    check_limits_and_stretch(trajectory, input);
    veltrane_trajectory_free(trajectory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = decode(data, size);
    on_every_trajectory_path([&] {
        Transcript seen;
        transcript = &seen;
        run_calls(input);
        transcript = nullptr;
        return seen;
    });
    return 0;
}
