// The pack pass, written once over a lane type and a pack count, and compiled once per
// instruction set: the segment kernel's moment solve (segment/moments.hpp) and peaks
// (segment/peaks.hpp, with the planner's rule) arranged for the planner's iteration. Include it
// only from a pack_pass_<set>.cpp, with the lane type of that set (math/lanes/<set>.hpp, in an
// unnamed namespace): the instantiation then has internal linkage, and no code compiled for a wider
// instruction set can be merged into another path.
//
// The lane type L supplies V (a pack of doubles), Mask (one bit per lane), kWidth, load and
// load_first(from, count) (the first count lanes from memory and zero in the others, touching no
// memory past them), the IEEE operations add, sub, mul, div and sqrt lane by lane, abs and neg
// (sign bit only), max (for operands that are not NaN: NaN is tested separately), the comparisons
// gt and lt and unordered (either operand NaN), mask_or, mask_and, select(mask, if_set, if_clear),
// any, hmax (the largest lane, of lanes that are not NaN), hmax_each (hmax of W packs stored
// one after the other, as the lanes of one pack) and cube_roots over an array.
#pragma once

#include <cstddef>

#include "icsp/pack_pass.hpp"
#include "segment/moments.hpp"
#include "segment/peaks.hpp"

namespace veltrane::icsp {

template <class L, std::size_t G>
struct PackGroupKernel {
    using V = typename L::V;
    using Mask = typename L::Mask;
    using Rows = segment::MomentRows<L>;
    static constexpr std::size_t W = L::kWidth;

    // How far ahead the passes ask for their data. On long paths the arrays no longer fit the
    // caches, and the forward sweep and the back substitution walk them in opposite directions.
    static constexpr std::size_t kPrefetchSegments = 16;
    static constexpr std::size_t kEntryBytes = 2 * G * W * sizeof(double);
    // Segments whose rows the back pass forms before it measures them: a multiple of the
    // widths, a divisor of kScaleBlock.
    static constexpr std::size_t kRowBlock = 8;
    static_assert(kRowBlock % W == 0 && kScaleBlock % kRowBlock == 0);
    // Two lanes reduce with one shuffle and one maximum, less than their way through memory.
    static constexpr bool kReduceInLoop = W <= 2;

    static std::size_t run(const PackPass& p) noexcept {
        std::size_t failed = 0;
        if (!p.factor) {
            failed = forward_sweep<false, false>(p);
        } else if (p.axis == nullptr) {
            failed = forward_sweep<true, false>(p);
        } else {
            failed = forward_sweep<true, true>(p);
        }
        if (failed == 0) {
            back_substitute_and_scale(p);
        }
        return failed;
    }

    // The knot spacing of a pass that forms the time axis on its way: next_i = d_i · s_i,
    // t_{i+1} = t_i + next_i, h_i = t_{i+1} − t_i, in segment order, and whether every duration was
    // finite and positive, every knot finite and every spacing positive. The tests are written
    // with builtins and operators only: nothing compiled here may be shared with code built for
    // another instruction set.
    struct AxisCursor {
        const double* durations = nullptr;
        const double* scales = nullptr;
        double* next = nullptr;
        double* axis = nullptr;
        double* spacing = nullptr;
        double running = 0.0;
        bool sound = true;

        double spacing_at(std::size_t i) noexcept {
            const double duration = durations[i] * scales[i];
            next[i] = duration;
            const double before = running;
            running = running + duration;
            axis[i + 1] = running;
            const double h = running - before;
            spacing[i] = h;
            sound = sound & (duration > 0.0) & (duration <= __DBL_MAX__) & (h > 0.0);
            return h;
        }
        // A knot sum that stayed finite to the end was finite throughout: the durations are
        // positive.
        bool finished_sound() const noexcept { return sound && running <= __DBL_MAX__; }
    };

