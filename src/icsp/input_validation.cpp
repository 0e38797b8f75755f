#include "icsp/input_validation.hpp"

#include <cmath>

namespace veltrane::icsp {

using core::PlanError;
using core::PlanErrorKind;

core::Expected<void> validate_inputs(std::span<const double> waypoints,
                                     std::span<const double> velocity_limits,
                                     std::span<const double> acceleration_limits,
                                     std::span<const double> jerk_limits,
                                     double convergence_threshold,
                                     double final_scale_tolerance) noexcept {
    for (const double position : waypoints) {
        if (!std::isfinite(position)) {
            return PlanError(PlanErrorKind::InvalidInput, "路点位置必须全部为有限数");
        }
    }
    for (const std::span<const double> limits :
         {velocity_limits, acceleration_limits, jerk_limits}) {
        for (const double limit : limits) {
            if (!is_finite_positive(limit)) {
                return PlanError(PlanErrorKind::InvalidInput,
                                 "速度、加速度和 jerk 限值必须全部为有限正数");
            }
        }
    }
    if (!is_finite_positive(convergence_threshold)) {
        return PlanError(PlanErrorKind::InvalidInput, "收敛阈值必须为有限正数");
    }
    if (!is_finite_non_negative(final_scale_tolerance)) {
        return PlanError(PlanErrorKind::InvalidInput, "最终 scale 容差必须为有限非负数");
    }
    return {};
}

}  // namespace veltrane::icsp
