// The tests every number passes before any planning starts.
#pragma once

#include <span>

#include "core/expected.hpp"

namespace veltrane::icsp {

// NaN fails because an ordered comparison with it is false, and infinity fails the upper bound,
// which is the largest finite double.
inline bool is_finite_positive(double value) noexcept {
    return value > 0.0 && value <= 1.7976931348623157e308;
}

// Negative zero passes too, since it compares equal to 0.0.
inline bool is_finite_non_negative(double value) noexcept {
    return value >= 0.0 && value <= 1.7976931348623157e308;
}

// Tests values only: an empty span passes, and lengths are not compared.
core::Expected<void> validate_inputs(std::span<const double> waypoints,
                                     std::span<const double> velocity_limits,
                                     std::span<const double> acceleration_limits,
                                     std::span<const double> jerk_limits,
                                     double convergence_threshold,
                                     double final_scale_tolerance) noexcept;

}  // namespace veltrane::icsp
