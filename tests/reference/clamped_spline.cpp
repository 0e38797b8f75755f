#include "clamped_spline.hpp"

#include <cmath>

#include "segment/moments.hpp"
#include "spline/knot_spacing.hpp"

namespace veltrane::reference {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
using spline::SegmentRow;
namespace messages = core::messages;

bool all_finite(std::span<const double> values) noexcept {
    for (const double value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

}  // namespace

Expected<CubicSpline> fit_clamped_spline(std::span<const double> knots,
                                         std::span<const double> positions) noexcept {
    const std::size_t n = knots.size();
    if (n < 2) {
        return PlanError(messages::TooFewKnots);
    }
    if (positions.size() != n) {
        return PlanError(messages::KnotCountMismatch);
    }
    if (!all_finite(knots) || !all_finite(positions)) {
        return PlanError(messages::KnotsOrPositionsNotFinite);
    }

    // One work block for the durations h, the slopes, the right-hand side r, the eliminated
    // super-diagonal u and the eliminated right-hand side z, which back substitution turns into
    // the second derivatives M in place. A pivot is needed only in its own row and is not kept.
    const std::size_t segments = n - 1;
    auto work_block = HeapArray<double>::create(segments + segments + n + segments + n);
    if (!work_block) {
        return work_block.error();
    }
    double* const h = work_block.value().data();
    double* const slope = h + segments;
    double* const r = slope + segments;
    double* const u = r + n;
    double* const z = u + segments;
    double* const second_derivative = z;

    const auto spaced = spline::fill_knot_spacing(knots, {h, segments});
    if (!spaced) {
        return spaced.error();
    }

    // The end rows carry the clamped conditions: zero velocity at the first and at the last knot.
    // The last row is formed as 0 − slope so that a slope of +0 gives +0.
    for (std::size_t i = 0; i < segments; ++i) {
        slope[i] = (positions[i + 1] - positions[i]) / h[i];
    }
    r[0] = slope[0] * 6.0;
    for (std::size_t i = 1; i < segments; ++i) {
        r[i] = (slope[i] - slope[i - 1]) * 6.0;
    }
    r[n - 1] = (0.0 - slope[segments - 1]) * 6.0;

    // Thomas elimination without row exchanges. The first super-diagonal entry is exactly 0.5.
    const double first_pivot = h[0] + h[0];
    u[0] = 0.5;
    z[0] = r[0] / first_pivot;
    for (std::size_t i = 1; i < segments; ++i) {
        const double pivot = ((h[i - 1] + h[i]) * 2.0) - (h[i - 1] * u[i - 1]);
        if (!segment::usable_pivot(pivot)) {
            return PlanError(messages::InvalidPivot, i);
        }
        u[i] = h[i] / pivot;
        z[i] = (r[i] - (h[i - 1] * z[i - 1])) / pivot;
    }
    const double g = h[segments - 1];
    const double last_pivot = (g + g) - (g * u[segments - 1]);
    if (!segment::usable_pivot(last_pivot)) {
        return PlanError(messages::InvalidLastPivot);
    }
    z[n - 1] = (r[n - 1] - (g * z[n - 2])) / last_pivot;

    for (std::size_t i = segments; i-- > 0;) {
        second_derivative[i] = z[i] - (u[i] * second_derivative[i + 1]);
    }

    auto own_knots = HeapArray<double>::copy_of(knots);
    if (!own_knots) {
        return own_knots.error();
    }
    auto rows = HeapArray<SegmentRow>::create(segments);
    if (!rows) {
        return rows.error();
    }
    const double* const m = second_derivative;
    for (std::size_t i = 0; i < segments; ++i) {
        SegmentRow& row = rows.value()[i];
        row.a = (m[i + 1] - m[i]) / (h[i] * 6.0);
        row.b = m[i] * 0.5;
        row.c = slope[i] - ((((m[i] * 2.0) + m[i + 1]) * h[i]) / 6.0);
        row.d = positions[i];
    }
    return CubicSpline{std::move(own_knots.value()), std::move(rows.value())};
}

}  // namespace veltrane::reference
