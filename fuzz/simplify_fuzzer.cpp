// Fuzzer for the simplified timing of recorded waypoints: arbitrary bytes become one call of
// veltrane_trajectory_simplify_retime, held to the C contract: statuses and messages, every
// out-parameter written exactly on success, invalid arguments rejected with status 1; and on
// success the first and the last row kept, the kept rows ascending, the trajectory's first and
// last waypoint its rows bit for bit and the others within the tolerance of theirs, every limit
// kept, the deviation within the tolerance, and the same bits from a second call and on each vector
// path of the library (trajectory_paths.hpp).
//
// Input layout (see fuzz_support.hpp for the doubles):
//   flags           one byte: bit 0 passes initial knots, bit 1 one tolerance per joint, bit 2
//                   NULL waypoints, bit 3 NULL tolerance, bit 4 rest to rest
//   waypoint_count  one byte, -2 to 61
//   dof             one byte, -1 to 7
//   rows            per row one byte (bit 0: the previous row again), else dof doubles
//   knots           waypoint_count doubles: the first knot, then durations d as |d| + 1/64
//   tolerance       1 or dof doubles
//   limits          dof velocity, acceleration and jerk limits
//   period          one double
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "support/problem.hpp"
#include "support/trajectory_messages.hpp"
#include "trajectory_paths.hpp"
#include "veltrane_trajectory.h"

namespace {

using namespace veltrane_fuzzing;

enum : unsigned {
    kInitialKnots = 1u << 0,
    kPerJointTolerance = 1u << 1,
    kNullWaypoints = 1u << 2,
    kNullTolerance = 1u << 3,
    kRestToRest = 1u << 4,
};

// The drawn recording (its rows the waypoints) with its limits, and what the call takes.
struct Input : veltrane::test_support::Problem {
    unsigned flags = 0;
    std::vector<double> knots, tolerance;
    double period = 0.0;
};

Input decode(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Input input;
    input.flags = in.byte();
    input.waypoint_count = static_cast<std::int32_t>(in.byte() % 64) - 2;
    input.dof = static_cast<std::int32_t>(in.byte() % 9) - 1;
    const auto n = static_cast<std::size_t>(std::max(input.waypoint_count, 0));
    const auto dof = static_cast<std::size_t>(std::max(input.dof, 0));
    for (std::size_t i = 0; i < n; ++i) {
        const bool repeat = (in.byte() & 1u) != 0 && i > 0;
        for (std::size_t j = 0; j < dof; ++j) {
            input.waypoints.push_back(repeat ? input.waypoints[(i - 1) * dof + j] : in.real());
        }
    }
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double drawn = in.real();
        running = i == 0 ? drawn : running + std::fabs(drawn) + 0.015625;
        input.knots.push_back(running);
    }
    const std::size_t tolerance_count = (input.flags & kPerJointTolerance) != 0 ? dof : 1;
    for (std::size_t j = 0; j < tolerance_count; ++j) {
        input.tolerance.push_back(in.real());
    }
    for (std::vector<double>* limits : {&input.velocity, &input.acceleration, &input.jerk}) {
        for (std::size_t j = 0; j < dof; ++j) {
            limits->push_back(in.real());
        }
    }
    input.period = in.real();
    return input;
}

bool finite_positive(double value) {
    return std::isfinite(value) && value > 0.0;
}

bool all_of(const std::vector<double>& values, bool (*holds)(double)) {
    return std::all_of(values.begin(), values.end(), holds);
}

bool arguments_valid(const Input& input) {
    if ((input.flags & (kNullWaypoints | kNullTolerance)) != 0 || input.waypoint_count < 2 ||
        input.dof < 1 || input.tolerance.empty()) {
        return false;
    }
    const auto finite = [](double value) { return std::isfinite(value) != 0; };
    bool knots_increase = true;
    for (std::size_t k = 0; k < input.knots.size(); ++k) {
        knots_increase = knots_increase && std::isfinite(input.knots[k]) &&
                         (k == 0 || input.knots[k - 1] < input.knots[k]);
    }
    return all_of(input.velocity, finite_positive) && all_of(input.acceleration, finite_positive) &&
           all_of(input.jerk, finite_positive) && all_of(input.tolerance, finite_positive) &&
           all_of(input.waypoints, finite) &&
           (input.period == 0.0 || finite_positive(input.period)) &&
           ((input.flags & kInitialKnots) == 0 || knots_increase);
}

struct Outcome {
    std::int32_t status;
    VeltraneTrajectory* trajectory;
    std::vector<std::int32_t> rows;
    std::int32_t kept;
    double deviation;
};

Outcome call(const Input& input) {
    Outcome out{0, nullptr, std::vector<std::int32_t>(input.knots.size() + 1, -7), -7, -7.0};
    out.trajectory = reinterpret_cast<VeltraneTrajectory*>(&out);
    const bool with_knots = (input.flags & kInitialKnots) != 0;
    const VeltraneRetimeOptions options{(input.flags & kRestToRest) != 0 ? 1 : 0,
                                        0,
                                        input.period,
                                        with_knots ? input.knots.data() : nullptr,
                                        with_knots ? input.waypoint_count : 0,
                                        0};
    out.status = veltrane_trajectory_simplify_retime(
        (input.flags & kNullWaypoints) != 0 ? nullptr : input.waypoints.data(),
        input.waypoint_count, input.dof, input.velocity.data(), input.acceleration.data(),
        input.jerk.data(), (input.flags & kNullTolerance) != 0 ? nullptr : input.tolerance.data(),
        static_cast<std::int32_t>(input.tolerance.size()), &options, &out.trajectory,
        out.rows.data(), &out.kept, &out.deviation);
    return out;
}

