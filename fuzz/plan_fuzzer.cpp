// Fuzzer for veltrane_icsp_plan: arbitrary bytes become one planning call, with counts, pointers,
// option fields and doubles drawn to reach every check, and the call's visible behaviour is held
// to the C contract on every input, and then run through every lane path the processor has, each
// of which must give the same bits. Any breach aborts, which libFuzzer reports as a crash.
//
// Input layout (a byte reader that yields zeros once the input is used up):
//   flags           one byte, bit n passes argument n as NULL (result, waypoints, velocity,
//                   acceleration, jerk, options)
//   waypoint_count  one byte, see decode_count
//   dof             one byte, see decode_count
//   options         convergence_threshold (double), max_iterations (byte), enforce_final_scale
//                   (byte), final_scale_tolerance (double)
//   limits          dof velocity, then dof acceleration, then dof jerk limits (doubles)
//   waypoints       waypoint_count × dof positions (doubles)
// A double starts with a selector byte: an ordinary value on a 1/64 grid, a scaled value
// anywhere in the double range (subnormals, overflow), raw IEEE bits, or one of the specials.
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/call_status.hpp"
#include "core/messages.hpp"
#include "fuzz_support.hpp"
#include "support/problem.hpp"
#include "veltrane_native_planning.h"

#if defined(VELTRANE_FUZZ_LANE_PATHS)
#include "icsp/lane_dispatch.hpp"
#endif

namespace {

// Counts a call may carry when it passes every argument check and the planner reads its arrays.
constexpr std::int32_t kMaxWaypoints = 48;
constexpr std::int32_t kMaxDof = 8;

using namespace veltrane_fuzzing;
namespace messages = veltrane::core::messages;
using veltrane::core::Message;

// Small counts mostly, and now and then an extreme one.
std::int32_t decode_count(std::uint8_t code) {
    const auto value = static_cast<std::int8_t>(code);
    switch (value) {
        case 127:
            return INT32_MAX;
        case 126:
            return 1 << 20;
        case -128:
            return INT32_MIN;
        case -127:
            return -(1 << 20);
        default:
            return value;
    }
}

std::int32_t decode_max_iterations(std::uint8_t code) {
    const auto value = static_cast<std::int8_t>(code);
    return value == -128 ? INT32_MIN : value;  // at most 127 duration updates
}

std::int32_t decode_enforce(std::uint8_t code) {
    const std::int32_t values[] = {0, 1, -1, INT32_MIN, INT32_MAX, 2, 0x100};
    return values[code % (sizeof values / sizeof values[0])];
}

// The decoded call: a problem whose counts and null arguments are the drawn ones.
using Call = veltrane::test_support::Problem;
using enum veltrane::test_support::NullArgument;

// The message the argument checks give, in their order, or nullptr when they all pass.
const char* argument_check_message(const Call& call) {
    if ((call.null_arguments & kNullResult) != 0) {
        return messages::NullResult.pattern.data();
    }
    if ((call.null_arguments & kNullWaypoints) != 0) {
        return messages::NullWaypoints.pattern.data();
    }
    if ((call.null_arguments & (kNullVelocity | kNullAcceleration | kNullJerk)) != 0) {
        return messages::NullLimits.pattern.data();
    }
    if ((call.null_arguments & kNullOptions) != 0) {
        return messages::NullOptions.pattern.data();
    }
    if (call.waypoint_count < 4 || call.dof < 1) {
        return messages::PlanCounts.pattern.data();
    }
    if (call.options.max_iterations < 0) {
        return messages::NegativeIterations.pattern.data();
    }
    return nullptr;
}

Call decode(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Call call;
    call.null_arguments = in.byte() & 0x3f;
    call.waypoint_count = decode_count(in.byte());
    call.dof = decode_count(in.byte());
    call.options.convergence_threshold = in.real();
    call.options.max_iterations = decode_max_iterations(in.byte());
    call.options.enforce_final_scale = decode_enforce(in.byte());
    call.options.final_scale_tolerance = in.real();
    // The planner reads waypoint_count × dof positions and dof limits of each kind, so a call that
    // gets that far must own arrays that long: fold its counts into range. A call rejected by
    // the argument checks keeps whatever counts it drew, extreme ones included.
    if (argument_check_message(call) == nullptr &&
        (call.waypoint_count > kMaxWaypoints || call.dof > kMaxDof)) {
        call.waypoint_count = 4 + call.waypoint_count % (kMaxWaypoints - 3);
        call.dof = 1 + call.dof % kMaxDof;
    }
    const std::size_t joints = call.dof > 0 ? std::min(call.dof, kMaxDof) : 0;
    const std::size_t waypoints =
        call.waypoint_count > 0 ? std::min(call.waypoint_count, kMaxWaypoints) : 0;
    // Exactly as long as the planner may read, so that a read past the end is caught.
    for (std::vector<double>* limits : {&call.velocity, &call.acceleration, &call.jerk}) {
        limits->resize(joints);
        for (double& limit : *limits) {
            limit = in.real();
        }
    }
    call.waypoints.resize(waypoints * joints);
    for (double& position : call.waypoints) {
        position = in.real();
    }
    return call;
}

bool finite_positive(double value) {
    return value > 0.0 && std::isfinite(value);
}

// The Euclidean distances of adjacent waypoints, in the planner's own fixed arithmetic.
std::vector<double> initial_durations(const Call& call) {
    const std::size_t dof = static_cast<std::size_t>(call.dof);
    std::vector<double> durations;
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(call.waypoint_count); ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const double difference =
                call.waypoints[(i + 1) * dof + j] - call.waypoints[i * dof + j];
            sum = sum + difference * difference;
        }
        durations.push_back(std::sqrt(sum));
    }
    return durations;
}

