/*
 * Works in two passes: every spacing is formed and checked before any pivot, so a bad knot is
 * reported ahead of a bad pivot. Each row then needs the super-diagonal entry of the row before. A
 * failure returns at once and leaves the arrays partly filled.
 */
#include "spline/clamped_system.hpp"

#include <cmath>

#include "spline/pivot.hpp"

namespace veltrane::spline {

using core::PlanError;
using core::PlanErrorKind;

core::Expected<void> factor_clamped_system(std::span<const double> knots,
                                           const ClampedSystem& system) noexcept {
    const std::size_t segments = knots.size() - 1;
    double* const h = system.spacing.data();
    double* const pivot = system.pivot.data();
    double* const u = system.upper.data();
    for (std::size_t i = 0; i < segments; ++i) {
        h[i] = knots[i + 1] - knots[i];
        if (!(std::isfinite(h[i]) && h[i] > 0.0)) {
            return PlanError(PlanErrorKind::InvalidInput, "时间节点必须严格递增，段 {} 的时长为 {}",
                             i, h[i]);
        }
    }
    // The first super-diagonal entry is exactly 0.5; the first pivot needs no test, since the
    // spacing is finite and positive.
    pivot[0] = h[0] + h[0];
    u[0] = 0.5;
    for (std::size_t i = 1; i < segments; ++i) {
        pivot[i] = ((h[i - 1] + h[i]) * 2.0) - (h[i - 1] * u[i - 1]);
        if (!is_valid_pivot(pivot[i])) {
            return PlanError(PlanErrorKind::NumericalFailure, "三对角方程在节点 {} 出现无效主元",
                             i);
        }
        u[i] = h[i] / pivot[i];
    }
    const double g = h[segments - 1];
    // For knots 0, 1, 2 the pivots are 2, then 4 − 0.5 = 3.5, and here 2 − 1/3.5 ≈ 1.714.
    pivot[segments] = (g + g) - (g * u[segments - 1]);
    if (!is_valid_pivot(pivot[segments])) {
        return PlanError(PlanErrorKind::NumericalFailure, "三对角方程末端出现无效主元");
    }
    return {};
}

}  // namespace veltrane::spline
