#include "spline/knot_spacing.hpp"

#include <cmath>

namespace veltrane::spline {

core::Expected<void> fill_knot_spacing(std::span<const double> knots,
                                       std::span<double> spacing) noexcept {
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        spacing[i] = knots[i + 1] - knots[i];
        if (!(std::isfinite(spacing[i]) && spacing[i] > 0.0)) {
            return core::PlanError(core::PlanErrorKind::InvalidInput,
                                   "时间节点必须严格递增，段 {} 的时长为 {}", i, spacing[i]);
        }
    }
    return {};
}

}  // namespace veltrane::spline