// The text a failure reaches the host with: its kind's prefix, then its pattern with each "{}"
// replaced by the next of `fills`.
std::string reported(const Message& message, const std::vector<std::string>& fills = {}) {
    std::string text(veltrane::core::prefix_of(message.kind));
    std::size_t next = 0;
    for (const std::string& fill : fills) {
        const std::size_t at = message.pattern.find("{}", next);
        text += message.pattern.substr(next, at - next);
        text += fill;
        next = at + 2;
    }
    text += message.pattern.substr(next);
    return text;
}

// What the planner's input checks must say, or an empty text once they pass; the distance check
// repeats the planner's own arithmetic, which is exact and fixed.
std::string value_check_message(const Call& call) {
    for (const double position : call.waypoints) {
        if (!std::isfinite(position)) {
            return reported(messages::WaypointsNotFinite);
        }
    }
    for (const std::vector<double>* limits : {&call.velocity, &call.acceleration, &call.jerk}) {
        for (const double limit : *limits) {
            if (!finite_positive(limit)) {
                return reported(messages::LimitsNotPositive);
            }
        }
    }
    if (!finite_positive(call.options.convergence_threshold)) {
        return reported(messages::ThresholdNotPositive);
    }
    const double tolerance = call.options.final_scale_tolerance;
    if (!(tolerance >= 0.0 && std::isfinite(tolerance))) {
        return reported(messages::ToleranceNegative);
    }
    const std::vector<double> distances = initial_durations(call);
    for (std::size_t i = 0; i < distances.size(); ++i) {
        if (!finite_positive(distances[i])) {
            return reported(messages::SegmentLengthNotPositive, {std::to_string(i)});
        }
    }
    return {};
}

// ---- Message patterns -----------------------------------------------------------------------
// "{i}" an index (decimal, no leading zero), "{d}" a double in shortest positional form, "{6}" a
// double with exactly six decimals. The indexes found are handed back for range checks.

std::size_t digits_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        ++end;
    }
    return end - at;
}

// Length of a non-finite spelling at `at` ("NaN", "inf", "-inf"), or 0.
std::size_t non_finite_at(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    for (const std::string_view spelling : {"NaN", "inf", "-inf"}) {
        if (rest.substr(0, spelling.size()) == spelling) {
            return spelling.size();
        }
    }
    return 0;
}

// Length of an integer part at `at`: an optional sign is the caller's; "0" or no leading zero.
std::size_t integer_at(std::string_view text, std::size_t at) {
    const std::size_t n = digits_at(text, at);
    if (n > 1 && text[at] == '0') {
        return 0;
    }
    return n;
}