    // slope_i = (x_{i+1} − x_i) / h_i, r_i = (slope_i − slope_{i−1}) · 6 with the clamped ends,
    // z_i = (r_i − h_{i−1} · z_{i−1}) / pivot_i. With `factor`, the shared pivots and
    // super-diagonal are computed on the way (pivot_i = (h_{i−1} + h_i) · 2 − h_{i−1} · u_{i−1},
    // u_i = h_i / pivot_i), so that their chain of divisions overlaps the lanes' own; the first
    // pivot that is not usable stops the sweep and its node is returned. With `form_axis` as well,
    // the spacing comes from the time axis the sweep forms (AxisCursor), whose arithmetic then
    // overlaps the chains too; an axis that fails its checks returns kAxisUnsound at the end.
    template <bool factor, bool form_axis>
    static std::size_t forward_sweep(const PackPass& p) noexcept {
        const std::size_t segments = p.waypoint_count - 1;
        const std::size_t stride = p.stride;
        const std::size_t work = p.work_stride;
        const double* const x = p.positions;
        const double* const h = p.spacing;
        const std::size_t last_joints = p.last_pack_joints;
        // The positions of pack g at one waypoint.
        const auto joints = [last_joints](const double* waypoint, std::size_t g) {
            return g + 1 < G ? L::load(waypoint + g * W)
                             : L::load_first(waypoint + g * W, last_joints);
        };
        double* const pivot = p.pivot;
        double* const upper = p.upper;
        double* const slope_out = p.slope;
        double* const sweep = p.sweep;

        AxisCursor cursor{p.durations, p.duration_scales, p.next_durations, p.axis, p.spacing};
        const auto spacing_at = [&](std::size_t i) {
            if constexpr (form_axis) {
                return cursor.spacing_at(i);
            } else {
                return h[i];
            }
        };
        if constexpr (form_axis) {
            p.axis[0] = 0.0;
        }
        // The latest spacing, and the shared chain in registers: the latest pivot's
        // super-diagonal entry.
        double h_before_scalar = spacing_at(0);
        double upper_before = segment::kFirstUpper;
        if constexpr (factor) {
            pivot[0] = segment::first_pivot(h_before_scalar);
            upper[0] = upper_before;
        }
        // Each waypoint's positions are loaded once: the later end of one segment is the earlier
        // end of the next.
        V x_before[G];
        V slope_before[G];
        V z_before[G];
        for (std::size_t g = 0; g < G; ++g) {
            x_before[g] = joints(x + stride, g);
            slope_before[g] = Rows::slope(x_before[g], joints(x, g), L::splat(h_before_scalar));
            L::store(slope_out + g * W, slope_before[g]);
            z_before[g] = Rows::first_sweep(Rows::first_rhs(slope_before[g], segment::AtRest{}),
                                            L::splat(pivot[0]));
            L::store(sweep + g * W, z_before[g]);
        }
        for (std::size_t i = 1; i < segments; ++i) {
            const double h_scalar = spacing_at(i);
            double row_pivot = 0.0;
            if constexpr (factor) {
                row_pivot = segment::inner_pivot(h_before_scalar, h_scalar, upper_before);
                if (!segment::usable_pivot(row_pivot)) {
                    return i;
                }
                upper_before = segment::upper_entry(h_scalar, row_pivot);
                pivot[i] = row_pivot;
                upper[i] = upper_before;
            } else {
                row_pivot = pivot[i];
            }
            const V h_here = L::splat(h_scalar);
            const V h_before = L::splat(h_before_scalar);
            h_before_scalar = h_scalar;
            const V pivot_here = L::splat(row_pivot);
            const double* const row = x + i * stride;
            if (i + kPrefetchSegments < segments) {
                __builtin_prefetch(row + kPrefetchSegments * stride);
                const char* const entry =
                    reinterpret_cast<const char*>(slope_out + (i + kPrefetchSegments) * work);
                for (std::size_t line = 0; line < kEntryBytes; line += 64) {
                    __builtin_prefetch(entry + line, 1);
                }
            }
            for (std::size_t g = 0; g < G; ++g) {
                const V x_after = joints(row + stride, g);
                const V slope = Rows::slope(x_after, x_before[g], h_here);
                x_before[g] = x_after;
                L::store(slope_out + i * work + g * W, slope);
                const V z = Rows::sweep(Rows::inner_rhs(slope, slope_before[g]), h_before,
                                        z_before[g], pivot_here);
                L::store(sweep + i * work + g * W, z);
                slope_before[g] = slope;
                z_before[g] = z;
            }
        }
        const double g_last = h_before_scalar;
        double row_pivot = 0.0;
        if constexpr (factor) {
            row_pivot = segment::last_pivot(g_last, upper_before);
            if (!segment::usable_pivot(row_pivot)) {
                return segments;
            }
            pivot[segments] = row_pivot;
            if constexpr (form_axis) {
                if (!cursor.finished_sound()) {
                    return kAxisUnsound;
                }
            }
        } else {
            row_pivot = pivot[segments];
        }
        const V last_pivot = L::splat(row_pivot);
        for (std::size_t g = 0; g < G; ++g) {
            const V z_last = Rows::sweep(Rows::last_rhs(slope_before[g], segment::AtRest{}),
                                         L::splat(g_last), z_before[g], last_pivot);
            L::store(sweep + segments * work + g * W, z_last);
        }
        return 0;
    }

