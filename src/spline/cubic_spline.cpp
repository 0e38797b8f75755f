/*
 * Solves the tridiagonal system for the second derivatives at the knots by forward elimination and
 * back substitution. reshape() cuts one block into all the arrays, factor() or factor_spacing()
 * fills the part that depends on the knots, and solve() or solve_right_sides() reads that part for
 * each range of sequences. In solve() the swept right-hand sides and the final second derivatives
 * share one array, so its values mean nothing to row() until back substitution has passed them. A
 * reshape or a failed factorization must be followed by a successful one before the next solve.
 */
#include "spline/cubic_spline.hpp"

#include <algorithm>
#include <cmath>

#include "segment/moments.hpp"
#include "spline/knot_spacing.hpp"

namespace veltrane::spline {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

}  // namespace

// The set's raw pointers lead into the block of work_, so returning it by value relies on that
// block keeping its address when the set is moved.
Expected<SplineSet> SplineSet::create(std::size_t knot_count, std::size_t count) noexcept {
    SplineSet set;
    const auto made = set.reshape(knot_count, count);
    if (!made) {
        return made.error();
    }
    return set;
}

Expected<void> SplineSet::reshape(std::size_t knot_count, std::size_t count) noexcept {
    // Checked first because a count of 0 would wrap in the unsigned subtraction below.
    if (knot_count < 2) {
        return PlanError(messages::TooFewKnots);
    }
    const std::size_t segments = knot_count - 1;
    // Bounded by the callers' arrays of knot_count × count doubles, so the sum cannot wrap.
    const std::size_t length =
        (3 * segments) + knot_count + (segments * count) + (knot_count * count);
    // A block that is large enough is kept, whatever shape it served before. The new one goes into
    // a local first, so a failed allocation returns before any member has changed.
    if (work_.size() < length) {
        auto work = HeapArray<double>::create(length);
        if (!work) {
            return work.error();
        }
        work_ = std::move(work.value());
    }
    knot_count_ = knot_count;
    count_ = count;
    // The offsets depend on both counts, so the block is cut anew even when it is kept, and old
    // factors are not carried over. With 4 knots and 2 sequences the arrays start at 0, 3, 6, 9,
    // 13 and 19, and the last one ends at 27, the length computed above.
    spacing_ = work_.data();
    six_spacing_ = spacing_ + segments;
    upper_ = six_spacing_ + segments;
    pivot_ = upper_ + segments;
    slope_ = pivot_ + knot_count;
    second_derivative_ = slope_ + (segments * count);
    return {};
}

// The null positions are never read: without Sweep, every use of them is compiled out.
Expected<void> SplineSet::factor(std::span<const double> knots) noexcept {
    return eliminate<false>(knots, nullptr, 0);
}

Expected<void> SplineSet::factor_spacing(std::span<const double> spacing) noexcept {
    // The copy runs for the length of the argument, so it must match the segment count. The values
    // skip the check that fill_knot_spacing() makes for factor().
    std::copy(spacing.begin(), spacing.end(), spacing_);
    return eliminate_spacing<false>(nullptr, 0);
}

Expected<void> SplineSet::factor_and_solve_one(std::span<const double> knots,
                                               const double* positions, std::size_t s,
                                               std::size_t segment) noexcept {
    const auto eliminated = eliminate<true>(knots, positions, s);
    if (!eliminated) {
        return eliminated.error();
    }
    // Knots below `segment` keep their swept values, so only rows from `segment` upwards are valid
    // afterwards, and only for sequence s. With 6 knots and segment 3, knots 4 and 3 are
    // substituted, and row(3) reads exactly those two.
    back_substitute(s, s + 1, segment);
    return {};
}

