// Problems and helpers shared by the tests that see the library only through its C interface.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "veltrane_native_planning.h"

namespace fixtures {

inline std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

struct Problem {
    std::vector<double> waypoints;
    int32_t waypoint_count;
    int32_t dof;
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;
    IcspOptions options;
};

// A six-joint arm sweeping through 32 waypoints in radians and seconds; it converges.
inline Problem arm_sweep() {
    Problem p{{},
              32,
              6,
              {2.0, 2.0, 2.5, 3.0, 3.0, 4.0},
              {5.0, 5.0, 6.0, 8.0, 8.0, 10.0},
              {40.0, 40.0, 50.0, 60.0, 60.0, 80.0},
              IcspOptions{1e-3, 200, 1, 0.05}};
    for (int i = 0; i < p.waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (p.waypoint_count - 1);
        for (int j = 0; j < p.dof; ++j) {
            const double amplitude = 1.2 + 0.3 * j;
            p.waypoints.push_back(amplitude * std::sin(4.0 * s + 0.7 * j) + 0.4 * s * (j % 3));
        }
    }
    return p;
}

// One joint, four waypoints: the smallest problem there is.
inline Problem small_line() {
    return {{0.0, 1.0, 3.0, 4.0}, 4, 1, {1.0}, {1.0}, {1.0}, IcspOptions{1e-3, 50, 0, 0.0}};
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
