// The part of the clamped spline fit that depends on the knots alone. The tridiagonal matrix is
// built from the knot spacing only, so its pivots and eliminated super-diagonal are the same for
// every sequence of positions over the same knots, and a caller fitting many of them computes
// them once.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"

namespace veltrane::spline {

// Views of caller-owned arrays for the factors of one knot sequence of n knots.
struct ClampedSystem {
    std::span<double> spacing;  // n − 1: knots[i + 1] − knots[i]
    std::span<double> pivot;    // n: the pivot of every row
    std::span<double> upper;    // n − 1: the eliminated super-diagonal
};

// Fills `system` from finite `knots` (at least 2), with the fit's own arithmetic and failures in
// the fit's order: a spacing that is not finite and positive, then the first unusable pivot.
core::Expected<void> factor_clamped_system(std::span<const double> knots,
                                           const ClampedSystem& system) noexcept;

}  // namespace veltrane::spline
