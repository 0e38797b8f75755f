#include "timed_path.hpp"

#include <algorithm>
#include <cmath>

#include "math/cube_root.hpp"
#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"

namespace veltrane::trajectory {

using core::Expected;
using core::HeapArray;

Expected<TimedPath> TimedPath::create(std::span<const double> waypoints, std::size_t dof,
                                      const Limits& limits, bool rest_to_rest) noexcept {
    const std::size_t given = waypoints.size() / dof;
    const std::size_t count = rest_to_rest ? given + 2 : given;
    const std::size_t width = rest_to_rest ? dof + 2 : dof;
    auto splines = spline::SplineSet::create(count, width);
    if (!splines) {
        return splines.error();
    }
    // Positions (count × width) and, with rest to rest, the waypoints the motion passes
    // (count × dof).
    const std::size_t packed = rest_to_rest ? count * dof : 0;
    auto block = HeapArray<double>::create((count * width) + packed);
    if (!block) {
        return block.error();
    }
    TimedPath path(dof, count, width, std::move(splines.value()), std::move(block.value()), limits);
    double* const positions = path.positions();
    std::size_t at = 0;
    const auto place = [&](std::size_t waypoint) {
        std::copy_n(waypoints.begin() + static_cast<std::ptrdiff_t>(waypoint * dof), dof,
                    positions + (at * width));
        if (rest_to_rest) {
            positions[(at * width) + dof] = at == 1 ? 1.0 : 0.0;
            positions[(at * width) + dof + 1] = at + 2 == count ? 1.0 : 0.0;
        }
        ++at;
    };
    for (std::size_t i = 0; i < given; ++i) {
        place(i);
        // Each extra waypoint starts on the given waypoint at the end of the path it serves.
        if (rest_to_rest && i == 0) {
            place(0);
        }
        if (rest_to_rest && i + 2 == given) {
            place(given - 1);
        }
    }
    return path;
}

bool TimedPath::evaluate(std::span<const double> h, std::span<double> need) noexcept {
    using L = math::lanes::Scalar;
    if (!place_extras(h)) {
        return false;
    }
    const double* const p = positions();
    splines_.solve(p, 0, dof_);
    const double* const moments = splines_.second_derivatives();
    const double* const slopes = splines_.slopes();
    for (std::size_t i = 0; i < segment_count(); ++i) {
        const double span = splines_.spacing(i);
        const double six_span = splines_.six_spacing(i);
        const double* const m0 = moments + (i * width_);
        const double* const m1 = m0 + width_;
        const double* const slope = slopes + (i * width_);
        double velocity = 0.0;
        double acceleration = 0.0;
        double jerk = 0.0;
        for (std::size_t j = 0; j < dof_; ++j) {
            const segment::Row<L> row = segment::row_of<L>(m0[j], m1[j], slope[j], span, six_span);
            const segment::Quotients<L> q = segment::quotients_of<L>(
                segment::peaks_of<L, segment::kExactRule>(row, span), limits_.velocity[j],
                limits_.acceleration[j], limits_.jerk[j]);
            // A NaN quotient is passed over: the final check refuses such a motion.
            velocity = L::max(q.velocity, velocity);
            acceleration = L::max(q.acceleration, acceleration);
            jerk = L::max(q.jerk, jerk);
        }
        // The roots are monotone, so they are taken after the largest quotient over the
        // joints; the cube root only where the jerk may need more than the others.
        const double root = std::sqrt(acceleration);
        const double before_jerk = segment::need_of<L>(velocity, root, 0.0);
        const bool jerk_may_lead = !(jerk <= (before_jerk * before_jerk) * before_jerk);
        const double value =
            segment::need_of<L>(velocity, root, jerk_may_lead ? math::cube_root(jerk) : 0.0);
        if (!std::isfinite(value)) {
            return false;
        }
        need[i] = value;
    }
    return true;
}

bool TimedPath::place_extras(std::span<const double> h) noexcept {
    if (!splines_.factor_spacing(h)) {
        return false;
    }
    if (width_ == dof_) {
        return true;
    }
    // A spline's moments depend linearly on its positions: the responses to a unit move of
    // each extra waypoint give, per joint, a 2 × 2 system for the moves that make both end
    // moments (accelerations) zero.
    const std::size_t last = count_ - 1;
    double* const p = positions();
    splines_.solve(p, 0, width_);
    const double* const moments = splines_.second_derivatives();
    const double* const end = moments + (last * width_);
    const double a = moments[dof_];
    const double b = moments[dof_ + 1];
    const double c = end[dof_];
    const double d = end[dof_ + 1];
    const double determinant = (a * d) - (b * c);
    if (!(std::isfinite(determinant) && determinant != 0.0)) {
        return false;
    }
    for (std::size_t j = 0; j < dof_; ++j) {
        const double first_move = ((d * moments[j]) - (b * end[j])) / determinant;
        const double last_move = ((a * end[j]) - (c * moments[j])) / determinant;
        double& first_extra = p[width_ + j];
        double& last_extra = p[((last - 1) * width_) + j];
        first_extra = first_extra - first_move;
        last_extra = last_extra - last_move;
        if (!(std::isfinite(first_extra) && std::isfinite(last_extra))) {
            return false;
        }
    }
    return true;
}

std::span<const double> TimedPath::waypoints() noexcept {
    if (width_ == dof_) {
        return {positions(), count_ * dof_};
    }
    double* const packed = positions() + (count_ * width_);
    for (std::size_t i = 0; i < count_; ++i) {
        std::copy_n(positions() + (i * width_), dof_, packed + (i * dof_));
    }
    return {packed, count_ * dof_};
}

}  // namespace veltrane::trajectory
