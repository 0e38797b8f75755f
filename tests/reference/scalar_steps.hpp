// The planner's steps as the reference planner and the white-box tests use them: each allocates
// its own result and calls the product's fill_* function that the planner runs in place (the
// plain time axis, which the planner forms only with its spacing, is the reference's own).
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "core/expected.hpp"
#include "core/heap_array.hpp"

namespace veltrane::reference {

// Euclidean joint-space distance of every pair of adjacent waypoints
// (icsp::fill_initial_durations).
core::Expected<core::HeapArray<double>> initial_durations(std::span<const double> waypoints,
                                                          std::size_t waypoint_count,
                                                          std::size_t dof) noexcept;

// t0 = 0 and t(i+1) = t(i) + duration i, summed strictly in segment order, into `axis` (one
// element more than `durations`), failing on a duration that is not finite and positive and on
// an axis that overflows, as the planner's one-pass axis (icsp::fill_spaced_time_axis) does before
// it looks at the spacing.
core::Expected<void> fill_time_axis(std::span<const double> durations,
                                    std::span<double> axis) noexcept;

// fill_time_axis into an array of its own.
core::Expected<core::HeapArray<double>> build_time_axis(std::span<const double> durations) noexcept;

// Every joint's positions at the waypoints, joint by joint: joint j occupies elements
// j × waypoint_count to (j + 1) × waypoint_count − 1, the layout the spline fit reads.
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

}  // namespace veltrane::reference
