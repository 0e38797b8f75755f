// When an elimination pivot of the clamped spline's tridiagonal system is usable.
#pragma once

#include <cmath>

namespace veltrane::spline {

// A pivot this small or smaller, in absolute terms, makes the elimination meaningless. The bound
// is the double machine epsilon, independent of the time unit.
constexpr double pivot_floor = 2.220446049250313e-16;

inline bool is_valid_pivot(double pivot) noexcept {
    return std::isfinite(pivot) && std::fabs(pivot) > pivot_floor;
}

}  // namespace veltrane::spline
