#include "limits.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/cube_root.hpp"
#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"
#include "segment_checks.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::PlanError;
namespace messages = core::messages;

// Far below one minus the relative rounding error of a square or a cube of doubles (a few ulps).
constexpr double square_margin = 1.0 - 1e-12;
constexpr double cube_margin = 1.0 - 1e-12;

// Below one by far more than the two roundings of a bound formed as a product of three numbers.
constexpr double below = 1.0 - 1e-12;
constexpr double smallest_normal = std::numeric_limits<double>::min();
constexpr double largest_finite = std::numeric_limits<double>::max();

// Joints [first, first + count) of `segment`.
SegmentJoints joints_from(const SegmentJoints& segment, std::size_t first,
                          std::size_t count) noexcept {
    SegmentJoints part = segment;
    if (part.rows != nullptr) {
        part.rows += first;
    } else {
        part.start_moments += first;
        part.end_moments += first;
        part.slopes += first;
    }
    part.dof = count;
    return part;
}

// Segment `segment` of a built motion's rows.
SegmentJoints row_segment(const Motion& motion, std::size_t segment) noexcept {
    const std::size_t dof = motion.dof();
    const double* const knots = motion.knots().data();
    return SegmentJoints{nullptr,
                         nullptr,
                         nullptr,
                         motion.rows().data() + (segment * dof),
                         knots[segment + 1] - knots[segment],
                         0.0,
                         dof};
}

// What measure_peaks() holds a joint's next ratios against, as bounds on its peaks: a ratio
// p / l cannot lead where p is at most (x · below) · l, x being what take() compares the ratio
// with (the largest need so far, its square or its cube, each lowered by its margin). With both
// products normal, each rounds by at most half an ulp, so p / l < x and the rounded ratio is at
// most x. The products with every limit stay normal when those with the smallest and the
// largest limit of each kind do (rounding never reverses an order); the bounds are usable only
// then, and are formed anew only when the largest need changes.
class LeadBounds {
  public:
    LeadBounds(const Limits& limits, std::size_t dof) noexcept
        : limits_{limits.velocity.data(), limits.acceleration.data(), limits.jerk.data()} {
        const std::span<const double> kinds[3] = {limits.velocity, limits.acceleration,
                                                  limits.jerk};
        for (std::size_t q = 0; q < 3; ++q) {
            const auto span = kinds[q].first(dof);
            const auto [smallest, largest] = std::minmax_element(span.begin(), span.end());
            smallest_[q] = *smallest;
            largest_[q] = *largest;
        }
    }

    bool usable(double lead) noexcept {
        if (!(lead == lead_)) {
            lead_ = lead;
            const double lead_square = lead * lead;
            const double lead_cube = lead_square * lead;
            bound_[0] = lead * below;
            bound_[1] = (lead_square * square_margin) * below;
            bound_[2] = (lead_cube * cube_margin) * below;
            usable_ = true;
            for (std::size_t q = 0; q < 3; ++q) {
                usable_ = usable_ && bound_[q] >= smallest_normal &&
                          bound_[q] * smallest_[q] >= smallest_normal &&
                          bound_[q] * largest_[q] <= largest_finite;
            }
        }
        return usable_;
    }

    // The bounds of the largest need usable() was last asked about.
    PeakBounds bounds() const noexcept {
        return PeakBounds{{limits_[0], limits_[1], limits_[2]}, {bound_[0], bound_[1], bound_[2]}};
    }

  private:
    const double* limits_[3];
    double smallest_[3]{};
    double largest_[3]{};
    double lead_ = std::numeric_limits<double>::quiet_NaN();
    double bound_[3]{};
    bool usable_ = false;
};

