// The planning problem as the tests of both libraries, the benchmarks and the fuzzers state it,
// and the arm sweep most of them plan. It depends on the public header alone, so that every one of
// them may include it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "veltrane_native_planning.h"

namespace veltrane::test_support {

// Which argument pointers of veltrane_icsp_plan a call passes as null, a bit each, in the order of
// its parameters; the fuzzer's first input byte holds the same bits (fuzz/make_corpus.py too).
enum NullArgument : unsigned {
    kNullResult = 1u << 0,
    kNullWaypoints = 1u << 1,
    kNullVelocity = 1u << 2,
    kNullAcceleration = 1u << 3,
    kNullJerk = 1u << 4,
    kNullOptions = 1u << 5,
};

// One path with its limits, and how a planning call is made on it. The trajectory library's
// tests call it a path and leave the options as they are.
struct Problem {
    std::vector<double> waypoints;  // waypoint by waypoint, dof positions each
    std::int32_t waypoint_count = 0;
    std::int32_t dof = 0;
    std::vector<double> velocity;  // one limit per joint
    std::vector<double> acceleration;
    std::vector<double> jerk;
    IcspOptions options{1e-3, 50, 0, 0.0};
    unsigned null_arguments = 0;  // NullArgument bits
    std::string name{};

    double at(std::int32_t waypoint, std::int32_t joint) const {
        return waypoints[static_cast<std::size_t>(waypoint) * static_cast<std::size_t>(dof) +
                         static_cast<std::size_t>(joint)];
    }
};

// A smooth arm motion, the same curve however densely it is sampled: joint j at waypoint i of n
// is (1.2 + 0.3 j) sin(4 s + 0.7 j) + 0.4 s (j mod 3) with s = i / (n − 1). The fuzzers' corpus
// writer (fuzz/make_corpus.py) computes the same numbers; tests/reliability/corpus_paths_test.cpp
// checks the stored corpus against it.
inline std::vector<double> arm_sweep_positions(int waypoint_count, int dof) {
    std::vector<double> positions;
    positions.reserve(static_cast<std::size_t>(waypoint_count) * static_cast<std::size_t>(dof));
    for (int i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (waypoint_count - 1);
        for (int j = 0; j < dof; ++j) {
            positions.push_back((1.2 + 0.3 * j) * std::sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3));
        }
    }
    return positions;
}

// The sweep of a six-joint arm through 32 waypoints in radians and seconds, with limits under
// which it converges and passes the final scale test.
inline Problem arm_sweep() {
    Problem p;
    p.name = "arm_sweep";
    p.waypoint_count = 32;
    p.dof = 6;
    p.waypoints = arm_sweep_positions(p.waypoint_count, p.dof);
    p.velocity = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
    p.acceleration = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
    p.jerk = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};
    p.options = IcspOptions{1e-3, 200, 1, 0.05};
    return p;
}

}  // namespace veltrane::test_support
