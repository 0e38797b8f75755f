// The planner as a plain loop over the scalar pieces, one joint at a time: the initial
// durations, the time axis, each joint's own clamped spline fit and the scalar scale evaluation.
// The planner's lanes must give exactly its results: every status, message and bit.
#pragma once

#include "icsp/icsp_plan.hpp"

namespace veltrane::reference {

core::Expected<icsp::IcspIterate> reference_plan(const icsp::PlanInputs& inputs,
                                                 const icsp::PlanOptions& options) noexcept;

}  // namespace veltrane::reference
