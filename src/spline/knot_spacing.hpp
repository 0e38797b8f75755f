// The spacing of a sequence of knots, as the clamped spline fit forms and checks it. The fit's
// tridiagonal matrix depends on the spacing alone, so a caller fitting many sequences of
// positions over the same knots computes it, and what follows from it, once.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/plan_error.hpp"

namespace veltrane::spline {

// Whether a knot spacing is usable: finite and positive.
inline bool is_usable_spacing(double spacing) noexcept {
    return std::isfinite(spacing) && spacing > 0.0;
}

// The fit's failure for segment `segment`, whose spacing is not usable.
core::PlanError unusable_spacing(std::size_t segment, double spacing) noexcept;

// spacing[i] = knots[i + 1] − knots[i] for finite `knots` (at least 2), failing as the fit does
// at the first spacing that is not finite and positive.
core::Expected<void> fill_knot_spacing(std::span<const double> knots,
                                       std::span<double> spacing) noexcept;

}  // namespace veltrane::spline