void check_success(const Input& input, const Outcome& out) {
    const auto dof = static_cast<std::size_t>(input.dof);
    const auto kept = static_cast<std::size_t>(out.kept);
    const bool rest = (input.flags & kRestToRest) != 0;
    const std::size_t passed = kept + (rest ? 2 : 0);
    require(out.kept >= 2 && out.kept <= input.waypoint_count &&
                veltrane_trajectory_waypoint_count(out.trajectory) ==
                    static_cast<std::int32_t>(passed) &&
                veltrane_trajectory_dof(out.trajectory) == input.dof,
            "kept count");
    require(
        out.rows[0] == 0 && out.rows[kept - 1] == input.waypoint_count - 1 && out.rows[kept] == -7,
        "the first and the last row are kept, and no more rows are written");
    std::vector<double> waypoints(passed * dof);
    require(veltrane_trajectory_waypoints(out.trajectory, waypoints.data()) == 0, "waypoints");
    for (std::size_t k = 0; k < kept; ++k) {
        require(k == 0 || out.rows[k - 1] < out.rows[k], "kept rows ascend");
        // With rest to rest, the second and the last but one waypoint are the extra ones.
        const std::size_t at = !rest || k == 0 ? k : (k + 1 == kept ? k + 2 : k + 1);
        // The band (the default) moves interior kept waypoints within the tolerance of their
        // rows; the first and the last are their rows, bit for bit.
        for (std::size_t j = 0; j < dof; ++j) {
            const double row = input.waypoints[static_cast<std::size_t>(out.rows[k]) * dof + j];
            const double allowed = input.tolerance[input.tolerance.size() == 1 ? 0 : j];
            if (k == 0 || k + 1 == kept) {
                require(bits_of(waypoints[at * dof + j]) == bits_of(row),
                        "the first and the last kept rows are the trajectory's, bit for bit");
            } else {
                require(std::fabs(waypoints[at * dof + j] - row) <= allowed,
                        "each kept waypoint within the tolerance of its row");
            }
        }
    }
    VeltraneLimitCheck check{};
    require(veltrane_trajectory_check_limits(out.trajectory, input.velocity.data(),
                                             input.acceleration.data(), input.jerk.data(), nullptr,
                                             &check) == 0 &&
                check.within_limits == 1,
            "the timing keeps every limit");
    const double largest = *std::max_element(input.tolerance.begin(), input.tolerance.end());
    require(out.deviation >= 0.0 && out.deviation <= largest, "deviation within the tolerance",
            std::to_string(out.deviation));
}

// The call on one vector path, held to the contract; what it handed back, for comparing paths.
Transcript simplify_and_check(const Input& input) {
    Transcript seen;
    const Outcome out = call(input);
    const std::string_view message = veltrane_trajectory_last_error_message();
    seen.note("status", out.status);
    seen.note("message", message);
    require(out.status >= 0 && out.status <= 2, "status", std::to_string(out.status));
    require((out.status == 0) == message.empty(), "message", std::string(message));
    require((out.trajectory != nullptr) == (out.status == 0), "trajectory out-pointer");
    const bool valid = arguments_valid(input);
    require(valid || out.status == 1, "invalid arguments are rejected with status 1");
    if (out.status != 0) {
        require(out.kept == -7 && out.deviation == -7.0 && out.rows[0] == -7,
                "nothing is written on failure");
        // Behind its status's prefix, whether the C boundary or the core refused the call.
        require(trajectory_messages::message_fault(out.status, message).empty(), "message",
                trajectory_messages::message_fault(out.status, message));
        return seen;
    }
    check_success(input, out);
    const Outcome again = call(input);
    require(again.status == 0 && again.rows == out.rows &&
                bits_of(again.deviation) == bits_of(out.deviation),
            "the same call gives the same rows");
    std::vector<double> first(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(out.trajectory)));
    std::vector<double> second(first.size());
    require(veltrane_trajectory_time_knots(out.trajectory, first.data()) == 0 &&
                veltrane_trajectory_time_knots(again.trajectory, second.data()) == 0,
            "knots of both calls");
    for (std::size_t k = 0; k < first.size(); ++k) {
        require(bits_of(first[k]) == bits_of(second[k]), "the same call gives the same knots");
    }
    for (std::int32_t k = 0; k < out.kept; ++k) {
        seen.note("kept row", out.rows[static_cast<std::size_t>(k)]);
    }
    seen.note("deviation", out.deviation);
    seen.note("knots", first);
    veltrane_trajectory_free(again.trajectory);
    veltrane_trajectory_free(out.trajectory);
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = decode(data, size);
    on_every_trajectory_path([&] { return simplify_and_check(input); });
    return 0;
}