    // From the last segment to the first: M_i = z_i − u_i · M_{i+1}, the segment's polynomial
    // from M_i and M_{i+1}, its peaks against the limits, in blocks whose roots are taken
    // together. Only a segment's largest factor is kept, and the correctly rounded square and
    // cube roots never decrease, so the root of the joints' largest quotient is the joints'
    // largest root, bit for bit: one square root and one cube root per segment.
    //
    // The divisions of neighbouring segments overlap: a few segments' polynomials are formed
    // first, along the chain of moments, and then measured, each independently of the others;
    // their quotients stay in lanes until all of them are measured, and the largest lane of W
    // segments at a time comes from one transposed reduction, so that no segment waits on its
    // horizontal maxima. Every quotient of a segment whose numbers did not break down is finite
    // or infinite and not below +0, so its largest lane is the same whatever order the lanes are
    // compared in; a segment that broke down gets a NaN ratio.
    static void back_substitute_and_scale(const PackPass& p) noexcept {
        // Copies of the pass's fields: the vector stores below may alias anything, so the fields
        // themselves would be read again after every one.
        const PackPass q = p;
        const std::size_t segments = q.waypoint_count - 1;
        const std::size_t stride = q.work_stride;
        // Per segment of a block: the largest velocity ratio (NaN where a joint broke down) and
        // the largest acceleration quotient in `partial`, the largest jerk quotient in
        // `quotient`.
        double* const velocity_ratio = q.partial;
        double* const acceleration_quotient = q.partial + kScaleBlock;
        double* const jerk_quotient = q.quotient;
        V m_after[G];
        for (std::size_t g = 0; g < G; ++g) {
            m_after[g] = L::load(q.sweep + segments * stride + g * W);
        }
        std::size_t end = segments;
        while (end > 0) {
            const std::size_t begin = end > kScaleBlock ? end - kScaleBlock : 0;
            // Row blocks from the top of the block down, each starting kRowBlock segments apart
            // from `begin`, so that the blocks of W segments reduced together start there too.
            for (std::size_t top = end; top > begin;) {
                const std::size_t bottom = begin + (top - begin - 1) / kRowBlock * kRowBlock;
                segment::Row<L> rows[kRowBlock][G];
                for (std::size_t i = top; i-- > bottom;) {
                    if (i >= kPrefetchSegments) {
                        const char* const entry = reinterpret_cast<const char*>(
                            q.slope + (i - kPrefetchSegments) * stride);
                        for (std::size_t line = 0; line < kEntryBytes; line += 64) {
                            __builtin_prefetch(entry + line);
                        }
                    }
                    const V u = L::splat(q.upper[i]);
                    for (std::size_t g = 0; g < G; ++g) {
                        const V m =
                            Rows::back(L::load(q.sweep + i * stride + g * W), u, m_after[g]);
                        rows[i - bottom][g] = segment_row(q, i, g, m, m_after[g]);
                        m_after[g] = m;
                    }
                }
                measure_rows(q, bottom, top, rows, velocity_ratio + (bottom - begin),
                             acceleration_quotient + (bottom - begin),
                             jerk_quotient + (bottom - begin));
                top = bottom;
            }
            const std::size_t count = end - begin;
            L::cube_roots(jerk_quotient, jerk_quotient, count);
            std::size_t k = 0;
            for (; k + W <= count; k += W) {
                fold_segments(q, begin + k, L::load(velocity_ratio + k),
                              L::sqrt(L::load(acceleration_quotient + k)),
                              L::load(jerk_quotient + k));
            }
            for (; k < count; ++k) {
                fold_segment(q, begin + k, velocity_ratio[k],
                             __builtin_sqrt(acceleration_quotient[k]), jerk_quotient[k]);
            }
            end = begin;
        }
    }

    // The largest velocity ratio (NaN where a joint broke down), acceleration quotient and jerk
    // quotient of segments bottom to top − 1 over their joints, from their rows, into entries 0
    // to top − bottom − 1.
    static void measure_rows(const PackPass& q, std::size_t bottom, std::size_t top,
                             const segment::Row<L> (&rows)[kRowBlock][G], double* velocity_ratio,
                             double* acceleration_quotient, double* jerk_quotient) noexcept {
        // Each segment's largest quotients over the packs, lane by lane.
        double lane_velocity[kRowBlock * W];
        double lane_acceleration[kRowBlock * W];
        double lane_jerk[kRowBlock * W];
        for (std::size_t i = top; i-- > bottom;) {
            Quotients largest{};
            for (std::size_t g = 0; g < G; ++g) {
                const Quotients pack = measure_row(q, i, g, rows[i - bottom][g]);
                largest = g == 0 ? pack : largest.max(pack);
            }
            const std::size_t k = i - bottom;
            if constexpr (kReduceInLoop) {
                velocity_ratio[k] =
                    L::any(largest.broke_down) ? __builtin_nan("") : L::hmax(largest.velocity);
                acceleration_quotient[k] = L::hmax(largest.acceleration);
                jerk_quotient[k] = L::hmax(largest.jerk);
            } else {
                L::store(lane_velocity + k * W, largest.velocity);
                L::store(lane_acceleration + k * W, largest.acceleration);
                L::store(lane_jerk + k * W, largest.jerk);
                velocity_ratio[k] = L::any(largest.broke_down) ? __builtin_nan("") : 0.0;
            }
        }
        if constexpr (!kReduceInLoop) {
            const std::size_t count = top - bottom;
            std::size_t k = 0;
            for (; k + W <= count; k += W) {
                const V broke_down = L::load(velocity_ratio + k);
                L::store(velocity_ratio + k,
                         L::select(L::unordered(broke_down, broke_down), broke_down,
                                   L::hmax_each(lane_velocity + k * W)));
                L::store(acceleration_quotient + k, L::hmax_each(lane_acceleration + k * W));
                L::store(jerk_quotient + k, L::hmax_each(lane_jerk + k * W));
            }
            for (; k < count; ++k) {
                if (velocity_ratio[k] == velocity_ratio[k]) {
                    velocity_ratio[k] = L::hmax(L::load(lane_velocity + k * W));
                }
                acceleration_quotient[k] = L::hmax(L::load(lane_acceleration + k * W));
                jerk_quotient[k] = L::hmax(L::load(lane_jerk + k * W));
            }
        }
    }

