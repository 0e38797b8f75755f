// One scale factor per segment: how far the most demanding joint exceeds (above 1) or stays
// below (under 1) its velocity, acceleration and jerk limits in that segment.
#pragma once

#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::icsp {

// `splines` holds one spline per joint, all over the same time axis, in joint order.
core::Expected<core::HeapArray<double>> evaluate_segment_scales(
    std::span<const spline::CubicSpline> splines, std::span<const double> velocity_limits,
    std::span<const double> acceleration_limits, std::span<const double> jerk_limits) noexcept;

}  // namespace veltrane::icsp
