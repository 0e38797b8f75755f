// Segment durations and what each iteration derives from them: the knot times, and each joint's
// positions at the waypoints in the layout the spline fit reads.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"

namespace veltrane::icsp {

// Euclidean joint-space distance of every pair of adjacent waypoints: each segment run at unit
// speed, the starting point of the iteration.
core::Expected<core::HeapArray<double>> initial_durations(std::span<const double> waypoints,
                                                          std::size_t waypoint_count,
                                                          std::size_t dof) noexcept;

// The same into `durations`, which has waypoint_count − 1 elements.
core::Expected<void> fill_initial_durations(std::span<const double> waypoints,
                                            std::size_t waypoint_count, std::size_t dof,
                                            std::span<double> durations) noexcept;

// t0 = 0 and t(i+1) = t(i) + duration i, summed strictly in segment order.
core::Expected<core::HeapArray<double>> build_time_axis(std::span<const double> durations) noexcept;

// The same into `axis`, which has one element more than `durations`.
core::Expected<void> fill_time_axis(std::span<const double> durations,
                                    std::span<double> axis) noexcept;

// fill_time_axis, and then the knot spacing of the axis (spline::fill_knot_spacing) into
// `spacing`, in one pass and with the failures of the two in that order.
core::Expected<void> fill_spaced_time_axis(std::span<const double> durations,
                                           std::span<double> axis,
                                           std::span<double> spacing) noexcept;

// The next iteration's durations, next[i] = durations[i] × scales[i] (next may be durations
// itself), then fill_spaced_time_axis of them, in one pass.
core::Expected<void> fill_scaled_time_axis(std::span<const double> durations,
                                           std::span<const double> scales, std::span<double> next,
                                           std::span<double> axis,
                                           std::span<double> spacing) noexcept;

// Every joint's positions at the waypoints, joint by joint: joint j occupies elements
// j × waypoint_count to (j + 1) × waypoint_count − 1. The positions do not change between
// iterations, so they are gathered once per planning call.
class JointPositions {
  public:
    static core::Expected<JointPositions> gather(std::span<const double> waypoints,
                                                 std::size_t waypoint_count,
                                                 std::size_t dof) noexcept;

    std::span<const double> joint(std::size_t j) const noexcept {
        return positions_.span().subspan(j * waypoint_count_, waypoint_count_);
    }

  private:
    JointPositions(core::HeapArray<double> positions, std::size_t waypoint_count) noexcept
        : positions_(std::move(positions)), waypoint_count_(waypoint_count) {}

    core::HeapArray<double> positions_;
    std::size_t waypoint_count_;
};

}  // namespace veltrane::icsp
