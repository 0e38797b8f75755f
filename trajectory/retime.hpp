// The retime: the shortest timing of a path this library finds that keeps every joint's limits,
// in the motion family of the rest of the library (the clamped cubic spline through the given
// waypoints, only the knot times free), and a lower bound on the duration of any motion through
// the same waypoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/expected.hpp"
#include "limits.hpp"
#include "motion.hpp"
#include "progress.hpp"

namespace veltrane::trajectory {

struct RetimeSettings {
    // Two extra waypoints, inside the first and the last segment, placed so that the motion
    // starts and ends at zero acceleration as well as zero velocity.
    bool rest_to_rest = false;
    // 0: none; otherwise the duration is rounded up to a whole number of periods, as
    // feasible_stretch rounds it.
    double period = 0.0;
    // Empty, or one finite, strictly increasing time per waypoint: the result is then never
    // longer than this timing stretched uniformly to the limits, and starts at its first knot.
    std::span<const double> initial_knots;
    // Spline evaluations the search may spend; 0 takes the default.
    std::int32_t evaluation_budget = 0;
    // Told of every round of the search, and may stop it.
    Progress progress;
};

// Times `waypoints` (waypoint_count × dof, waypoint by waypoint, waypoint_count ≥ 2, no two
// consecutive waypoints equal) so that the motion keeps `limits` (dof finite positive values per
// quantity). The motion holds the waypoints it passes: the given ones, or with rest_to_rest the
// given ones and the two extra ones (waypoint_count + 2 in all).
core::Expected<Motion> retime(std::span<const double> waypoints, std::size_t dof,
                              const Limits& limits, const RetimeSettings& settings) noexcept;

// No motion that passes `waypoints` in order, starts and ends at rest and keeps `limits` is
// shorter than this (the same arguments as retime). With `tolerance` (dof positive values), the
// same for a motion that passes within tolerance[j] of every waypoint, joint by joint, in order.
core::Expected<double> lower_bound(std::span<const double> waypoints, std::size_t dof,
                                   const Limits& limits,
                                   std::span<const double> tolerance = {}) noexcept;

}  // namespace veltrane::trajectory
