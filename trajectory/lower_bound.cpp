#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "retime.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::PlanError;
namespace messages = core::messages;

constexpr double epsilon = std::numeric_limits<double>::epsilon();

// A computed envelope integral is within this relative error of the exact one. Since stretching a
// move's duration by λ ≥ 1 raises what it can cover at least λ-fold, scaling the found time down
// by it keeps the time below the exact least one.
constexpr double integral_margin = 64.0 * epsilon;

// The limits of one joint.
struct JointLimits {
    double velocity;
    double acceleration;
    double jerk;
};

// ∫ J·t·(T − t)/2 dt from x to y (0 ≤ x ≤ y ≤ T/2), in a form without cancellation: the second
// term in the bracket is at most half the first.
double jerk_parabola_area(double jerk, double span, double x, double y) noexcept {
    const double bracket = ((span * (x + y)) / 2.0) - ((((x * x) + (x * y)) + (y * y)) / 3.0);
    return ((jerk / 2.0) * (y - x)) * bracket;
}

// The distance a move from rest to rest of duration `span` can cover at most: the integral of
// min(V, A·t, A·(T − t), J·t·(T − t)/2), twice its first half. On the first half the envelope
// is A·t up to T − 2A/J and the parabola after it, both rising; the velocity limit cuts it off
// where it first reaches V.
double envelope_area(const JointLimits& limits, double span) noexcept {
    const double half = span / 2.0;
    const double corner =
        std::min(std::max(span - ((2.0 * limits.acceleration) / limits.jerk), 0.0), half);
    const double half_top =
        std::min(limits.acceleration * half, ((limits.jerk * half) * half) / 2.0);
    if (half_top <= limits.velocity) {
        const double linear = ((limits.acceleration * corner) * corner) / 2.0;
        return 2.0 * (linear + jerk_parabola_area(limits.jerk, span, corner, half));
    }
    if (limits.acceleration * corner >= limits.velocity) {
        const double reach = limits.velocity / limits.acceleration;
        return 2.0 * (((limits.velocity * reach) / 2.0) + (limits.velocity * (half - reach)));
    }
    // The smaller root of J·t·(T − t)/2 = V, written without cancellation.
    const double root_term = (span * span) - ((8.0 * limits.velocity) / limits.jerk);
    const double reach =
        ((4.0 * limits.velocity) / limits.jerk) / (span + std::sqrt(std::max(root_term, 0.0)));
    const double linear = ((limits.acceleration * corner) * corner) / 2.0;
    return 2.0 * ((linear + jerk_parabola_area(limits.jerk, span, corner, reach)) +
                  (limits.velocity * (half - reach)));
}

// The least duration of a move from rest to rest over `distance`, from below: the envelope's
// area grows with the duration, so a bisection finds where it reaches the distance.
double least_move_time(const JointLimits& limits, double distance) noexcept {
    double below = 0.0;
    double above = (distance / limits.velocity) + (limits.velocity / limits.acceleration) +
                   (limits.acceleration / limits.jerk);
    while (envelope_area(limits, above) < distance && std::isfinite(above)) {
        below = above;
        above = above * 2.0;
    }
    for (int step = 0; step < 200; ++step) {
        const double middle = below + ((above - below) / 2.0);
        if (middle <= below || middle >= above) {
            break;
        }
        if (envelope_area(limits, middle) < distance) {
            below = middle;
        } else {
            above = middle;
        }
    }
    return below * (1.0 - integral_margin);
}

// A sum of `count` nonnegative terms, each rounded once, is at most count·ε (relative) above the
// exact sum; lowering it by twice that keeps it below.
double lowered_sum(double sum, std::size_t count) noexcept {
    return sum * (1.0 - ((2.0 * static_cast<double>(count + 1)) * epsilon));
}

// The least time of one joint: its waypoint values split into runs between turning values, each
// run a move from rest to rest.
double joint_time(std::span<const double> waypoints, std::size_t dof, std::size_t joint,
                  const JointLimits& limits) noexcept {
    const std::size_t count = waypoints.size() / dof;
    double total = 0.0;
    std::size_t runs = 0;
    double run_start = waypoints[joint];
    double previous = run_start;
    int direction = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const double value = waypoints[i * dof + joint];
        const int step_direction = value > previous ? 1 : (value < previous ? -1 : 0);
        if (step_direction != 0 && direction != 0 && step_direction != direction) {
            total = total + least_move_time(limits, std::fabs(previous - run_start));
            ++runs;
            run_start = previous;
        }
        if (step_direction != 0) {
            direction = step_direction;
        }
        previous = value;
    }
    if (direction != 0) {
        total = total + least_move_time(limits, std::fabs(previous - run_start));
        ++runs;
    }
    return lowered_sum(total, runs);
}

}  // namespace

Expected<double> lower_bound(std::span<const double> waypoints, std::size_t dof,
                             const Limits& limits) noexcept {
    const std::size_t count = waypoints.size() / dof;
    double bound = 0.0;
    for (std::size_t j = 0; j < dof; ++j) {
        const JointLimits joint{limits.velocity[j], limits.acceleration[j], limits.jerk[j]};
        bound = std::max(bound, joint_time(waypoints, dof, j, joint));
    }
    double path_time = 0.0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        double segment_time = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const double step = std::fabs(waypoints[(i + 1) * dof + j] - waypoints[i * dof + j]);
            segment_time = std::max(segment_time, step / limits.velocity[j]);
        }
        path_time = path_time + segment_time;
    }
    bound = std::max(bound, lowered_sum(path_time, count));
    if (!std::isfinite(bound)) {
        return PlanError(messages::LowerBoundNotFinite);
    }
    return bound;
}

}  // namespace veltrane::trajectory