// `joints(i)` gives segment i as the segment checks read it; `not_finite` notes a coefficient
// they found not finite.
template <class Joints>
Expected<LimitReport> measure_peaks(const Joints& joints, std::size_t segment_count,
                                    std::size_t dof, const Limits& limits,
                                    std::span<double> joint_ratios, bool& not_finite) noexcept {
    // The ratios of up to this many joints at a time, on the stack: the measure allocates nothing.
    constexpr std::size_t chunk = 32;
    double ratios[3 * chunk];
    std::fill(joint_ratios.begin(), joint_ratios.end(), 0.0);
    LimitReport report{
        .worst_ratio = 0.0,
        .worst_joint = 0,
        .worst_segment = 0,
        .worst_quantity = Quantity::Velocity,
        .largest_need = 0.0,
        .within_limits = true,
    };
    // Joint j's ratios in segment i, in the order of the segments and the joints; false for a
    // NaN ratio, which fails the measurement.
    const auto take = [&](std::size_t i, std::size_t j, const double(&ratios)[3]) {
        for (std::size_t q = 0; q < 3; ++q) {
            if (std::isnan(ratios[q])) {
                return false;
            }
            report.within_limits = report.within_limits && ratios[q] <= 1.0;
        }
        // A stretch by k divides velocity by k, acceleration by k² and jerk by k³. The roots are
        // the dearest steps: a jerk ratio below the cube of the largest need so far, by more
        // than that cube's rounding, has a smaller cube root (the root rounds correctly and never
        // decreases), so it cannot lead and its root is not taken; an acceleration ratio below
        // the square likewise.
        const double lead_square = report.largest_need * report.largest_need;
        const double lead_cube = lead_square * report.largest_need;
        const bool acceleration_may_lead = !(ratios[1] < lead_square * square_margin);
        const bool jerk_may_lead = !(ratios[2] < lead_cube * cube_margin);
        const double needs[3] = {ratios[0], acceleration_may_lead ? std::sqrt(ratios[1]) : 0.0,
                                 jerk_may_lead ? math::cube_root(ratios[2]) : 0.0};
        for (std::size_t q = 0; q < 3; ++q) {
            if (!joint_ratios.empty()) {
                joint_ratios[3 * j + q] = std::max(joint_ratios[3 * j + q], ratios[q]);
            }
            if (needs[q] > report.largest_need) {
                report.largest_need = needs[q];
                report.worst_ratio = ratios[q];
                report.worst_joint = j;
                report.worst_segment = i;
                report.worst_quantity = static_cast<Quantity>(q);
            }
        }
        return true;
    };
    LeadBounds lead_bounds(limits, dof);
    for (std::size_t i = 0; i < segment_count; ++i) {
        // Where no joint's ratio in the segment can be NaN or lead, take() would only note
        // whether a limit is broken; unless it keeps each joint's largest ratios too, that is all
        // done here, on the peaks, without the divisions. Elsewhere the segment's ratios are
        // divided and taken one joint at a time.
        if (joint_ratios.empty() && lead_bounds.usable(report.largest_need)) {
            const PeakCheck found = check_segment(joints(i), lead_bounds.bounds());
            not_finite = not_finite || found.not_finite;
            if (!found.above_bound) {
                report.within_limits = report.within_limits && !found.above_limit;
                continue;
            }
        }
        // The ratios of the joints, a chunk at a time in the widest lanes the chunk fills, each
        // lane as one joint's; then taken one joint at a time.
        const SegmentJoints segment = joints(i);
        for (std::size_t first = 0; first < dof; first += chunk) {
            const std::size_t count = std::min(chunk, dof - first);
            const double* const limit_rows[3] = {limits.velocity.data() + first,
                                                 limits.acceleration.data() + first,
                                                 limits.jerk.data() + first};
            not_finite = segment_ratios(joints_from(segment, first, count), limit_rows, ratios) ||
                         not_finite;
            for (std::size_t k = 0; k < count; ++k) {
                const double* const joint = ratios + (3 * k);
                if (!take(i, first + k, {joint[0], joint[1], joint[2]})) {
                    return PlanError(messages::PeakRatioNaN, first + k, i);
                }
            }
        }
    }
    return report;
}

}  // namespace

Expected<LimitReport> measure(const Motion& motion, const Limits& limits,
                              std::span<double> joint_ratios) noexcept {
    bool not_finite = false;
    return measure_peaks([&motion](std::size_t i) { return row_segment(motion, i); },
                         motion.segment_count(), motion.dof(), limits, joint_ratios, not_finite);
}

Expected<LimitReport> fit_and_measure(spline::SplineSet& work, std::span<const double> waypoints,
                                      std::size_t dof, std::span<const double> knots,
                                      const Limits& limits) noexcept {
    const auto usable = Motion::check_fit_inputs(waypoints, knots);
    if (!usable) {
        return usable.error();
    }
    const auto shaped = work.reshape(knots.size(), dof);
    if (!shaped) {
        return shaped.error();
    }
    const auto factored = work.factor(knots);
    if (!factored) {
        return factored.error();
    }
    work.solve(waypoints.data(), 0, dof);
    const std::size_t segment_count = knots.size() - 1;
    bool not_finite = false;
    auto report =
        measure_peaks([&work, dof](std::size_t i) { return moment_segment(work, i, dof); },
                      segment_count, dof, limits, {}, not_finite);
    // The fit fails on a coefficient that is not finite before anything is measured; a NaN ratio
    // may have stopped the measurement before that row was reached.
    if (!report || not_finite) {
        const auto checked = check_spline_coefficients(work, waypoints.data(), segment_count, dof);
        if (!checked) {
            return checked.error();
        }
    }
    return report;
}

void segment_needs(const Motion& motion, const Limits& limits,
                   std::span<SegmentNeed> needs) noexcept {
    const std::size_t dof = motion.dof();
    for (std::size_t i = 0; i < motion.segment_count(); ++i) {
        SegmentNeed found{std::numeric_limits<double>::quiet_NaN(), 0, Quantity::Velocity};
        const double h = motion.knots()[i + 1] - motion.knots()[i];
        for (std::size_t j = 0; j < dof; ++j) {
            using L = math::lanes::Scalar;
            const spline::SegmentRow& row = motion.rows()[(i * dof) + j];
            const segment::Quotients<L> q = segment::quotients_of<L>(
                segment::peaks_of<L, segment::kExactRule>(segment::Row<L>{row.a, row.b, row.c}, h),
                limits.velocity[j], limits.acceleration[j], limits.jerk[j]);
            const double ratios[3] = {q.velocity, std::sqrt(q.acceleration),
                                      math::cube_root(q.jerk)};
            for (std::size_t q = 0; q < 3; ++q) {
                if (ratios[q] > found.need || (std::isnan(found.need) && !std::isnan(ratios[q]))) {
                    found = SegmentNeed{ratios[q], j, static_cast<Quantity>(q)};
                }
            }
        }
        needs[i] = found;
    }
}

}  // namespace veltrane::trajectory
