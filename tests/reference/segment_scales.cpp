#include "segment_scales.hpp"

#include <cmath>

#include "math/cube_root.hpp"
#include "segment/peaks.hpp"

namespace veltrane::reference {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;

// The ratio of the segment's peaks to joint j's limits, folded into one factor. A NaN anywhere
// among the peaks or ratios means the joint's polynomial broke down in the fit; it is reported
// as a NaN factor rather than passed over, so that an unmeasured segment can never look safe.
double joint_factor(const spline::SegmentRow& row, double h, double velocity_limit,
                    double acceleration_limit, double jerk_limit) noexcept {
    const double a = row.a;
    const double b = row.b;
    const double c = row.c;

    const double a3 = a * 3.0;
    const double b2 = b * 2.0;
    const double a6 = a * 6.0;

    const double v_start = std::fabs(c);
    const double v_end = std::fabs((((a3 * h) * h) + (b2 * h)) + c);
    double velocity = std::fmax(v_start, v_end);
    bool broke_down = std::isnan(v_start) || std::isnan(v_end);
    if (std::fabs(a) > segment::kCubicCoefficientFloor) {
        const double t_star = (-b) / a3;
        if (t_star > 0.0 && t_star < h) {
            const double v_mid = std::fabs((((a3 * t_star) * t_star) + (b2 * t_star)) + c);
            velocity = std::fmax(velocity, v_mid);
            broke_down = broke_down || std::isnan(v_mid);
        }
    }
    // The acceleration is linear in the segment, so its peak is at one of the ends.
    const double acc_start = std::fabs(b2);
    const double acc_end = std::fabs((a6 * h) + b2);
    const double acceleration = std::fmax(acc_start, acc_end);
    const double jerk = std::fabs(a6);
    broke_down = broke_down || std::isnan(acc_start) || std::isnan(acc_end) || std::isnan(jerk);

    // Velocity scales with 1/T, acceleration with 1/T² and jerk with 1/T³ when a segment is
    // stretched by T, hence the roots.
    const double rv = velocity / velocity_limit;
    const double ra = std::sqrt(acceleration / acceleration_limit);
    const double rj = math::cube_root(jerk / jerk_limit);
    if (broke_down || std::isnan(rv) || std::isnan(ra) || std::isnan(rj)) {
        return NAN;
    }
    return std::fmax(rv, std::fmax(ra, rj));
}

}  // namespace

Expected<HeapArray<double>> evaluate_segment_scales(std::span<const CubicSpline> splines,
                                                    std::span<const double> velocity_limits,
                                                    std::span<const double> acceleration_limits,
                                                    std::span<const double> jerk_limits) noexcept {
    const std::size_t segment_count = splines.empty() ? 0 : splines[0].coefficients.size();
    auto scales = HeapArray<double>::create(segment_count);
    if (!scales) {
        return scales.error();
    }
    for (std::size_t i = 0; i < segment_count; ++i) {
        double scale = 0.0;
        bool broke_down = false;
        for (std::size_t j = 0; j < splines.size(); ++j) {
            const CubicSpline& joint = splines[j];
            const double duration = joint.knots[i + 1] - joint.knots[i];
            const double factor = joint_factor(joint.coefficients[i], duration, velocity_limits[j],
                                               acceleration_limits[j], jerk_limits[j]);
            broke_down = broke_down || std::isnan(factor);
            scale = std::fmax(scale, factor);
        }
        if (broke_down || !std::isfinite(scale)) {
            return PlanError(core::messages::ScaleNotFinite, i);
        }
        scales.value()[i] = scale;
    }
    return scales;
}

}  // namespace veltrane::reference
