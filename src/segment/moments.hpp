// The moment solve of the clamped cubic spline, written once: the second derivatives M at the
// knots of the spline through given positions, with a given velocity at each end (zero today).
// Over knot spacing h, slopes s_i = (x_{i+1} − x_i) / h_i and the end velocities v_0 and v_n,
// the system is tridiagonal:
//
//     2h_0 M_0 + h_0 M_1                          = 6 (s_0 − v_0)
//     h_{i−1} M_{i−1} + 2(h_{i−1} + h_i) M_i + h_i M_{i+1} = 6 (s_i − s_{i−1})
//     h_{n−1} M_{n−1} + 2h_{n−1} M_n              = 6 (v_n − s_{n−1})
//
// Its matrix depends on the spacing alone, so its elimination (the pivots and the eliminated
// super-diagonal, `factor_*`) is shared by every joint over the same knots; each joint then runs
// the forward sweep and the back substitution. Thomas elimination without row exchanges; a pivot
// that is not finite or at most `kPivotFloor` in magnitude stops the solve.
//
// The row operations are written over a lane type L (src/math/lanes: Scalar, Sse2, Avx2,
// Avx512), each lane doing one joint's operations in the order given, so that every caller, the
// planner's pack passes and the companion library's fits alike, gets the same bits. Only
// builtins and the lane type are used: nothing compiled here may be shared with code built for
// another instruction set.
//
// End velocities are either `AtRest` (the rows as the zero velocity gives them, without the
// subtraction of a zero) or a lane of given velocities; a later extra free waypoint is one more
// position of the same solve.
#pragma once

#include <cstddef>

namespace veltrane::segment {

// A pivot this small or smaller, in absolute terms, makes the elimination meaningless. The bound
// is the double machine epsilon, independent of the time unit.
constexpr double kPivotFloor = 2.220446049250313e-16;

[[gnu::always_inline]] inline bool usable_pivot(double pivot) noexcept {
    return __builtin_isfinite(pivot) && __builtin_fabs(pivot) > kPivotFloor;
}

// The elimination of the matrix, shared by all joints over the same spacing: the first pivot and
// super-diagonal entry (exactly 0.5), every inner pivot from the spacing around its knot and the
// entry before it, the entry u_i = h_i / pivot_i, and the last pivot.
constexpr double kFirstUpper = 0.5;

[[gnu::always_inline]] inline double first_pivot(double h) noexcept {
    return h + h;
}
[[gnu::always_inline]] inline double inner_pivot(double h_before, double h,
                                                 double upper_before) noexcept {
    return ((h_before + h) * 2.0) - (h_before * upper_before);
}
[[gnu::always_inline]] inline double upper_entry(double h, double pivot) noexcept {
    return h / pivot;
}
[[gnu::always_inline]] inline double last_pivot(double h_last, double upper_before) noexcept {
    return (h_last + h_last) - (h_last * upper_before);
}

// The velocity at an end of the spline: zero, as a rest-to-rest motion has it.
struct AtRest {};

// A joint's (lane's) rows of the sweep and the back substitution.
template <class L>
struct MomentRows {
    using V = typename L::V;

    [[gnu::always_inline]] static V slope(V x_after, V x_before, V h) noexcept {
        return L::div(L::sub(x_after, x_before), h);
    }

    // Right-hand sides. At rest the first row is 6 s_0 and the last 6 (0 − s_{n−1}), formed so
    // that a slope of +0 gives +0.
    [[gnu::always_inline]] static V first_rhs(V slope_first, AtRest) noexcept {
        return L::mul(slope_first, L::splat(6.0));
    }
    [[gnu::always_inline]] static V first_rhs(V slope_first, V start_velocity) noexcept {
        return L::mul(L::sub(slope_first, start_velocity), L::splat(6.0));
    }
    [[gnu::always_inline]] static V inner_rhs(V slope, V slope_before) noexcept {
        return L::mul(L::sub(slope, slope_before), L::splat(6.0));
    }
    [[gnu::always_inline]] static V last_rhs(V slope_last, AtRest) noexcept {
        return L::mul(L::sub(L::splat(0.0), slope_last), L::splat(6.0));
    }
    [[gnu::always_inline]] static V last_rhs(V slope_last, V end_velocity) noexcept {
        return L::mul(L::sub(end_velocity, slope_last), L::splat(6.0));
    }

    // The forward sweep: z_0 = r_0 / pivot_0, z_i = (r_i − h_{i−1} z_{i−1}) / pivot_i.
    [[gnu::always_inline]] static V first_sweep(V rhs, V pivot) noexcept {
        return L::div(rhs, pivot);
    }
    [[gnu::always_inline]] static V sweep(V rhs, V h_before, V z_before, V pivot) noexcept {
        return L::div(L::sub(rhs, L::mul(h_before, z_before)), pivot);
    }

    // The back substitution: M_n = z_n, M_i = z_i − u_i M_{i+1}.
    [[gnu::always_inline]] static V back(V z, V upper, V moment_after) noexcept {
        return L::sub(z, L::mul(upper, moment_after));
    }
};

}  // namespace veltrane::segment