// Only the first and last rows depend on the end velocities, so they are handled outside the loop
// over the inner knots. With 2 knots that loop is empty and the two end rows are the whole system.
// Calls on disjoint ranges write disjoint elements and share the same factors.
void SplineSet::solve(const double* positions, std::size_t first, std::size_t last,
                      const EndVelocities& ends) noexcept {
    const std::size_t segments = knot_count_ - 1;
    form_slopes(positions, first, last);
    for (std::size_t s = first; s < last; ++s) {
        if (ends.start == nullptr) {
            sweep(0, s, pivot_[0]);
        } else {
            sweep_from(s, ends.start[s]);
        }
    }
    // Knots run in the outer loop because each row needs the swept value of the knot before it,
    // while the sequences do not depend on each other.
    for (std::size_t i = 1; i < segments; ++i) {
        const double pivot = pivot_[i];
        for (std::size_t s = first; s < last; ++s) {
            sweep(i, s, pivot);
        }
    }
    for (std::size_t s = first; s < last; ++s) {
        if (ends.end == nullptr) {
            sweep(segments, s, pivot_[segments]);
        } else {
            sweep_to(s, ends.end[s]);
        }
    }
    back_substitute(first, last, 0);
}

// The end rows get no special right-hand side here, since the caller supplies all of them. Only
// `rhs` is written, so the slopes and second derivatives of an earlier solve() survive.
void SplineSet::solve_right_sides(double* rhs, std::size_t first, std::size_t last) const noexcept {
    using Rows = segment::MomentRows<math::lanes::Scalar>;
    const std::size_t c = count_;
    for (std::size_t s = first; s < last; ++s) {
        rhs[s] = Rows::first_sweep(rhs[s], pivot_[0]);
    }
    for (std::size_t i = 1; i < knot_count_; ++i) {
        for (std::size_t s = first; s < last; ++s) {
            rhs[(i * c) + s] =
                Rows::sweep(rhs[(i * c) + s], spacing_[i - 1], rhs[((i - 1) * c) + s], pivot_[i]);
        }
    }
    // The last knot is already solved once the forward sweep ends, so this starts at the one
    // before it. Testing before decrementing lets the unsigned index reach 0 without wrapping.
    for (std::size_t i = knot_count_ - 1; i-- > 0;) {
        for (std::size_t s = first; s < last; ++s) {
            rhs[(i * c) + s] = Rows::back(rhs[(i * c) + s], upper_[i], rhs[((i + 1) * c) + s]);
        }
    }
}

void SplineSet::form_slopes(const double* positions, std::size_t first, std::size_t last) noexcept {
    const std::size_t c = count_;
    const double* const h = spacing_;
    // The restrict qualifiers promise that `positions` does not overlap this set's slopes.
    double* __restrict const slope = slope_;
    const double* __restrict const p = positions;
    for (std::size_t i = 0; i < knot_count_ - 1; ++i) {
        for (std::size_t s = first; s < last; ++s) {
            slope[(i * c) + s] = segment::MomentRows<math::lanes::Scalar>::slope(
                p[((i + 1) * c) + s], p[(i * c) + s], h[i]);
        }
    }
}

// Row i of sequence s's forward sweep, its right-hand side formed where the sweep reads it: the
// first row from the first slope, the last one as 0 − slope (so that a slope of +0 gives +0),
// every other from the two slopes around its knot.
inline void SplineSet::sweep(std::size_t i, std::size_t s, double pivot) noexcept {
    using Rows = segment::MomentRows<math::lanes::Scalar>;
    const std::size_t c = count_;
    const double* const slope = slope_;
    double* const z = second_derivative_;
    if (i == 0) {
        z[s] = Rows::first_sweep(Rows::first_rhs(slope[s], segment::AtRest{}), pivot);
        return;
    }
    const std::size_t segments = knot_count_ - 1;
    const double slope_before = slope[((i - 1) * c) + s];
    // The last knot has no segment after it, so slope row `segments` does not exist and must not
    // be read.
    const double r = i < segments ? Rows::inner_rhs(slope[(i * c) + s], slope_before)
                                  : Rows::last_rhs(slope_before, segment::AtRest{});
    z[(i * c) + s] = Rows::sweep(r, spacing_[i - 1], z[((i - 1) * c) + s], pivot);
}

