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

bool row_is_finite(const SegmentRow& row) noexcept {
    return std::isfinite(row.a) && std::isfinite(row.b) && std::isfinite(row.c) &&
           std::isfinite(row.d);
}

}  // namespace

Expected<Motion> Motion::fit(std::span<const double> waypoints, std::size_t dof,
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
    auto joint_positions = HeapArray<double>::create(waypoint_count);
    if (!joint_positions) {
        return joint_positions.error();
    }

    for (std::size_t j = 0; j < dof; ++j) {
        for (std::size_t i = 0; i < waypoint_count; ++i) {
            joint_positions.value()[i] = waypoints[i * dof + j];
        }
        const auto spline = spline::fit_clamped_spline(knots, joint_positions.value().span());
        if (!spline) {
            return spline.error();
        }
        for (std::size_t i = 0; i < segment_count; ++i) {
            const SegmentRow& row = spline.value().coefficients[i];
            // Positions near the largest doubles over short segments overflow the coefficients;
            // such a motion cannot be sampled or measured.
            if (!row_is_finite(row)) {
                return PlanError(messages::CoefficientsNotFinite, j, i);
            }
            rows.value()[i * dof + j] = row;
        }
    }
    return Motion(dof, std::move(own_knots.value()), std::move(own_waypoints.value()),
                  std::move(rows.value()));
}

Expected<Motion> Motion::stretched(double factor) const noexcept {
    auto knots = HeapArray<double>::create(knots_.size());
    if (!knots) {
        return knots.error();
    }
    double running_time = knots_[0];
    knots.value()[0] = running_time;
    for (std::size_t i = 0; i < segment_count(); ++i) {
        const double duration = knots_[i + 1] - knots_[i];
        running_time = running_time + (duration * factor);
        if (!std::isfinite(running_time)) {
            return PlanError(messages::StretchedAxisOverflow, i);
        }
        // Durations far below the ulp of the times they are added to vanish in the sum: the
        // stretch itself, not the caller's knots, broke the order.
        if (!(running_time > knots.value()[i])) {
            return PlanError(messages::StretchedDurationVanished, i);
        }
        knots.value()[i + 1] = running_time;
    }
    return fit(waypoints_.span(), dof_, knots.value().span());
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
    return std::min(static_cast<std::ptrdiff_t>(above - first) - 1, last_segment);
}

SegmentPeaks Motion::peaks(std::size_t segment, std::size_t joint) const noexcept {
    const SegmentRow& row = rows_[segment * dof_ + joint];
    const double h = knots_[segment + 1] - knots_[segment];
    const double a3 = row.a * 3.0;
    const double b2 = row.b * 2.0;
    const double a6 = row.a * 6.0;

    const double v_start = std::fabs(row.c);
    const double v_end = std::fabs((((a3 * h) * h) + (b2 * h)) + row.c);
    double velocity = std::fmax(v_start, v_end);
    // The velocity is a parabola: where it turns inside the segment its extremum is the peak.
    // Every nonzero cubic coefficient counts, however small, so no interior peak is passed over.
    if (row.a != 0.0) {
        const double t_star = (-row.b) / a3;
        if (t_star > 0.0 && t_star < h) {
            velocity =
                std::fmax(velocity, std::fabs((((a3 * t_star) * t_star) + (b2 * t_star)) + row.c));
        }
    }
    return SegmentPeaks{
        .velocity = velocity,
        .acceleration = std::fmax(std::fabs(b2), std::fabs((a6 * h) + b2)),
        .jerk = std::fabs(a6),
    };
}

}  // namespace veltrane::trajectory
