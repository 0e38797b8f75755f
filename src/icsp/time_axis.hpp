// Segment durations and what each iteration derives from them: the knot times and their spacing.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"

namespace veltrane::icsp {

// Euclidean joint-space distance of every pair of adjacent waypoints, each segment run at unit
// speed (the starting point of the iteration), into `durations`, which has waypoint_count − 1
// elements.
core::Expected<void> fill_initial_durations(std::span<const double> waypoints,
                                            std::size_t waypoint_count, std::size_t dof,
                                            std::span<double> durations) noexcept;

// t0 = 0 and t(i+1) = t(i) + duration i, summed strictly in segment order, into `axis`, which
// has one element more than `durations`, failing on a duration that is not finite and positive
// and on an axis that overflows; then the knot spacing of the axis (spline::fill_knot_spacing)
// into `spacing`, in one pass and with the failures of the two in that order.
core::Expected<void> fill_spaced_time_axis(std::span<const double> durations,
                                           std::span<double> axis,
                                           std::span<double> spacing) noexcept;

// The next iteration's durations, next[i] = durations[i] × scales[i] (next may be durations
// itself), then fill_spaced_time_axis of them, in one pass.
core::Expected<void> fill_scaled_time_axis(std::span<const double> durations,
                                           std::span<const double> scales, std::span<double> next,
                                           std::span<double> axis,
                                           std::span<double> spacing) noexcept;

}  // namespace veltrane::icsp