std::size_t number_at(std::string_view text, std::size_t at, char form) {
    if (const std::size_t n = non_finite_at(text, at)) {
        return n;
    }
    std::size_t end = at;
    if (end < text.size() && text[end] == '-') {
        ++end;
    }
    const std::size_t whole = integer_at(text, end);
    if (whole == 0) {
        return 0;
    }
    end += whole;
    if (form == '6') {
        if (end >= text.size() || text[end] != '.' || digits_at(text, end + 1) != 6) {
            return 0;
        }
        return end + 7 - at;
    }
    if (end < text.size() && text[end] == '.') {
        const std::size_t fraction = digits_at(text, end + 1);
        // The shortest form never ends in a zero after the point, nor has an empty fraction.
        if (fraction == 0 || text[end + fraction] == '0') {
            return 0;
        }
        end += 1 + fraction;
    }
    return end - at;
}

bool matches(std::string_view pattern, std::string_view text, std::vector<std::uint64_t>& indexes) {
    indexes.clear();
    std::size_t p = 0;
    std::size_t t = 0;
    while (p < pattern.size()) {
        if (pattern[p] == '{' && p + 2 < pattern.size() && pattern[p + 2] == '}') {
            const char form = pattern[p + 1];
            std::size_t n = 0;
            if (form == 'i') {
                n = integer_at(text, t);
                if (n == 0 || n > 19) {
                    return false;
                }
                indexes.push_back(
                    std::strtoull(std::string(text.substr(t, n)).c_str(), nullptr, 10));
            } else {
                n = number_at(text, t, form);
            }
            if (n == 0) {
                return false;
            }
            t += n;
            p += 3;
            continue;
        }
        if (t >= text.size() || text[t] != pattern[p]) {
            return false;
        }
        ++p;
        ++t;
    }
    return t == text.size();
}

struct PlannerMessage {
    std::int32_t status;
    std::string pattern;
};

// A catalogue message as a pattern of this file: "{i}", "{d}" or "{6}" in place of each "{}",
// in the order `forms` gives them.
PlannerMessage planner_message(const Message& message, const char* forms = "") {
    std::vector<std::string> fills;
    for (const char* form = forms; *form != '\0'; ++form) {
        fills.push_back(std::string("{") + *form + "}");
    }
    return {veltrane::core::status_of(message.kind), reported(message, fills)};
}

// Every message the planner can end with once the input checks have passed.
const std::vector<PlannerMessage> kPlannerMessages = {
    planner_message(messages::TooFewKnots),
    planner_message(messages::KnotCountMismatch),
    planner_message(messages::KnotsOrPositionsNotFinite),
    planner_message(messages::KnotsNotIncreasing, "id"),
    planner_message(messages::DurationNotPositive, "i"),
    planner_message(messages::TimeAxisOverflow),
    planner_message(messages::InvalidPivot, "i"),
    planner_message(messages::InvalidLastPivot),
    planner_message(messages::ScaleNotFinite, "i"),
    planner_message(messages::MetricNotFinite),
    planner_message(messages::NoIterate),
    planner_message(messages::OutOfMemory),
    planner_message(messages::FinalScaleExceeded, "66"),
    planner_message(messages::IterationsOverflow),
};

