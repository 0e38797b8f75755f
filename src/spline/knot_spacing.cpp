/*
 * Forms the knot differences from left to right and stops at the first unusable one, which stays
 * written in the output.
 */
#include "spline/knot_spacing.hpp"

#include <cmath>

namespace veltrane::spline {

core::PlanError unusable_spacing(std::size_t segment, double spacing) noexcept {
    return core::PlanError(core::messages::KnotsNotIncreasing, segment, spacing);
}

core::Expected<void> fill_knot_spacing(std::span<const double> knots,
                                       std::span<double> spacing) noexcept {
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        spacing[i] = knots[i + 1] - knots[i];
        // Two finite knots can still differ by infinity through overflow.
        if (!is_usable_spacing(spacing[i])) {
            return unusable_spacing(i, spacing[i]);
        }
    }
    return {};
}

}  // namespace veltrane::spline