// The first and the last row of sequence s's forward sweep with a given end velocity.
void SplineSet::sweep_from(std::size_t s, double start_velocity) noexcept {
    using Rows = segment::MomentRows<math::lanes::Scalar>;
    second_derivative_[s] =
        Rows::first_sweep(Rows::first_rhs(slope_[s], start_velocity), pivot_[0]);
}

void SplineSet::sweep_to(std::size_t s, double end_velocity) noexcept {
    using Rows = segment::MomentRows<math::lanes::Scalar>;
    const std::size_t c = count_;
    const std::size_t segments = knot_count_ - 1;
    double* const z = second_derivative_;
    // Reads the swept value of the knot before, so it must follow the sweep of every earlier row.
    z[(segments * c) + s] =
        Rows::sweep(Rows::last_rhs(slope_[((segments - 1) * c) + s], end_velocity),
                    spacing_[segments - 1], z[((segments - 1) * c) + s], pivot_[segments]);
}

// The spacing and the elimination; with `Sweep`, sequence `s`'s forward sweep in the same pass,
// with solve()'s operations: the two recurrences wait on their own divisions, so that run side by
// side each hides the other's wait.
template <bool Sweep>
Expected<void> SplineSet::eliminate(std::span<const double> knots, const double* positions,
                                    std::size_t s) noexcept {
    const std::size_t segments = knot_count_ - 1;
    const auto spaced = fill_knot_spacing(knots, {spacing_, segments});
    // A bad spacing is reported before any pivot is formed, so it takes precedence over a pivot
    // failure at an earlier knot.
    if (!spaced) {
        return spaced.error();
    }
    return eliminate_spacing<Sweep>(positions, s);
}

template <bool Sweep>
Expected<void> SplineSet::eliminate_spacing(const double* positions, std::size_t s) noexcept {
    const std::size_t segments = knot_count_ - 1;
    const double* const h = spacing_;
    for (std::size_t i = 0; i < segments; ++i) {
        six_spacing_[i] = h[i] * 6.0;
    }
    if constexpr (Sweep) {
        // All slopes must exist before the loop below, as the sweep of row i reads those of
        // segments i − 1 and i.
        form_slopes(positions, s, s + 1);
    }
    pivot_[0] = segment::first_pivot(h[0]);
    upper_[0] = segment::kFirstUpper;
    if constexpr (Sweep) {
        sweep(0, s, pivot_[0]);
    }
    for (std::size_t i = 1; i < segments; ++i) {
        const double pivot = segment::inner_pivot(h[i - 1], h[i], upper_[i - 1]);
        // The index reported is that of the knot. By now the spacing and the pivots before i are
        // overwritten, so the previous factorization is lost as well.
        if (!segment::usable_pivot(pivot)) {
            return PlanError(messages::InvalidPivot, i);
        }
        pivot_[i] = pivot;
        upper_[i] = segment::upper_entry(h[i], pivot);
        if constexpr (Sweep) {
            sweep(i, s, pivot);
        }
    }
    // With 2 knots the loop above does not run, and this pivot follows directly from the first
    // row's entries.
    const double last_pivot = segment::last_pivot(h[segments - 1], upper_[segments - 1]);
    if (!segment::usable_pivot(last_pivot)) {
        return PlanError(messages::InvalidLastPivot);
    }
    pivot_[segments] = last_pivot;
    if constexpr (Sweep) {
        sweep(segments, s, last_pivot);
    }
    return {};
}

// Back substitution of sequences [first, last) down to knot `lowest_knot`.
void SplineSet::back_substitute(std::size_t first, std::size_t last,
                                std::size_t lowest_knot) noexcept {
    const std::size_t c = count_;
    double* __restrict const z = second_derivative_;
    // Descending order matters: each knot reads the finished value of the knot above it,
    // overwriting its own swept value in place.
    for (std::size_t i = knot_count_ - 1; i-- > lowest_knot;) {
        const double u = upper_[i];
        for (std::size_t s = first; s < last; ++s) {
            z[(i * c) + s] = segment::MomentRows<math::lanes::Scalar>::back(z[(i * c) + s], u,
                                                                            z[((i + 1) * c) + s]);
        }
    }
}

}  // namespace veltrane::spline
