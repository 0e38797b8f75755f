// The clamped cubic spline of one sequence of positions over one sequence of knot times: a cubic
// per segment, through every position, continuous in position, velocity and acceleration, with
// zero velocity at both ends. It knows nothing of joints, limits or iterations.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"

namespace veltrane::spline {

// Segment i as p(τ) = a·τ³ + b·τ² + c·τ + d in the local time τ = t − knots[i]: d is the position
// at the knot, c the start velocity, 2b the start acceleration and 6a the constant jerk.
struct SegmentRow {
    double a;
    double b;
    double c;
    double d;
};

struct CubicSpline {
    core::HeapArray<double> knots;             // the record's own copy, n knots
    core::HeapArray<SegmentRow> coefficients;  // n − 1 rows, in segment order
};

// Fits the clamped spline through `positions` at `knots`. The arithmetic follows one fixed order
// of operations, so equal inputs give equal bits on every build.
core::Expected<CubicSpline> fit_clamped_spline(std::span<const double> knots,
                                               std::span<const double> positions) noexcept;

}  // namespace veltrane::spline
