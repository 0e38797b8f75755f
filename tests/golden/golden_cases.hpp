// The golden planning problems. Every input is built from integers by exact arithmetic (no sine,
// no library function whose last bit could differ between platforms), so that both platform
// builds plan exactly the same inputs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "veltrane_native_planning.h"

namespace golden {

// Builds a fixed table of planning inputs, each pairing a path with its limits and options under a
// name. The path generators and the literal lists both store points waypoint by waypoint, so value
// j of waypoint i sits at index i * dof + j. In each case the path holds waypoint_count * dof
// values and each limit vector holds dof values, and a new case must keep these sizes in step by
// hand. The table runs from ordinary paths to inputs at the edges of the options and of the double
// range.
struct Case {
    std::string name;
    std::vector<double> waypoints;
    int32_t waypoint_count;
    int32_t dof;
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;
    IcspOptions options;
};

// A smooth sweep: joint j follows a cubic polynomial in s = i / (n − 1) with coefficients from
// small integers, exact in binary up to the rounding of each operation.
inline std::vector<double> polynomial_sweep(int32_t waypoint_count, int32_t dof, double scale) {
    std::vector<double> waypoints;
    for (int32_t i = 0; i < waypoint_count; ++i) {
        // Needs at least two waypoints: with one, this is 0.0 / 0.0 and the whole row becomes NaN.
        // The last row gets s = 1 exactly.
        const double s = static_cast<double>(i) / static_cast<double>(waypoint_count - 1);
        for (int32_t j = 0; j < dof; ++j) {
            const double a = 0.25 * (j + 1);
            const double b = -0.5 * (j % 3) - 0.75;
            const double c = 1.0 + 0.125 * j;
            // The evaluation order is part of the golden input, since regrouping the terms could
            // change the last bit. At s = 1 with scale 3, joint 0 gives 3 * (0.25 - 0.75 + 1) =
            // 1.5; the final term shifts each joint by a further 0.0625.
            waypoints.push_back(scale * (((a * s + b) * s + c) * s) + 0.0625 * j);
        }
    }
    return waypoints;
}

// Pseudo-random waypoints from a linear congruential sequence, as multiples of 2^-20.
inline std::vector<double> wander(int32_t waypoint_count, int32_t dof, uint32_t seed) {
    std::vector<double> waypoints;
    uint32_t state = seed;
    for (int32_t k = 0; k < waypoint_count * dof; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each platform.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a double holds exactly; dividing by 2^23 and
        // subtracting 1 gives values in [-1, 1) in steps of 2^-23. Seed 7 first gives state
        // 1025555898, then 4006077 after the shift, so about -0.5224.
        waypoints.push_back(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
    return waypoints;
}

inline std::vector<Case> all_cases() {
    std::vector<Case> cases;
    const IcspOptions usual{1e-3, 200, 0, 0.05};

    cases.push_back({"sweep_6_joints_20_waypoints",
                     polynomial_sweep(20, 6, 3.0),
                     20,
                     6,
                     {2.0, 2.0, 2.5, 3.0, 3.0, 4.0},
                     {5.0, 5.0, 6.0, 8.0, 8.0, 10.0},
                     {40.0, 40.0, 50.0, 60.0, 60.0, 80.0},
                     usual});
    cases.push_back({"sweep_3_joints_8_waypoints",
                     polynomial_sweep(8, 3, 2.0),
                     8,
                     3,
                     {1.5, 2.0, 2.5},
                     {4.0, 5.0, 6.0},
                     {30.0, 40.0, 50.0},
                     usual});
    cases.push_back({"wander_capped",
                     wander(12, 2, 7u),
                     12,
                     2,
                     {1.0, 1.5},
                     {3.0, 4.0},
                     {20.0, 25.0},
                     IcspOptions{1e-9, 30, 0, 0.0}});
    cases.push_back({"first_iteration_only",
                     wander(5, 4, 11u),
                     5,
                     4,
                     {1.0, 1.0, 1.0, 1.0},
                     {2.0, 2.0, 2.0, 2.0},
                     {9.0, 9.0, 9.0, 9.0},
                     IcspOptions{1e-3, 0, 0, 0.0}});
    cases.push_back({"single_joint_line",
                     {0.0, 1.0, 3.0, 4.0},
                     4,
                     1,
                     {1.0},
                     {1.0},
                     {1.0},
                     IcspOptions{1e-3, 50, 2, 0.5}});
    cases.push_back({"final_scale_rejected",
                     wander(12, 2, 7u),
                     12,
                     2,
                     {1.0, 1.5},
                     {3.0, 4.0},
                     {20.0, 25.0},
                     IcspOptions{1e-9, 0, -1, 0.05}});
    cases.push_back({"nan_waypoint", {0.0, 1.0, 0.0 / 1.0, 3.0}, 4, 1, {1.0}, {1.0}, {1.0}, usual});
    cases.back().waypoints[2] = std::numeric_limits<double>::quiet_NaN();
    cases.push_back({"zero_limit", {0.0, 1.0, 2.0, 3.0}, 4, 1, {1.0}, {0.0}, {1.0}, usual});
    cases.push_back({"threshold_zero",
                     {0.0, 1.0, 2.0, 3.0},
                     4,
                     1,
                     {1.0},
                     {1.0},
                     {1.0},
                     IcspOptions{0.0, 10, 0, 0.0}});
    cases.push_back({"tolerance_negative",
                     {0.0, 1.0, 2.0, 3.0},
                     4,
                     1,
                     {1.0},
                     {1.0},
                     {1.0},
                     IcspOptions{1e-3, 10, 0, -0.0625}});
    cases.push_back(
        {"repeated_waypoint", {0.0, 1.0, 2.0, 2.0, 3.0}, 5, 1, {1.0}, {1.0}, {1.0}, usual});
    cases.push_back({"too_few_waypoints", {0.0, 1.0, 2.0}, 3, 1, {1.0}, {1.0}, {1.0}, usual});
    cases.push_back({"negative_cap",
                     {0.0, 1.0, 2.0, 3.0},
                     4,
                     1,
                     {1.0},
                     {1.0},
                     {1.0},
                     IcspOptions{1e-3, -1, 0, 0.0}});
    // The middle segment is too short to move the running time: two equal knots.
    cases.push_back({"absorbed_segment",
                     {0.0, 0.0, 0.0, 1024.0, 0x1p-60, 1024.0, 1.0, 1025.0},
                     4,
                     2,
                     {1.0, 1.0},
                     {1.0, 1.0},
                     {1.0, 1.0},
                     usual});
    cases.push_back({"pivot_breakdown",
                     {0.0, 1.0, 3.0, 4.0},
                     4,
                     1,
                     {1e300},
                     {1e300},
                     {1e300},
                     IcspOptions{1e-3, 3, 0, 0.0}});
    cases.push_back({"scale_overflow", {0.0, 1.0, 3.0, 4.0}, 4, 1, {1e-320}, {1.0}, {1.0}, usual});
    cases.push_back({"metric_overflow",
                     {0.0, 1.0, 2.0, 3.0},
                     4,
                     1,
                     {1e-308},
                     {1.0},
                     {1.0},
                     IcspOptions{1e-3, 0, 0, 0.0}});
    // An iterate that is not kept is followed by durations d × s that give segment 3 no time
    // (scaled twice, d × s × s, they would give segment 1 none).
    cases.push_back({"zero_spacing_after_unkept_iterate",
                     {0.0, -7.098543384088271e+80, -6.909586907259182e+80, -7.000407918521619e+80,
                      -1.9723680424089342e+80},
                     5,
                     1,
                     {6.884828643054851e-74},
                     {1.5234497405737746e+175},
                     {9.822614919621323e-220},
                     IcspOptions{2.9324638591147723e-09, 49, 0, 0.0}});
    // After an iterate that is not kept, the next durations give the system a pivot below the
    // floor at node 3 (scaled twice they would fail at node 2).
    cases.push_back({"pivot_after_unkept_iterate",
                     {-0x1.bf0d75426cbfep-2, -0x1.f177e59ec7f95p-3, -0x1.0d3c10cfa0201p-1,
                      -0x1.6140f3adfb3e2p-2, -0x1.2fce315a7a996p-1, -0x1.aacbb3280fc91p-2,
                      -0x1.45cf00ecc7c06p-1, -0x1.cee93c3bb6b2p-2, -0x1.4e557bbfe9455p-1,
                      -0x1.ca6ecc3e31ec6p-2, -0x1.4907593f3541ap-1, -0x1.9dc0ebc381fd3p-2},
                     6,
                     2,
                     {0x1.094b820c6500ep+52, 0x1.fa5c9635491ap+51},
                     {0x1.cd645bc7bf0a9p+105, 0x1.3c3acd100f84ep+106},
                     {0x1.170e224b00974p+155, 0x1.6125d0a629864p+160},
                     IcspOptions{0x1.44f642a1f2872p-14, 43, 0, 0x1.9df7003cb8b8dp-6}});
    return cases;
}

}  // namespace golden
