// The clamped cubic spline of one sequence of positions, fitted on its own by a plain loop: the
// one-sequence fit whose bits spline::SplineSet gives every sequence it fits side by side, and the
// splines the scalar reference planner and its segment measure read. Test code only.
#pragma once

#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::reference {

struct CubicSpline {
    core::HeapArray<double> knots;                     // the record's own copy, n knots
    core::HeapArray<spline::SegmentRow> coefficients;  // n − 1 rows, in segment order
};

// Fits the clamped spline (zero velocity at both ends) through `positions` at `knots`, failing
// as spline::SplineSet does over them. The arithmetic follows one fixed order of operations, so
// equal inputs give equal bits on every build.
core::Expected<CubicSpline> fit_clamped_spline(std::span<const double> knots,
                                               std::span<const double> positions) noexcept;

}  // namespace veltrane::reference
