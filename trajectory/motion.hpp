// The motion of every joint over one list of knot times: the clamped splines fitted through the
// waypoints, kept segment by segment so that sampling one time touches one block of rows.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::trajectory {

// The arrays samples go to: sample k of joint j is element k × dof + j of each array present.
// `Written` says at compile time which are present (a sum of the flags below), so that no value
// branches on it and no quantity is formed that nobody reads.
struct SampleOutputs {
    static constexpr unsigned positions_written = 1U;
    static constexpr unsigned velocities_written = 2U;
    static constexpr unsigned accelerations_written = 4U;
    static constexpr unsigned jerks_written = 8U;
    static constexpr unsigned every_combination = 16U;

    double* positions;
    double* velocities;
    double* accelerations;
    double* jerks;

    unsigned written() const noexcept {
        return (positions != nullptr ? positions_written : 0U) |
               (velocities != nullptr ? velocities_written : 0U) |
               (accelerations != nullptr ? accelerations_written : 0U) |
               (jerks != nullptr ? jerks_written : 0U);
    }

    template <unsigned Written>
    void put(std::size_t at, double position, double velocity, double acceleration,
             double jerk) const noexcept {
        if constexpr ((Written & positions_written) != 0U) {
            positions[at] = position;
        }
        if constexpr ((Written & velocities_written) != 0U) {
            velocities[at] = velocity;
        }
        if constexpr ((Written & accelerations_written) != 0U) {
            accelerations[at] = acceleration;
        }
        if constexpr ((Written & jerks_written) != 0U) {
            jerks[at] = jerk;
        }
    }
};

// The largest absolute velocity and acceleration of one joint in one segment, and its jerk.
struct SegmentPeaks {
    double velocity;
    double acceleration;
    double jerk;
};

// The peaks of the cubic `row` over a segment of duration `h`: the segment kernel's exact peaks
// (every nonzero cubic coefficient counts, however small, so no interior velocity peak is passed
// over), one joint at a time.
inline SegmentPeaks segment_peaks(const spline::SegmentRow& row, double h) noexcept {
    using L = math::lanes::Scalar;
    const segment::Peaks<L> peaks =
        segment::peaks_of<L, segment::kExactRule>(segment::Row<L>{row.a, row.b, row.c}, h);
    return SegmentPeaks{peaks.velocity, peaks.acceleration, peaks.jerk};
}

// The least and the greatest position one joint takes over one segment.
struct PositionSpan {
    double lowest;
    double highest;
};

inline bool row_is_finite(const spline::SegmentRow& row) noexcept {
    return std::isfinite(row.a) && std::isfinite(row.b) && std::isfinite(row.c) &&
           std::isfinite(row.d);
}

// The first joint, then the first segment of it, whose coefficients in `splines` (solved for all
// `dof` joints over `segment_count` segments through `waypoints`) are not all finite, as the
// failure Motion::fit() reports for it; none when all are.
core::Expected<void> check_spline_coefficients(const spline::SplineSet& splines,
                                               const double* waypoints, std::size_t segment_count,
                                               std::size_t dof) noexcept;

// Per-joint velocities at the first and the last knot: empty for rest (zero velocity), else dof
// values each.
struct EndVelocities {
    std::span<const double> start;
    std::span<const double> end;
};

class Motion {
  public:
    // Fits one clamped spline per joint through `waypoints` (waypoint_count × dof, waypoint by
    // waypoint) at `knots` (waypoint_count finite, strictly increasing times).
    static core::Expected<Motion> fit(std::span<const double> waypoints, std::size_t dof,
                                      std::span<const double> knots) noexcept {
        return fit(waypoints, dof, knots, EndVelocities{});
    }
    // The same with the velocities `ends` at the first and the last knot.
    static core::Expected<Motion> fit(std::span<const double> waypoints, std::size_t dof,
                                      std::span<const double> knots,
                                      const EndVelocities& ends) noexcept;

    // The failure fit() reports for waypoints or knots that are not finite, before it fits.
    static core::Expected<void> check_fit_inputs(std::span<const double> waypoints,
                                                 std::span<const double> knots) noexcept;

    // The same waypoints at knots whose segment durations are this motion's times `factor`, and
    // end velocities divided by it: the same motion, slower in time.
    core::Expected<Motion> stretched(double factor) const noexcept;

    // The knots stretched() fits over, into `knots` (waypoint_count() of them), failing as it
    // fails when the stretch breaks them.
    core::Expected<void> stretched_knots(double factor, std::span<double> knots) const noexcept;

    std::size_t dof() const noexcept { return dof_; }
    std::size_t waypoint_count() const noexcept { return knots_.size(); }
    std::size_t segment_count() const noexcept { return knots_.size() - 1; }
    std::span<const double> knots() const noexcept { return knots_.span(); }
    // The waypoints the motion passes, waypoint_count() × dof(), waypoint by waypoint.
    std::span<const double> waypoints() const noexcept { return waypoints_.span(); }
    double duration() const noexcept { return knots_[knots_.size() - 1] - knots_[0]; }
    // The velocities at the first and the last knot, dof() each, start first; empty at rest.
    std::span<const double> end_velocities() const noexcept { return ends_.span(); }
    // The splines' own coefficients, segment_count() × dof(): element i × dof + j is joint j in
    // segment i.
    std::span<const spline::SegmentRow> rows() const noexcept { return rows_.span(); }

