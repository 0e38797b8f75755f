// The segment checks, written once over a lane type L. Include it only from a
// segment_checks_<set>.cpp, with the lane type of that set (math/lanes/<set>.hpp, in an unnamed
// namespace): the instantiation then has internal linkage.
#pragma once

#include <cstddef>
#include <limits>

#include "segment/peaks.hpp"
#include "segment_checks.hpp"

namespace veltrane::trajectory {
namespace {

// Measures one segment's joints W at a time against their velocity, acceleration and jerk limits.
// Both entry points walk the joints in groups: group_start picks the first joint, rows_at brings
// the coefficients into lanes, and the peaks computed from them are either compared with the
// limits (check) or divided by them and written out (ratios). Nothing is kept between calls;
// within a call only the lane masks carry over from group to group.
template <class L>
struct SegmentCheckKernel {
    using V = typename L::V;
    using Mask = typename L::Mask;
    static constexpr std::size_t W = L::kWidth;

    // Joints j to j + W − 1 of the segment: their row, and the lanes where a coefficient is not
    // finite.
    struct JointRows {
        segment::Row<L> row;
        Mask not_finite;
    };

    // Reads W consecutive joints from j, so j + W must not exceed the segment's joint count.
    static JointRows rows_at(const SegmentJoints& s, std::size_t j) noexcept {
        if (s.rows != nullptr) {
            double a[W];
            double b[W];
            double c[W];
            for (std::size_t k = 0; k < W; ++k) {
                a[k] = s.rows[j + k].a;
                b[k] = s.rows[j + k].b;
                c[k] = s.rows[j + k].c;
            }
            // Zero is not greater than zero, so this mask is false in every lane: rows handed in
            // ready-made are not tested, and not_finite can only be raised on the moments path
            // below.
            return {{L::load(a), L::load(b), L::load(c)}, L::gt(L::splat(0.0), L::splat(0.0))};
        }
        const segment::Row<L> row =
            segment::row_of<L>(L::load(s.start_moments + j), L::load(s.end_moments + j),
                               L::load(s.slopes + j), L::splat(s.spacing), L::splat(s.six_spacing));
        const V largest = L::splat(std::numeric_limits<double>::max());
        // Written as "not at most the largest double" so that a NaN, which fails every ordered
        // comparison, is flagged along with both infinities.
        const Mask not_finite = L::mask_or(L::mask_or(L::not_at_most(L::abs(row.a), largest),
                                                      L::not_at_most(L::abs(row.b), largest)),
                                           L::not_at_most(L::abs(row.c), largest));
        return {row, not_finite};
    }

    // The groups of W joints cover every joint; the last group overlaps the one before it, which
    // changes no answer (a joint measured twice).
    static std::size_t group_start(std::size_t from, std::size_t dof) noexcept {
        // With 7 joints and W = 4 the groups start at 0 and 3, so joint 3 is measured twice. Needs
        // dof >= W, since the unsigned subtraction would wrap otherwise.
        return from + W <= dof ? from : dof - W;
    }

    // Gathers the findings of all joints without stopping early, so the answer tells that
    // something was found but not at which joint; a caller that needs the place has to look it up.
    // With no joints every flag is false.
    static PeakCheck check(const SegmentJoints& s, const PeakBounds& bounds) noexcept {
        const V h = L::splat(s.spacing);
        const V factors[3] = {L::splat(bounds.factors[0]), L::splat(bounds.factors[1]),
                              L::splat(bounds.factors[2])};
        Mask above_bound = L::gt(L::splat(0.0), L::splat(0.0));
        Mask above_limit = above_bound;
        Mask nan = above_bound;
        Mask not_finite = above_bound;
        for (std::size_t from = 0; from < s.dof; from += W) {
            const std::size_t j = group_start(from, s.dof);
            const JointRows rows = rows_at(s, j);
            not_finite = L::mask_or(not_finite, rows.not_finite);
            const segment::Peaks<L> peaks = segment::peaks_of<L, segment::kExactRule>(rows.row, h);
            // The order must match that of bounds.limits and bounds.factors, which are indexed by
            // the same q.
            const V values[3] = {peaks.velocity, peaks.acceleration, peaks.jerk};
            for (std::size_t q = 0; q < 3; ++q) {
                const V limit = L::load(bounds.limits[q] + j);
                // A value is unordered with itself only when it is NaN.
                nan = L::mask_or(nan, L::unordered(values[q], values[q]));
                above_limit = L::mask_or(above_limit, segment::above<L>(values[q], limit));
                above_bound = L::mask_or(above_bound,
                                         segment::above<L>(values[q], L::mul(limit, factors[q])));
            }
        }
        return PeakCheck{L::any(above_bound), L::any(above_limit), L::any(nan), L::any(not_finite)};
    }

    // Writes three values per joint to `out`, which needs room for 3 · dof doubles. They are
    // written even when the result is true, meaning that some coefficient was not finite.
    static bool ratios(const SegmentJoints& s, const double* const limits[3],
                       double* out) noexcept {
        const V h = L::splat(s.spacing);
        Mask not_finite = L::gt(L::splat(0.0), L::splat(0.0));
        for (std::size_t from = 0; from < s.dof; from += W) {
            const std::size_t j = group_start(from, s.dof);
            const JointRows rows = rows_at(s, j);
            not_finite = L::mask_or(not_finite, rows.not_finite);
            const segment::Peaks<L> peaks = segment::peaks_of<L, segment::kExactRule>(rows.row, h);
            const segment::Quotients<L> q = segment::quotients_of<L>(
                peaks, L::load(limits[0] + j), L::load(limits[1] + j), L::load(limits[2] + j));
            double v[W];
            double a[W];
            double k[W];
            L::store(v, q.velocity);
            L::store(a, q.acceleration);
            L::store(k, q.jerk);
            for (std::size_t lane = 0; lane < W; ++lane) {
                // Lanes hold one quantity for several joints, while `out` holds the three
                // quantities of a joint together: the acceleration ratio of joint 5 lands in
                // out[16].
                double* const joint = out + (3 * (j + lane));
                joint[0] = v[lane];
                joint[1] = a[lane];
                joint[2] = k[lane];
            }
        }
        return L::any(not_finite);
    }
};

template <class L>
SegmentCheckLanes segment_check_lanes() noexcept {
    // Naming the two functions here instantiates them for L, so a caller can run them through the
    // returned pair without knowing the lane type.
    return SegmentCheckLanes{SegmentCheckKernel<L>::check, SegmentCheckKernel<L>::ratios};
}

}  // namespace
}  // namespace veltrane::trajectory
