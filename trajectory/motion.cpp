#include "motion.hpp"

#include <algorithm>
#include <cmath>

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;
using spline::SegmentRow;

bool all_finite(std::span<const double> values) noexcept {
    return std::all_of(values.begin(), values.end(),
                       [](double value) { return std::isfinite(value); });
}

}  // namespace

// Needs at least one knot, since the span reads the first and the last. Waypoints are tested
// before knots, so when both hold a NaN the waypoints are what is reported. The order of the knots
// is not tested here.
Expected<void> Motion::check_fit_inputs(std::span<const double> waypoints,
                                        std::span<const double> knots) noexcept {
    const std::size_t waypoint_count = knots.size();
    if (!all_finite(waypoints)) {
        return PlanError(messages::WaypointsNotFinite);
    }
    if (!all_finite(knots)) {
        return PlanError(messages::KnotsNotFinite);
    }
    // Every knot difference and the whole span must be finite, or the durations read from the
    // knots would not be the ones the splines were fitted over.
    if (!std::isfinite(knots[waypoint_count - 1] - knots[0])) {
        return PlanError(messages::KnotSpanNotFinite);
    }
    return {};
}

Expected<Motion> Motion::fit(std::span<const double> waypoints, std::size_t dof,
                             std::span<const double> knots, const EndVelocities& ends) noexcept {
    const std::size_t waypoint_count = knots.size();
    const auto usable = check_fit_inputs(waypoints, knots);
    if (!usable) {
        return usable.error();
    }
    auto own_knots = HeapArray<double>::copy_of(knots);
    if (!own_knots) {
        return own_knots.error();
    }
    auto own_waypoints = HeapArray<double>::copy_of(waypoints);
    if (!own_waypoints) {
        return own_waypoints.error();
    }
    const std::size_t segment_count = waypoint_count - 1;
    auto rows = HeapArray<SegmentRow>::create(segment_count * dof);
    if (!rows) {
        return rows.error();
    }
    auto splines = spline::SplineSet::create(waypoint_count, dof);
    if (!splines) {
        return splines.error();
    }
    const auto factored = splines.value().factor(knots);
    if (!factored) {
        return factored.error();
    }
    // Rest is kept as no velocities at all, so that its solve is the clamped spline's own.
    const bool moving = !ends.start.empty() || !ends.end.empty();
    auto own_ends = HeapArray<double>::create(moving ? 2 * dof : 0);
    if (!own_ends) {
        return own_ends.error();
    }
    for (std::size_t j = 0; moving && j < dof; ++j) {
        own_ends.value()[j] = ends.start.empty() ? 0.0 : ends.start[j];
        own_ends.value()[dof + j] = ends.end.empty() ? 0.0 : ends.end[j];
    }
    const double* const velocities = own_ends.value().data();
    splines.value().solve(waypoints.data(), 0, dof,
                          moving ? spline::SplineSet::EndVelocities{velocities, velocities + dof}
                                 : spline::SplineSet::EndVelocities{});
    Motion motion(dof, std::move(own_knots.value()), std::move(own_waypoints.value()),
                  std::move(rows.value()), std::move(own_ends.value()));
    bool finite = true;
    for (std::size_t i = 0; i < segment_count; ++i) {
        for (std::size_t j = 0; j < dof; ++j) {
            const SegmentRow row = splines.value().row(waypoints.data(), i, j);
            finite = finite && row_is_finite(row);
            motion.rows_[(i * dof) + j] = row;
        }
    }
    if (!finite) {
        const auto checked =
            check_spline_coefficients(splines.value(), waypoints.data(), segment_count, dof);
        if (!checked) {
            return checked.error();
        }
    }
    return motion;
}

// Joints form the outer loop, so the lowest failing joint wins: with bad rows at segment 0 of
// joint 1 and segment 2 of joint 0, joint 0 and segment 2 are reported.
Expected<void> check_spline_coefficients(const spline::SplineSet& splines, const double* waypoints,
                                         std::size_t segment_count, std::size_t dof) noexcept {
    for (std::size_t j = 0; j < dof; ++j) {
        for (std::size_t i = 0; i < segment_count; ++i) {
            // Positions near the largest doubles over short segments overflow the coefficients;
            // such a motion cannot be sampled or measured.
            if (!row_is_finite(splines.row(waypoints, i, j))) {
                return PlanError(messages::CoefficientsNotFinite, j, i);
            }
        }
    }
    return {};
}

