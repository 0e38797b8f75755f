// The clamped cubic spline of one sequence of positions over one sequence of knot times: a cubic
// per segment, through every position, continuous in position, velocity and acceleration, with
// zero velocity at both ends: the segment kernel's moment solve and rows (src/segment) over
// whole sequences. It knows nothing of joints, limits or iterations.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"

namespace veltrane::spline {

// Segment i as p(τ) = a·τ³ + b·τ² + c·τ + d in the local time τ = t − knots[i]: d is the position
// at the knot, c the start velocity, 2b the start acceleration and 6a the constant jerk.
struct SegmentRow {
    double a;
    double b;
    double c;
    double d;
};

// The clamped splines of several sequences of positions over one sequence of knots, fitted side
// by side. The fit's matrix depends on the knots alone, so its elimination is done once for all
// sequences; their own recurrences then run interleaved, one knot at a time for every sequence,
// so that they overlap instead of waiting on each other. Each sequence gets the one-sequence fit's
// operations in its order (tests/reference/clamped_spline): the same bits. The work arrays are made
// once and serve any number of fits over knots of the same count, so that repeated fits allocate
// nothing.
class SplineSet {
  public:
    // Work for `knot_count` knots (at least 2) and `count` sequences.
    static core::Expected<SplineSet> create(std::size_t knot_count, std::size_t count) noexcept;

    // No work yet: reshape() makes it.
    SplineSet() noexcept = default;

    // Work for `knot_count` knots (at least 2) and `count` sequences in the block this set already
    // holds, a larger one only when it is too small, so that fits of many paths one after the
    // other allocate only when a path is larger than every one before it. On failure the set is
    // left as it was.
    core::Expected<void> reshape(std::size_t knot_count, std::size_t count) noexcept;

    // The spacing and the elimination of `knots` (finite, knot_count of them), failing as
    // the one-sequence fit fails over them: a pivot that is not usable.
    core::Expected<void> factor(std::span<const double> knots) noexcept;

    // The velocities at the ends of the sequences a solve takes: null for rest (zero velocity,
    // the clamped spline's rows as they stand), else one per sequence (element s for sequence s).
    struct EndVelocities {
        const double* start = nullptr;
        const double* end = nullptr;
    };

    // Solves sequences [first, last) over the knots factor() took. Knot i of sequence s is
    // positions[i × count + s] (finite), the layout of waypoints given one after the other.
    void solve(const double* positions, std::size_t first, std::size_t last) noexcept {
        solve(positions, first, last, EndVelocities{});
    }
    // The same with the velocities `ends` at the first and the last knot.
    void solve(const double* positions, std::size_t first, std::size_t last,
               const EndVelocities& ends) noexcept;

    // Solves the factored matrix for right-hand sides of the caller's, in place: knot i of
    // sequence s at rhs[i × count + s], for sequences [first, last). The matrix is symmetric, so
    // this also solves its transpose (an adjoint of the fit).
    void solve_right_sides(double* rhs, std::size_t first, std::size_t last) const noexcept;
    // The elimination over a given spacing (knot_count − 1 positive durations) rather than the
    // differences of knots, failing as factor() fails on a pivot.
    core::Expected<void> factor_spacing(std::span<const double> spacing) noexcept;

    // factor(), and sequence `s` solved alone as far as segment `segment`'s row needs (its back
    // substitution stops at that segment), in one pass over the knots: the same bits as factor()
    // followed by solve(), in less time than the two one after the other.
    core::Expected<void> factor_and_solve_one(std::span<const double> knots,
                                              const double* positions, std::size_t s,
                                              std::size_t segment) noexcept;

    // Segment `segment` of sequence `s`, once solve() covered s.
    SegmentRow row(const double* positions, std::size_t segment, std::size_t s) const noexcept {
        using L = math::lanes::Scalar;
        const std::size_t at = (segment * count_) + s;
        const segment::Row<L> row =
            segment::row_of<L>(second_derivative_[at], second_derivative_[at + count_], slope_[at],
                               spacing_[segment], six_spacing_[segment]);
        return SegmentRow{.a = row.a, .b = row.b, .c = row.c, .d = positions[at]};
    }

    // knots[segment + 1] − knots[segment] of the knots factor() took, and six times it.
    double spacing(std::size_t segment) const noexcept { return spacing_[segment]; }
    double six_spacing(std::size_t segment) const noexcept { return six_spacing_[segment]; }

    // What row() reads, for callers that form rows of several sequences at once: the second
    // derivatives (knot i of sequence s at i × count + s) and the slopes (segment i likewise).
    const double* second_derivatives() const noexcept { return second_derivative_; }
    const double* slopes() const noexcept { return slope_; }

  private:
    template <bool Sweep>
    core::Expected<void> eliminate(std::span<const double> knots, const double* positions,
                                   std::size_t s) noexcept;
    template <bool Sweep>
    core::Expected<void> eliminate_spacing(const double* positions, std::size_t s) noexcept;
    void form_slopes(const double* positions, std::size_t first, std::size_t last) noexcept;
    void sweep(std::size_t i, std::size_t s, double pivot) noexcept;
    void sweep_from(std::size_t s, double start_velocity) noexcept;
    void sweep_to(std::size_t s, double end_velocity) noexcept;
    void back_substitute(std::size_t first, std::size_t last, std::size_t lowest_knot) noexcept;

    core::HeapArray<double> work_;
    std::size_t knot_count_ = 0;
    std::size_t count_ = 0;
    // Shared by all sequences: the spacing h, 6h, the eliminated super-diagonal u and the pivots
    // (the first, one per inner knot, the last).
    double* spacing_ = nullptr;
    double* six_spacing_ = nullptr;
    double* upper_ = nullptr;
    double* pivot_ = nullptr;
    // Per knot or segment, the sequences side by side: the slopes, and the eliminated right-hand
    // side that back substitution turns into the second derivatives in place.
    double* slope_ = nullptr;
    double* second_derivative_ = nullptr;
};

}  // namespace veltrane::spline