    // Segment index for `time` (not NaN): the segment that starts at or before it, the last
    // segment for the last knot, and -1 / segment_count() before the first / after the last knot.
    // `hint` is tried first, so ascending times cost no search.
    std::ptrdiff_t locate(double time, std::ptrdiff_t hint) const noexcept;

    // The segment locate() gives for `time`, for a time within the knots at or after the start
    // of `segment`: ascending times walk forward from one segment to the next without a search.
    std::ptrdiff_t walk(double time, std::ptrdiff_t segment) const noexcept {
        const auto last_segment = static_cast<std::ptrdiff_t>(segment_count()) - 1;
        while (segment < last_segment && time >= knots_[static_cast<std::size_t>(segment) + 1]) {
            ++segment;
        }
        return segment;
    }

    // All dof joints at `time`, located in `segment` as locate() gave it, written as sample
    // `index` straight into the arrays `Written` names.
    template <unsigned Written>
    void sample(double time, std::ptrdiff_t segment, std::size_t index,
                const SampleOutputs& out) const noexcept;

    SegmentPeaks peaks(std::size_t segment, std::size_t joint) const noexcept {
        return segment_peaks(rows_[(segment * dof_) + joint],
                             knots_[segment + 1] - knots_[segment]);
    }

    // The time at which `joint`'s velocity turns inside `segment` (the extremum peaks() looks
    // at), NaN where it is monotone over the segment.
    double velocity_turn(std::size_t segment, std::size_t joint) const noexcept {
        using L = math::lanes::Scalar;
        const spline::SegmentRow& row = rows_[(segment * dof_) + joint];
        const segment::Turn<L> turn = segment::velocity_turn<L, segment::kExactRule>(
            segment::Row<L>{row.a, row.b, row.c}, knots_[segment + 1] - knots_[segment]);
        return turn.inside ? knots_[segment] + turn.time : __builtin_nan("");
    }

    // The least and the greatest position of `joint` over `segment`: the two waypoints at its
    // ends and the cubic wherever its velocity vanishes strictly inside.
    PositionSpan position_span(std::size_t segment, std::size_t joint) const noexcept;

  private:
    Motion(std::size_t dof, core::HeapArray<double> knots, core::HeapArray<double> waypoints,
           core::HeapArray<spline::SegmentRow> rows, core::HeapArray<double> ends) noexcept
        : dof_(dof),
          knots_(std::move(knots)),
          waypoints_(std::move(waypoints)),
          rows_(std::move(rows)),
          ends_(std::move(ends)) {}

    std::size_t dof_;
    core::HeapArray<double> knots_;
    core::HeapArray<double> waypoints_;         // waypoint by waypoint, as the host gave them
    core::HeapArray<spline::SegmentRow> rows_;  // element i × dof + j: joint j in segment i
    // Empty at rest, else the start velocities and then the end velocities, dof each.
    core::HeapArray<double> ends_;
};

// GCC would vectorise the joints of one sample behind run-time checks that the output arrays
// and the rows do not overlap, checks that cost more per sample than the few joints save.
#if defined(__GNUC__) && !defined(__clang__)
#define VELTRANE_SCALAR_JOINTS [[gnu::optimize("no-tree-vectorize")]]
#else
#define VELTRANE_SCALAR_JOINTS
#endif

template <unsigned Written>
VELTRANE_SCALAR_JOINTS void Motion::sample(double time, std::ptrdiff_t segment, std::size_t index,
                                           const SampleOutputs& out) const noexcept {
    const std::size_t first = index * dof_;
    if (segment < 0 || static_cast<std::size_t>(segment) >= segment_count()) {
        // At rest on the first or the last waypoint.
        const double* const waypoint =
            waypoints_.data() + ((segment < 0 ? 0 : segment_count()) * dof_);
        for (std::size_t j = 0; j < dof_; ++j) {
            out.put<Written>(first + j, waypoint[j], 0.0, 0.0, 0.0);
        }
        return;
    }
    const auto at = static_cast<std::size_t>(segment);
    const double tau = time - knots_[at];
    const spline::SegmentRow* const rows = rows_.data() + (at * dof_);
    // The last knot is the end of the motion: the last waypoint at the end velocity the fit
    // demands (rest, unless given), rather than the rounding of the last cubic there.
    const bool at_end = at + 1 == segment_count() && time == knots_[at + 1];
    const auto joint = [&](std::size_t j, auto end_position) {
        const spline::SegmentRow& row = rows[j];
        // The derivatives are formed exactly as the peaks are, so a sample at a peak's time reads
        // the peak's own bits.
        const double a3 = row.a * 3.0;
        const double b2 = row.b * 2.0;
        const double a6 = row.a * 6.0;
        const double acceleration = (a6 * tau) + b2;
        if constexpr (decltype(end_position)::value) {
            const double end_velocity = ends_.size() == 0 ? 0.0 : ends_[dof_ + j];
            out.put<Written>(first + j, waypoints_[((at + 1) * dof_) + j], end_velocity,
                             acceleration, a6);
        } else {
            out.put<Written>(first + j, (((((row.a * tau) + row.b) * tau) + row.c) * tau) + row.d,
                             (((a3 * tau) * tau) + (b2 * tau)) + row.c, acceleration, a6);
        }
    };
    if (at_end) {
        for (std::size_t j = 0; j < dof_; ++j) {
            joint(j, std::true_type{});
        }
    } else {
        for (std::size_t j = 0; j < dof_; ++j) {
            joint(j, std::false_type{});
        }
    }
}

}  // namespace veltrane::trajectory