// The first knot stays put and scaled durations are summed from it: knots 5, 6, 8 with factor 2
// become 5, 7, 11. On failure the knots before the broken one are already written.
Expected<void> Motion::stretched_knots(double factor, std::span<double> knots) const noexcept {
    double running_time = knots_[0];
    knots[0] = running_time;
    for (std::size_t i = 0; i < segment_count(); ++i) {
        const double duration = knots_[i + 1] - knots_[i];
        running_time = running_time + (duration * factor);
        if (!std::isfinite(running_time)) {
            return PlanError(messages::StretchedAxisOverflow, i);
        }
        // Durations far below the ulp of the times they are added to vanish in the sum: the
        // stretch itself, not the caller's knots, broke the order.
        if (!(running_time > knots[i])) {
            return PlanError(messages::StretchedDurationVanished, i);
        }
        knots[i + 1] = running_time;
    }
    return {};
}

Expected<Motion> Motion::stretched(double factor) const noexcept {
    auto knots = HeapArray<double>::create(knots_.size());
    if (!knots) {
        return knots.error();
    }
    const auto stretched = stretched_knots(factor, knots.value().span());
    if (!stretched) {
        return stretched.error();
    }
    if (ends_.size() == 0) {
        return fit(waypoints_.span(), dof_, knots.value().span());
    }
    auto slower = HeapArray<double>::create(ends_.size());
    if (!slower) {
        return slower.error();
    }
    for (std::size_t k = 0; k < ends_.size(); ++k) {
        slower.value()[k] = ends_[k] / factor;
    }
    const std::span<const double> velocities = slower.value().span();
    return fit(waypoints_.span(), dof_, knots.value().span(),
               EndVelocities{velocities.first(dof_), velocities.subspan(dof_)});
}

std::ptrdiff_t Motion::locate(double time, std::ptrdiff_t hint) const noexcept {
    const auto last_segment = static_cast<std::ptrdiff_t>(segment_count()) - 1;
    if (time < knots_[0]) {
        return -1;
    }
    if (time > knots_[knots_.size() - 1]) {
        return last_segment + 1;
    }
    if (hint >= 0 && hint <= last_segment) {
        const auto at = static_cast<std::size_t>(hint);
        // A time on an inner knot belongs to the segment starting there; the last segment also
        // takes its end knot, as later times have already returned.
        if (knots_[at] <= time && (time < knots_[at + 1] || hint == last_segment)) {
            return hint;
        }
        // The next segment is the usual case for a control-rate grid.
        if (hint < last_segment && knots_[at + 1] <= time &&
            (hint + 1 == last_segment || time < knots_[at + 2])) {
            return hint + 1;
        }
    }
    // The first knot above `time`; the segment before it starts at or before `time`.
    const double* const first = knots_.data();
    const double* const above = std::upper_bound(first, first + knots_.size(), time);
    // With knots 0, 1, 3, time 1 finds index 2 and gives segment 1; time 3 finds index 3, and the
    // minimum brings 2 down to segment 1.
    return std::min(static_cast<std::ptrdiff_t>(above - first) - 1, last_segment);
}

}  // namespace veltrane::trajectory

namespace veltrane::trajectory {

PositionSpan Motion::position_span(std::size_t segment, std::size_t joint) const noexcept {
    const SegmentRow& row = rows_[(segment * dof_) + joint];
    const double h = knots_[segment + 1] - knots_[segment];
    const double start = waypoints_[(segment * dof_) + joint];
    const double end = waypoints_[((segment + 1) * dof_) + joint];
    PositionSpan span{std::min(start, end), std::max(start, end)};
    // The velocity 3a t^2 + 2b t + c vanishes at q / (3a) and c / q with
    // q = -(b + sign(b) sqrt(b^2 - 3ac)): no difference of near-equal terms, and a vanishing
    // cubic coefficient leaves the parabola's root -c / (2b). No real root, a root outside the
    // segment or a NaN from a degenerate row is no candidate.
    const double root = std::sqrt((row.b * row.b) - ((row.a * 3.0) * row.c));
    const double q = -(row.b + std::copysign(root, row.b));
    const double roots[2] = {q / (row.a * 3.0), row.c / q};
    for (const double tau : roots) {
        if (tau > 0.0 && tau < h) {
            // The position as a sample forms it, so a sample at this time reads these bits.
            const double position = (((((row.a * tau) + row.b) * tau) + row.c) * tau) + row.d;
            span.lowest = std::min(span.lowest, position);
            span.highest = std::max(span.highest, position);
        }
    }
    return span;
}

}  // namespace veltrane::trajectory
