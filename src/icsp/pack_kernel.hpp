// The pack pass, written once over a lane type and compiled once per instruction set. Include it
// only from a pack_pass_<set>.cpp, after defining the lane type there in an unnamed namespace:
// the instantiation then has internal linkage, and no code compiled for a wider instruction set
// can be merged into another path.
//
// The lane type L supplies V (a pack of doubles), Mask (one bit per lane), `width`, the IEEE
// operations add, sub, mul, div and sqrt lane by lane, abs and neg (sign bit only), max (for
// operands that are not NaN: NaN is tested separately), the comparisons gt and lt and
// unordered (either operand NaN), mask_or, mask_and, select(mask, if_set, if_clear), any,
// hmax (the largest lane, of lanes that are not NaN) and cube_roots over an array.
#pragma once

#include <cstddef>

#include "icsp/pack_pass.hpp"

namespace veltrane::icsp {

template <class L>
struct PackKernel {
    using V = typename L::V;
    using Mask = typename L::Mask;
    static constexpr std::size_t W = L::width;

    // Below this magnitude the cubic coefficient counts as zero (as in the scalar evaluation).
    static constexpr double kCubicFloor = 1e-12;

    static void run(const PackPass& p) noexcept {
        forward_sweep(p);
        back_substitute_and_scale(p);
    }

    // slope_i = (x_{i+1} − x_i) / h_i, r_i = (slope_i − slope_{i−1}) · 6 with the clamped ends,
    // z_i = (r_i − h_{i−1} · z_{i−1}) / pivot_i.
    static void forward_sweep(const PackPass& p) noexcept {
        const std::size_t n = p.waypoint_count;
        const std::size_t segments = n - 1;
        const double* const x = p.positions;
        const V six = L::splat(6.0);

        V slope_before = L::div(L::sub(L::load(x + W), L::load(x)), L::splat(p.spacing[0]));
        L::store(p.slope, slope_before);
        V z_before = L::div(L::mul(slope_before, six), L::splat(p.pivot[0]));
        L::store(p.sweep, z_before);
        for (std::size_t i = 1; i < segments; ++i) {
            const V slope = L::div(L::sub(L::load(x + (i + 1) * W), L::load(x + i * W)),
                                   L::splat(p.spacing[i]));
            L::store(p.slope + i * W, slope);
            const V r = L::mul(L::sub(slope, slope_before), six);
            const V z = L::div(L::sub(r, L::mul(L::splat(p.spacing[i - 1]), z_before)),
                               L::splat(p.pivot[i]));
            L::store(p.sweep + i * W, z);
            slope_before = slope;
            z_before = z;
        }
        // The last row is formed as 0 − slope so that a slope of +0 gives +0.
        const V r_last = L::mul(L::sub(L::splat(0.0), slope_before), six);
        const V z_last = L::div(L::sub(r_last, L::mul(L::splat(p.spacing[segments - 1]), z_before)),
                                L::splat(p.pivot[segments]));
        L::store(p.sweep + segments * W, z_last);
    }

    // From the last segment to the first: M_i = z_i − u_i · M_{i+1}, the segment's polynomial
    // from M_i and M_{i+1}, its peaks against the limits, in blocks whose cube roots are taken
    // together.
    static void back_substitute_and_scale(const PackPass& p) noexcept {
        const std::size_t segments = p.waypoint_count - 1;
        V m_after = L::load(p.sweep + segments * W);
        std::size_t end = segments;
        while (end > 0) {
            const std::size_t begin = end > kScaleBlock ? end - kScaleBlock : 0;
            for (std::size_t i = end; i-- > begin;) {
                const V m = L::sub(L::load(p.sweep + i * W), L::mul(L::splat(p.upper[i]), m_after));
                measure_segment(p, i, m, m_after, p.partial + (i - begin) * W,
                                p.quotient + (i - begin) * W);
                m_after = m;
            }
            const std::size_t count = end - begin;
            L::cube_roots(p.quotient, p.quotient, count * W);
            for (std::size_t k = 0; k < count; ++k) {
                fold_segment(p, begin + k, L::load(p.partial + k * W), L::load(p.quotient + k * W));
            }
            end = begin;
        }
    }

    // Stores the larger of the velocity and acceleration ratios (NaN where the joint broke down)
    // and the jerk quotient whose cube root is the jerk ratio.
    static void measure_segment(const PackPass& p, std::size_t i, V m, V m_after, double* partial,
                                double* quotient) noexcept {
        const double h_scalar = p.spacing[i];
        const V h = L::splat(h_scalar);
        const V slope = L::load(p.slope + i * W);
        const V a = L::div(L::sub(m_after, m), L::splat(h_scalar * 6.0));
        const V b = L::mul(m, L::splat(0.5));
        const V c = L::sub(
            slope, L::div(L::mul(L::add(L::mul(m, L::splat(2.0)), m_after), h), L::splat(6.0)));

        const V a3 = L::mul(a, L::splat(3.0));
        const V b2 = L::mul(b, L::splat(2.0));
        const V a6 = L::mul(a, L::splat(6.0));

        const V v_start = L::abs(c);
        const V v_end = L::abs(L::add(L::add(L::mul(L::mul(a3, h), h), L::mul(b2, h)), c));
        V velocity = L::max(v_start, v_end);
        Mask broke_down = L::unordered(v_start, v_end);

        // The interior extremum of the velocity, where the scalar evaluation takes it.
        const V t_star = L::div(L::neg(b), a3);
        const Mask interior = L::mask_and(
            L::mask_and(L::gt(L::abs(a), L::splat(kCubicFloor)), L::gt(t_star, L::splat(0.0))),
            L::lt(t_star, h));
        const V v_mid =
            L::abs(L::add(L::add(L::mul(L::mul(a3, t_star), t_star), L::mul(b2, t_star)), c));
        velocity = L::select(interior, L::max(velocity, v_mid), velocity);
        broke_down = L::mask_or(broke_down, L::mask_and(interior, L::unordered(v_mid, v_mid)));

        const V acc_start = L::abs(b2);
        const V acc_end = L::abs(L::add(L::mul(a6, h), b2));
        const V acceleration = L::max(acc_start, acc_end);
        const V jerk = L::abs(a6);
        broke_down = L::mask_or(
            broke_down, L::mask_or(L::unordered(acc_start, acc_end), L::unordered(jerk, jerk)));

        const V rv = L::div(velocity, L::load(p.velocity_limit));
        const V ra = L::sqrt(L::div(acceleration, L::load(p.acceleration_limit)));
        broke_down = L::mask_or(broke_down, L::unordered(rv, ra));
        L::store(partial, L::select(broke_down, L::splat(__builtin_nan("")), L::max(rv, ra)));
        L::store(quotient, L::div(jerk, L::load(p.jerk_limit)));
    }

    // The segment's scale: the largest joint factor, or NaN if any joint's factor is NaN.
    static void fold_segment(const PackPass& p, std::size_t i, V partial, V rj) noexcept {
        const bool broke_down = L::any(L::unordered(partial, rj));
        double scale = L::hmax(L::max(partial, rj));
        if (broke_down) {
            scale = __builtin_nan("");
        }
        if (!p.first_pack) {
            // An earlier pack's NaN stays, and so does an earlier larger scale.
            const double before = p.scales[i];
            const bool keep_before = before != before || (scale == scale && before > scale);
            if (keep_before) {
                scale = before;
            }
        }
        p.scales[i] = scale;
    }
};

}  // namespace veltrane::icsp
