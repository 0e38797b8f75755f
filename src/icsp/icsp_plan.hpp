// The ICSP planner: from waypoints and per-joint limits to segment durations whose clamped cubic
// splines keep every joint within its velocity, acceleration and jerk limits, segment by segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"

namespace veltrane::icsp {

// Read-only views of the caller's arrays; the planner keeps no reference after it returns.
struct PlanInputs {
    std::span<const double> waypoints;  // waypoint_count × dof, waypoint by waypoint
    std::size_t waypoint_count;         // at least 4
    std::size_t dof;                    // at least 1
    std::span<const double> velocity_limits;
    std::span<const double> acceleration_limits;
    std::span<const double> jerk_limits;
};

struct PlanOptions {
    double convergence_threshold;
    std::uint64_t
        max_iterations;  // duration updates allowed; at most max_iterations + 1 iterations
    bool enforce_final_scale;
    double final_scale_tolerance;
};

// The kept iteration: its time axis, the durations it was computed with and the scale factors
// measured on them, which therefore always belong together.
struct IcspIterate {
    core::HeapArray<double> time_knots;         // waypoint_count
    core::HeapArray<double> segment_durations;  // waypoint_count − 1
    core::HeapArray<double> segment_scales;     // waypoint_count − 1
    std::uint64_t iterations;                   // 1-based number of the kept iteration
    double convergence_metric;
};

core::Expected<IcspIterate> icsp_plan(const PlanInputs& inputs,
                                      const PlanOptions& options) noexcept;

}  // namespace veltrane::icsp