void check_planner_failure(const Call& call, std::int32_t status, std::string_view message) {
    std::vector<std::uint64_t> indexes;
    const PlannerMessage* found = nullptr;
    for (const PlannerMessage& candidate : kPlannerMessages) {
        if (matches(candidate.pattern, message, indexes)) {
            found = &candidate;
            break;
        }
    }
    require(found != nullptr, "unknown message", std::string(message));
    require(found->status == status, "message does not belong to the status",
            std::to_string(status) + " " + std::string(message));
    const std::uint64_t segments = static_cast<std::uint64_t>(call.waypoint_count) - 1;
    for (const std::uint64_t index : indexes) {
        // Segment indexes run below the segment count; tridiagonal nodes from 1 to segments - 1.
        require(index < segments, "index out of range", std::string(message));
        if (found->pattern == planner_message(messages::InvalidPivot, "i").pattern) {
            require(index >= 1, "pivot node 0 is never eliminated", std::string(message));
        }
    }
    if (status == 3) {
        require(call.options.enforce_final_scale != 0, "final scale rejected while not enforced");
        // The bound is written from tolerance + 1, rounded to six decimals.
        char allowed[400];
        std::snprintf(allowed, sizeof allowed, " > %.6f", call.options.final_scale_tolerance + 1.0);
        require(message.size() > std::strlen(allowed) &&
                    message.substr(message.size() - std::strlen(allowed)) == allowed,
                "final scale bound misprinted", std::string(message));
    }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

struct Record {
    std::vector<double> knots;
    std::vector<double> durations;
    std::vector<double> scales;
    std::int32_t iterations = 0;
    std::uint64_t metric_bits = 0;
};

bool same_record(const Record& a, const Record& b) {
    return same_bits(a.knots, b.knots) && same_bits(a.durations, b.durations) &&
           same_bits(a.scales, b.scales) && a.iterations == b.iterations &&
           a.metric_bits == b.metric_bits;
}

Record check_record(const Call& call, const IcspResult& r) {
    const std::int32_t n = call.waypoint_count;
    require(r.time_knot_count == n, "knot count");
    require(r.segment_duration_count == n - 1, "duration count");
    require(r.segment_scale_count == n - 1, "scale count");
    require(
        r.time_knots != nullptr && r.segment_durations != nullptr && r.segment_scales != nullptr,
        "record array missing");
    require(r.iterations >= 1 && static_cast<std::int64_t>(r.iterations) <=
                                     static_cast<std::int64_t>(call.options.max_iterations) + 1,
            "iteration number out of range", std::to_string(r.iterations));
    require(bits_of(r.time_knots[0]) == 0, "first knot is not +0");
    double metric = 0.0;
    double largest_scale = 0.0;
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        const double duration = r.segment_durations[i];
        const double scale = r.segment_scales[i];
        require(finite_positive(duration), "duration not finite positive");
        require(std::isfinite(scale) && scale >= 0.0, "scale not finite and non-negative");
        require(std::isfinite(r.time_knots[i + 1]), "knot not finite");
        require(bits_of(r.time_knots[i + 1]) == bits_of(r.time_knots[i] + duration),
                "knot is not the running sum of the durations", std::to_string(i + 1));
        metric = metric + std::fabs(scale - 1.0);
        largest_scale = std::fmax(largest_scale, scale);
    }
    require(std::isfinite(r.convergence_metric), "metric not finite");
    require(bits_of(r.convergence_metric) == bits_of(metric),
            "metric is not the sum of |scale - 1| in segment order");
    if (call.options.enforce_final_scale != 0) {
        require(largest_scale <= call.options.final_scale_tolerance + 1.0,
                "kept iterate exceeds the enforced final scale");
    }
    Record copy{{r.time_knots, r.time_knots + n},
                {r.segment_durations, r.segment_durations + (n - 1)},
                {r.segment_scales, r.segment_scales + (n - 1)},
                r.iterations,
                bits_of(r.convergence_metric)};
    // The first iteration runs on the initial durations, the waypoint distances.
    if (r.iterations == 1) {
        require(same_bits(copy.durations, initial_durations(call)),
                "first iteration's durations are not the waypoint distances");
    }
    return copy;
}

struct Observed {
    std::int32_t status;
    std::string message;
    Record record;
};

// What *result holds before the call: the address of a record no call hands out.
IcspResult unwritten_record{};
IcspResult* const kUnwritten = &unwritten_record;

// The array behind an argument: NULL only when the input asks for it. An empty array (a call the
// argument checks reject before any read) still gets a valid address.
const double* argument(const Call& call, unsigned null_flag, const std::vector<double>& values) {
    static const double nothing_to_read = 0.0;
    if ((call.null_arguments & null_flag) != 0) {
        return nullptr;
    }
    return values.empty() ? &nothing_to_read : values.data();
}

