/*
 * Checks a plan's numbers in a fixed order, waypoints, limits, threshold, then tolerance, and
 * returns at the first bad one, so icsp_plan stops before it allocates its arrays.
 */
#include "icsp/input_validation.hpp"

#include <cmath>

namespace veltrane::icsp {

using core::PlanError;
namespace messages = core::messages;

core::Expected<void> validate_inputs(std::span<const double> waypoints,
                                     std::span<const double> velocity_limits,
                                     std::span<const double> acceleration_limits,
                                     std::span<const double> jerk_limits,
                                     double convergence_threshold,
                                     double final_scale_tolerance) noexcept {
    for (const double position : waypoints) {
        if (!std::isfinite(position)) {
            return PlanError(messages::WaypointsNotFinite);
        }
    }
    for (const std::span<const double> limits :
         {velocity_limits, acceleration_limits, jerk_limits}) {
        for (const double limit : limits) {
            if (!is_finite_positive(limit)) {
                return PlanError(messages::LimitsNotPositive);
            }
        }
    }
    // With zero, icsp_plan's test metric < threshold could never succeed, because the metric is a
    // sum of absolute values.
    if (!is_finite_positive(convergence_threshold)) {
        return PlanError(messages::ThresholdNotPositive);
    }
    // Zero is accepted here: it makes the largest scale icsp_plan allows exactly 1.0.
    if (!is_finite_non_negative(final_scale_tolerance)) {
        return PlanError(messages::ToleranceNegative);
    }
    return {};
}

}  // namespace veltrane::icsp
