// The scalar measure of the segments, one joint at a time: how far the most demanding joint
// exceeds (above 1) or stays below (under 1) its velocity, acceleration and jerk limits in each
// segment. The pack passes must give exactly its bits; the tests compare them.
#pragma once

#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "reference/clamped_spline.hpp"

namespace veltrane::reference {

// `splines` holds one spline per joint, all over the same time axis (the same number of
// segments), in joint order.
core::Expected<core::HeapArray<double>> evaluate_segment_scales(
    std::span<const CubicSpline> splines, std::span<const double> velocity_limits,
    std::span<const double> acceleration_limits, std::span<const double> jerk_limits) noexcept;

}  // namespace veltrane::reference
