// The planner as a plain loop over the scalar pieces, one joint at a time: the initial
// durations, the time axis, each joint's own clamped spline fit and the scalar scale evaluation.
// The planner's lanes must give exactly its results: every status, message and bit.
#pragma once

#include <cstdint>
#include <vector>

#include "icsp/icsp_plan.hpp"

namespace veltrane::reference {

// What one iteration whose splines were fitted and measured looked like: its time axis's end,
// the smallest magnitude of its spline system's pivots, its largest jerk peak, and whether its
// iterate became the kept one.
struct IterationRecord {
    double total = 0.0;
    double smallest_pivot = 0.0;
    double largest_jerk = 0.0;
    bool kept = false;
};

// How a plan went: every iteration that was measured, and for a plan that failed inside the
// iteration, the iteration where it failed (0 for the first).
struct PlanTrace {
    std::vector<IterationRecord> iterations;
    bool failed = false;
    std::uint64_t failed_iteration = 0;
    // The durations of the iteration that failed.
    std::vector<double> failed_durations;
};

// With `trace`, the plan also says how it went (a failure before the first iteration leaves
// `failed` false).
core::Expected<icsp::IcspIterate> reference_plan(const icsp::PlanInputs& inputs,
                                                 const icsp::PlanOptions& options,
                                                 PlanTrace* trace = nullptr) noexcept;

}  // namespace veltrane::reference
