// One segment of a clamped cubic spline, written once over a lane type L (src/math/lanes): its
// coefficient row from the moments at its two knots, its exact peaks (velocity, acceleration,
// jerk) and the two forms a limit takes them in: the need (the ratios to the limits, whose
// largest, of the velocity ratio and the square and cube roots of the acceleration and jerk
// ratios, is how much the segment must be stretched) and the compare form (whether a peak is at
// most a bound, without a division). Every lane does one joint's operations in the order given,
// so the planner's scales and the companion library's peaks and checks share these bits.
//
// The one rule in which the two libraries differ is a parameter, `PeakRule`: the planner's
// scales skip the interior velocity peak of a segment whose cubic coefficient is at most
// kCubicCoefficientFloor in magnitude (`kScaleRule`), the companion library's exact peaks look
// at every nonzero one (`kExactRule`), so where such a peak is a segment's largest velocity the
// companion's factor is the larger one. The rules also say how two peaks are combined where one
// is NaN: the planner tracks breakdowns in a mask of their own and takes the lanes' max, the
// exact peaks keep the other operand as std::fmax does.
#pragma once

#include <cstddef>
#include <limits>

namespace veltrane::segment {

// Below this magnitude a segment's cubic coefficient counts as zero for the planner's scales, and
// its velocity has no interior extremum worth locating. The bound is absolute: it assumes
// positions in units such as radians or metres, where a genuine cubic term is far larger.
constexpr double kCubicCoefficientFloor = 1e-12;

// Segment i as p(τ) = a·τ³ + b·τ² + c·τ + d in the local time τ = t − t_i: c is the start
// velocity, 2b the start acceleration and 6a the constant jerk (d, the position, is the knot's).
template <class L>
struct Row {
    typename L::V a;
    typename L::V b;
    typename L::V c;
};

// The row from the moments m0 and m1 at the segment's knots, its slope, its duration h and 6h.
template <class L>
[[gnu::always_inline]] inline Row<L> row_of(typename L::V m0, typename L::V m1, typename L::V slope,
                                            typename L::V h, typename L::V six_h) noexcept {
    return Row<L>{
        .a = L::div(L::sub(m1, m0), six_h),
        .b = L::mul(m0, L::splat(0.5)),
        .c = L::sub(slope, L::div(L::mul(L::add(L::mul(m0, L::splat(2.0)), m1), h), L::splat(6.0))),
    };
}

// How a segment's peaks are read.
struct PeakRule {
    // The interior velocity peak counts only where |a| exceeds this (0: wherever a ≠ 0).
    double cubic_floor;
    // Two peaks combine as std::fmax does (a NaN gives way to the other operand) rather than as
    // the lanes' max does (the second operand wherever either is NaN; the `broke_down` mask says
    // where).
    bool nan_gives_way;
    // A cubic coefficient that may have underflowed counts against the segment (see peaks_of).
    bool underflow_counts;
};

// The planner's segment scales.
inline constexpr PeakRule kScaleRule{kCubicCoefficientFloor, false, false};
// The companion library's exact peaks.
inline constexpr PeakRule kExactRule{0.0, true, true};

// The largest absolute velocity and acceleration of one joint (lane) in a segment, its jerk, and
// the lanes where a peak is NaN (the numbers broke down).
template <class L>
struct Peaks {
    typename L::V velocity;
    typename L::V acceleration;
    typename L::V jerk;
    typename L::Mask broke_down;
};

template <class L, PeakRule Rule>
[[gnu::always_inline]] inline typename L::V larger_peak(typename L::V a, typename L::V b) noexcept {
    if constexpr (Rule.nan_gives_way) {
        return L::select(L::unordered(b, b), a, L::max(a, b));
    } else {
        return L::max(a, b);
    }
}

// Where the velocity turns inside a segment of duration h: at the local time −b / 3a, in the
// lanes where that lies strictly inside and the rule counts the cubic coefficient.
template <class L>
struct Turn {
    typename L::V time;
    typename L::Mask inside;
};

template <class L, PeakRule Rule>
[[gnu::always_inline]] inline Turn<L> velocity_turn(const Row<L>& row, typename L::V h) noexcept {
    const typename L::V t_star = L::div(L::neg(row.b), L::mul(row.a, L::splat(3.0)));
    return Turn<L>{t_star, L::mask_and(L::mask_and(L::gt(L::abs(row.a), L::splat(Rule.cubic_floor)),
                                                   L::gt(t_star, L::splat(0.0))),
                                       L::lt(t_star, h))};
}

// The peaks of the row over a segment of duration h, without branches. The velocity is a
// parabola: where it turns inside the segment (and the rule counts the turn) its extremum is a
// candidate; the acceleration is linear, so its peak is at an end.
template <class L, PeakRule Rule>
[[gnu::always_inline]] inline Peaks<L> peaks_of(const Row<L>& row, typename L::V h) noexcept {
    using V = typename L::V;
    using Mask = typename L::Mask;
    const V a3 = L::mul(row.a, L::splat(3.0));
    const V b2 = L::mul(row.b, L::splat(2.0));
    const V a6 = L::mul(row.a, L::splat(6.0));

    const V v_start = L::abs(row.c);
    const V v_end = L::abs(L::add(L::add(L::mul(L::mul(a3, h), h), L::mul(b2, h)), row.c));
    V velocity = larger_peak<L, Rule>(v_start, v_end);
    Mask broke_down = L::unordered(v_start, v_end);

    const Turn<L> turn = velocity_turn<L, Rule>(row, h);
    const V t_star = turn.time;
    const Mask interior = turn.inside;
    const V v_mid =
        L::abs(L::add(L::add(L::mul(L::mul(a3, t_star), t_star), L::mul(b2, t_star)), row.c));
    velocity = L::select(interior, larger_peak<L, Rule>(velocity, v_mid), velocity);
    broke_down = L::mask_or(broke_down, L::mask_and(interior, L::unordered(v_mid, v_mid)));

    const V acc_start = L::abs(b2);
    const V acc_end = L::abs(L::add(L::mul(a6, h), b2));
    V acceleration = larger_peak<L, Rule>(acc_start, acc_end);
    const V jerk = L::abs(a6);
    broke_down = L::mask_or(broke_down,
                            L::mask_or(L::unordered(acc_start, acc_end), L::unordered(jerk, jerk)));
    if constexpr (Rule.underflow_counts) {
        // A cubic coefficient that is zero or subnormal in a segment that moves may have
        // underflowed: (m1 − m0) / 6h of a long segment with small moments is far below the
        // smallest normal double, and what is lost grows with h and h² towards the segment's end
        // (a segment of 1e263 s whose acceleration truly rises from m0 to m1 would be measured at
        // m0 throughout). The coefficient is off by less than the smallest subnormal then, so
        // 6h and 3h² times that are added to the acceleration and velocity peaks: a peak the
        // doubles cannot form counts against the timing, never for it. Where the coefficient is
        // normal, or the allowance is below half an ulp of the peak (any ordinary segment), the
        // peaks keep their bits. The jerk, off by at most 6 times the smallest subnormal, is left
        // as formed.
        const V smallest = L::splat(std::numeric_limits<double>::denorm_min());
        const V zero = L::splat(0.0);
        const Mask lost =
            L::mask_and(L::lt(L::abs(row.a), L::splat(std::numeric_limits<double>::min())),
                        L::mask_or(L::gt(L::abs(row.b), zero), L::gt(L::abs(row.c), zero)));
        const V lost_velocity = L::mul(L::mul(L::mul(smallest, L::splat(3.0)), h), h);
        const V lost_acceleration = L::mul(L::mul(smallest, L::splat(6.0)), h);
        velocity = L::select(lost, L::add(velocity, lost_velocity), velocity);
        acceleration = L::select(lost, L::add(acceleration, lost_acceleration), acceleration);
    }
    return Peaks<L>{velocity, acceleration, jerk, broke_down};
}

// The need form. A stretch by k divides velocity by k, acceleration by k² and jerk by k³: the
// velocity ratio and the acceleration and jerk quotients (their square and cube roots are the
// ratios) against finite positive limits, NaN exactly where the peak is.
template <class L>
struct Quotients {
    typename L::V velocity;
    typename L::V acceleration;
    typename L::V jerk;
};

template <class L>
[[gnu::always_inline]] inline Quotients<L> quotients_of(const Peaks<L>& peaks,
                                                        typename L::V velocity_limit,
                                                        typename L::V acceleration_limit,
                                                        typename L::V jerk_limit) noexcept {
    return Quotients<L>{L::div(peaks.velocity, velocity_limit),
                        L::div(peaks.acceleration, acceleration_limit),
                        L::div(peaks.jerk, jerk_limit)};
}

// The need from the velocity ratio and the roots of the quotients: the largest, NaN where the
// velocity ratio is (a NaN fails every comparison and so stays).
template <class L>
[[gnu::always_inline]] inline typename L::V need_of(typename L::V velocity,
                                                    typename L::V acceleration_root,
                                                    typename L::V jerk_root) noexcept {
    const typename L::V need =
        L::select(L::gt(acceleration_root, velocity), acceleration_root, velocity);
    return L::select(L::gt(jerk_root, need), jerk_root, need);
}

// The compare form: lanes where a peak is not at most its bound, NaN included. With a finite
// positive limit l the rounded ratio p / l is at most 1 exactly when p is at most l (a peak one ulp
// above the limit gives a quotient more than half an ulp above 1, which rounds up), and it is NaN
// exactly when p is.
template <class L>
[[gnu::always_inline]] inline typename L::Mask above(typename L::V peak,
                                                     typename L::V bound) noexcept {
    return L::not_at_most(peak, bound);
}

}  // namespace veltrane::segment