Observed plan_and_check(Call& call) {
    IcspResult* result = kUnwritten;
    const std::int32_t status = veltrane_icsp_plan(
        argument(call, kNullWaypoints, call.waypoints), call.waypoint_count, call.dof,
        argument(call, kNullVelocity, call.velocity),
        argument(call, kNullAcceleration, call.acceleration), argument(call, kNullJerk, call.jerk),
        (call.null_arguments & kNullOptions) != 0 ? nullptr : &call.options,
        (call.null_arguments & kNullResult) != 0 ? nullptr : &result);
    const char* const text = veltrane_last_error_message();
    require(text != nullptr, "message is null");
    require(veltrane_last_error_message() == text, "reading the message moved it");
    Observed seen{status, text, {}};
    require(status >= 0 && status <= 4, "status out of range", std::to_string(status));
    if ((call.null_arguments & kNullResult) != 0) {
        require(result == kUnwritten, "wrote through a null result pointer");
    } else {
        require(result != kUnwritten, "*result left unwritten");
        require((result != nullptr) == (status == 0), "*result set exactly on success");
    }
    require((status == 0) == seen.message.empty(), "message empty exactly on success",
            std::to_string(status) + " '" + seen.message + "'");

    if (const char* const expected = argument_check_message(call)) {
        require(status == 1 && seen.message == expected, "argument check", seen.message);
    } else if (const std::string expected = value_check_message(call); !expected.empty()) {
        require(status == 1 && seen.message == expected, "input check",
                seen.message + " instead of " + expected);
    } else if (status != 0) {
        check_planner_failure(call, status, seen.message);
    } else {
        seen.record = check_record(call, *result);
    }
    if (status == 0) {
        veltrane_icsp_result_free(result);
        // Releasing a record leaves the thread's message alone.
        require(veltrane_last_error_message() == text && text[0] == '\0',
                "record release touched the message");
    }
    return seen;
}

#if defined(VELTRANE_FUZZ_LANE_PATHS)
using veltrane::icsp::LanePath;

// The planner's lane paths this processor runs, the widest, which a host gets, last.
const std::vector<LanePath>& lane_paths() {
    static const std::vector<LanePath> paths = [] {
        std::vector<LanePath> supported;
        for (const LanePath path : {LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
            if (veltrane::icsp::lane_path_supported(path)) {
                supported.push_back(path);
            }
        }
        return supported;
    }();
    return paths;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Call call = decode(data, size);
    const Call original = call;

    // Start from a stored failure, so that an empty message really comes from this call.
    IcspOptions options{1e-3, 1, 0, 0.0};
    require(veltrane_icsp_plan(nullptr, 4, 1, nullptr, nullptr, nullptr, &options, nullptr) == 1 &&
                veltrane_last_error_message() == messages::NullResult.pattern,
            "priming failure");

    const Observed first = plan_and_check(call);
    require(same_bits(call.waypoints, original.waypoints) &&
                same_bits(call.velocity, original.velocity) &&
                same_bits(call.acceleration, original.acceleration) &&
                same_bits(call.jerk, original.jerk) &&
                bits_of(call.options.convergence_threshold) ==
                    bits_of(original.options.convergence_threshold) &&
                call.options.max_iterations == original.options.max_iterations &&
                call.options.enforce_final_scale == original.options.enforce_final_scale &&
                bits_of(call.options.final_scale_tolerance) ==
                    bits_of(original.options.final_scale_tolerance),
            "inputs were written");
#if defined(VELTRANE_FUZZ_LANE_PATHS)
    // Planning is a pure function of the inputs, whichever lane path runs it: the same call
    // through every path in turn gives the same bits, the path of the first call among them.
    for (const LanePath path : lane_paths()) {
        const char* const name = veltrane::icsp::lane_kernel_of(path).name;
        require(veltrane::icsp::choose_lane_path(path), "a supported lane path is refused", name);
        const Observed seen = plan_and_check(call);
        require(seen.status == first.status && seen.message == first.message &&
                    same_record(seen.record, first.record),
                "lane paths differ", name);
    }
#else
    // Planning is a pure function of the inputs: a second call gives the same bits.
    if (first.status == 0 || first.status == 3) {
        const Observed second = plan_and_check(call);
        require(second.status == first.status && second.message == first.message &&
                    same_record(second.record, first.record),
                "second identical call differs");
    }
#endif
    veltrane_icsp_result_free(nullptr);
    return 0;
}
