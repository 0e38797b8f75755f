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
    // Empty: the motion starts (ends) at rest. Else dof velocities, each within its joint's
    // velocity limit, that the motion starts (ends) with exactly.
    EndVelocities ends;
    // Empty: the acceleration at that end is free (with rest_to_rest: 0). Else dof accelerations,
    // each within its joint's acceleration limit, that the motion starts (ends) with, bought with
    // an extra waypoint inside the first (last) segment as rest to rest buys its zero; not taken
    // together with rest_to_rest.
    EndVelocities accelerations;
};

// Times `waypoints` (waypoint_count × dof, waypoint by waypoint, waypoint_count ≥ 2, no two
// consecutive waypoints equal) so that the motion keeps `limits` (dof finite positive values per
// quantity). The motion holds the waypoints it passes: the given ones, or with rest_to_rest the
// given ones and the two extra ones (waypoint_count + 2 in all).
core::Expected<Motion> retime(std::span<const double> waypoints, std::size_t dof,
                              const Limits& limits, const RetimeSettings& settings) noexcept;

// Refuses, naming the joint, a given end velocity beyond its joint's velocity limit or a given end
// acceleration beyond its acceleration limit (or NaN); then fails, as no motion can continue, where
// a velocity and an acceleration together push the velocity beyond its limit before the jerk limit
// lets the acceleration turn round.
core::Expected<void> check_end_states(const EndVelocities& ends, const EndVelocities& accelerations,
                                      const Limits& limits) noexcept;

// No motion that passes `waypoints` in order, starts and ends with the velocities `ends` (empty:
// at rest) and keeps `limits` is shorter than this (the same arguments as retime). With
// `tolerance` (dof positive values), the same for a motion that passes within tolerance[j] of
// every waypoint, joint by joint, in order.
core::Expected<double> lower_bound(std::span<const double> waypoints, std::size_t dof,
                                   const Limits& limits, const EndVelocities& ends,
                                   const EndVelocities& accelerations,
                                   std::span<const double> tolerance = {}) noexcept;

}  // namespace veltrane::trajectory
