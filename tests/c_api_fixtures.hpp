// Problems and helpers shared by the tests that see the library only through its C interface.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/problem.hpp"
#include "veltrane_native_planning.h"

namespace fixtures {

inline std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

using veltrane::test_support::arm_sweep;
using veltrane::test_support::Problem;

// One joint, four waypoints: the smallest problem there is.
inline Problem small_line() {
    Problem p;
    p.name = "small_line";
    p.waypoint_count = 4;
    p.dof = 1;
    p.waypoints = {0.0, 1.0, 3.0, 4.0};
    p.velocity = {1.0};
    p.acceleration = {1.0};
    p.jerk = {1.0};
    p.options = IcspOptions{1e-3, 50, 0, 0.0};
    return p;
}

struct Outcome {
    int32_t status;
    std::string message;
    IcspResult* result;
};

inline Outcome plan(const Problem& p) {
    IcspResult* result = nullptr;
    const int32_t status =
        veltrane_icsp_plan(p.waypoints.data(), p.waypoint_count, p.dof, p.velocity.data(),
                           p.acceleration.data(), p.jerk.data(), &p.options, &result);
    return {status, veltrane_last_error_message(), result};
}

// A planning call whose record is released at once; for tests that look only at the status.
inline Outcome plan_and_release(const Problem& p) {
    Outcome outcome = plan(p);
    veltrane_icsp_result_free(outcome.result);
    outcome.result = nullptr;
    return outcome;
}

inline double largest_scale(const IcspResult& r) {
    double largest = 0.0;
    for (int32_t i = 0; i < r.segment_scale_count; ++i) {
        largest = std::fmax(largest, r.segment_scales[i]);
    }
    return largest;
}

}  // namespace fixtures