    // One pack's velocity ratios and acceleration and jerk quotients in a segment (the square
    // root of the acceleration quotient and the cube root of the jerk quotient are the ratios),
    // and the lanes whose numbers broke down.
    struct Quotients {
        V velocity;
        V acceleration;
        V jerk;
        Mask broke_down;

        Quotients max(const Quotients& other) const noexcept {
            return {L::max(velocity, other.velocity), L::max(acceleration, other.acceleration),
                    L::max(jerk, other.jerk), L::mask_or(broke_down, other.broke_down)};
        }
    };

    // Segment i's polynomial in pack g from its moments.
    static segment::Row<L> segment_row(const PackPass& p, std::size_t i, std::size_t g, V m,
                                       V m_after) noexcept {
        const double h_scalar = p.spacing[i];
        const V slope = L::load(p.slope + i * p.work_stride + g * W);
        return segment::row_of<L>(m, m_after, slope, L::splat(h_scalar), L::splat(h_scalar * 6.0));
    }

    static Quotients measure_row(const PackPass& p, std::size_t i, std::size_t g,
                                 const segment::Row<L>& row) noexcept {
        const segment::Peaks<L> peaks =
            segment::peaks_of<L, segment::kScaleRule>(row, L::splat(p.spacing[i]));
        // The limits are finite and positive, so a quotient is NaN only where its peak is, and
        // every NaN peak is in `broke_down` already.
        const segment::Quotients<L> q = segment::quotients_of<L>(
            peaks, L::load(p.velocity_limit + g * W), L::load(p.acceleration_limit + g * W),
            L::load(p.jerk_limit + g * W));
        return {q.velocity, q.acceleration, q.jerk, peaks.broke_down};
    }

    // fold_segment for the W segments from i on, lane by lane: a NaN velocity ratio fails every
    // comparison and so stays, as the test for it does there.
    static void fold_segments(const PackPass& p, std::size_t i, V velocity, V acceleration,
                              V jerk) noexcept {
        V scale = segment::need_of<L>(velocity, acceleration, jerk);
        if (!p.first_pass) {
            const V before = L::load(p.scales + i);
            const Mask keep_before = L::mask_or(L::unordered(before, before), L::gt(before, scale));
            scale = L::select(keep_before, before, scale);
        }
        L::store(p.scales + i, scale);
    }

    // The segment's scale: the largest of its ratios, NaN if any joint's numbers broke down
    // (`velocity` is NaN then).
    static void fold_segment(const PackPass& p, std::size_t i, double velocity, double acceleration,
                             double jerk) noexcept {
        double scale = velocity;
        if (scale == scale) {
            scale = acceleration > scale ? acceleration : scale;
            scale = jerk > scale ? jerk : scale;
        }
        if (!p.first_pass) {
            // An earlier pass's NaN stays, and so does an earlier larger scale.
            const double before = p.scales[i];
            const bool keep_before = before != before || (scale == scale && before > scale);
            if (keep_before) {
                scale = before;
            }
        }
        p.scales[i] = scale;
    }
};

// A pass over 1 to kPacksPerPass packs.
template <class L>
std::size_t run_pack_pass(const PackPass& p) noexcept {
    switch (p.packs) {
        case 1:
            return PackGroupKernel<L, 1>::run(p);
        case 2:
            return PackGroupKernel<L, 2>::run(p);
        case 3:
            return PackGroupKernel<L, 3>::run(p);
        default:
            return PackGroupKernel<L, 4>::run(p);
    }
}

}  // namespace veltrane::icsp
