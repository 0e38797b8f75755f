#include <algorithm>
#include <array>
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

// A computed envelope integral is within this relative error of the exact one, with room to spare
// (some twenty roundings and no cancellation where it matters: the area is stationary in the
// points where two terms of the envelope meet), and with the half ulps of the distance and of
// the product below. Since stretching a move's duration by λ ≥ 1 raises what it can cover at
// least λ-fold, scaling the found time down by it keeps the time below the exact least one.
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

// A distance m·2^e with m in [0.5, 1) (0 for none): |to − from| as computed, from the halves
// where the difference itself would overflow. Its rounding (half an ulp) changes a least time by
// at most as much, well within the margins below.
struct Distance {
    double mantissa;
    int exponent;
};

Distance distance_between(double from, double to) noexcept {
    double difference = std::fabs(to - from);
    int extra = 0;
    if (!std::isfinite(difference)) {
        difference = std::fabs((to * 0.5) - (from * 0.5));
        extra = 1;
    }
    int exponent = 0;
    const double mantissa = std::frexp(difference, &exponent);
    return Distance{mantissa, exponent + extra};
}

// |to − from| − 2·tolerance from below, or nothing (mantissa 0) where that is not above 0: the
// least distance between two values within the tolerance of `from` and of `to`. The tolerance is
// taken 4 ulps wider (a deviation checked in double may exceed it by an ulp), and the result is
// lowered by 4 ulps of the distance, more than the three roundings (the distance, the doubled
// tolerance, their difference) can add. A positive result therefore means the two bands are
// apart, exactly.
Distance reduced_distance(double from, double to, double tolerance) noexcept {
    double difference = std::fabs(to - from);
    double reach = (2.0 * tolerance) * (1.0 + (4.0 * epsilon));
    int extra = 0;
    if (!std::isfinite(difference)) {
        difference = std::fabs((to * 0.5) - (from * 0.5));
        reach = tolerance * (1.0 + (4.0 * epsilon));
        extra = 1;
    }
    const double reduced = (difference - reach) - ((4.0 * epsilon) * difference);
    if (!(reduced > 0.0)) {
        return Distance{0.0, 0};
    }
    int exponent = 0;
    const double mantissa = std::frexp(reduced, &exponent);
    return Distance{mantissa, exponent + extra};
}

// |to − from| / limit, with the difference halved first where it would overflow.
double quotient_between(double from, double to, double limit) noexcept {
    const double difference = std::fabs(to - from);
    if (std::isfinite(difference)) {
        return difference / limit;
    }
    return (std::fabs((to * 0.5) - (from * 0.5)) / limit) * 2.0;
}

int binary_exponent(double value) noexcept {
    int exponent = 0;
    static_cast<void>(std::frexp(value, &exponent));
    return exponent;
}

// ⌊value / divisor⌋ for a positive divisor.
int floor_divide(int value, int divisor) noexcept {
    const int quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Scaled limits above this never bind where the least time is found; see least_move_time.
constexpr double scaled_limit_cap = 0x1p200;

// The least duration of a move from rest to rest over `distance`, from below.
//
// The move is solved in units where it is of size one: lengths in 2^e (the distance's binary
// exponent) and times in 2^p, p the largest of the exponents of the three laws D/V, 2·√(D/A) and
// ∛(12·D/J) (each the least time were that limit the only one, and the envelope's area at most
// V·T, A·T²/4 and J·T³/12) rounded up by a little. Scaling by powers of two is exact, so the
// scaled move has the same least time over 2^p, which lies in [0.45, 8]: the scaled distance is
// in [0.5, 1), the scaled limits are at least 0.5, 1 and 8, and the one that set p is below 1, 4
// or 64. No quotient of a limit by another is ever formed at the limits' own magnitudes, so
// none overflows or underflows, subnormal limits included. A scaled limit above 2^200 is taken
// as 2^200: where T ≤ 16 the envelope stays below 2^11 (it is at most the term of the limit that
// set p), so a term of such a limit is the smallest only within 2^-189 of either end, and the
// area changes by less than 2^-170 of itself, far inside integral_margin.
//
// A bisection then finds where the envelope's area, which grows with the duration, reaches the
// distance; its lower end always has an area below the distance.
double least_move_time(const JointLimits& limits, Distance distance) noexcept {
    if (distance.mantissa == 0.0) {
        return 0.0;
    }
    const int length = distance.exponent;
    const int unit = std::max({length - binary_exponent(limits.velocity),
                               floor_divide(length - binary_exponent(limits.acceleration), 2) + 1,
                               floor_divide(length - binary_exponent(limits.jerk), 3) + 2});
    const JointLimits scaled{
        std::min(std::ldexp(limits.velocity, unit - length), scaled_limit_cap),
        std::min(std::ldexp(limits.acceleration, (2 * unit) - length), scaled_limit_cap),
        std::min(std::ldexp(limits.jerk, (3 * unit) - length), scaled_limit_cap)};
    const double target = distance.mantissa;
    double below = 0.0;
    double above = 1.0;
    for (int step = 0; step < 16 && envelope_area(scaled, above) < target; ++step) {
        below = above;
        above = above * 2.0;
    }
    for (int step = 0; step < 200; ++step) {
        const double middle = below + ((above - below) / 2.0);
        if (middle <= below || middle >= above) {
            break;
        }
        if (envelope_area(scaled, middle) < target) {
            below = middle;
        } else {
            above = middle;
        }
    }
    const double lowered = below * (1.0 - integral_margin);
    const double time = std::ldexp(lowered, unit);
    // A time below the normal range is rounded to a multiple of the least subnormal, which may
    // be upwards.
    if (time < std::numeric_limits<double>::min() && std::ldexp(time, -unit) > lowered) {
        return std::nextafter(time, 0.0);
    }
    return time;
}

// A sum of `count` nonnegative terms, each rounded once, is at most count·ε (relative) above the
// exact sum; lowering it by twice that keeps it below. Below the normal range a rounding errs by
// up to half the least subnormal whatever the size of the value, which the absolute step covers
// (it vanishes in the rounding of any larger sum).
double lowered_sum(double sum, std::size_t count) noexcept {
    const double lowered = sum * (1.0 - ((2.0 * static_cast<double>(count + 1)) * epsilon));
    const double slack = static_cast<double>(count + 2) * std::numeric_limits<double>::denorm_min();
    return std::max(lowered - slack, 0.0);
}

// Joints whose least times are found side by side: the rows are walked once per block, each
// row's values of the block read together, rather than each joint's column with a stride of the
// joint count, which misses the caches on every value of a wide path.
constexpr std::size_t joint_block = 64;

// One joint's walk: its waypoint values split into runs between turning values, each run a move
// from rest to rest.
struct JointRuns {
    JointLimits limits{};
    double run_start = 0.0;
    double previous = 0.0;
    double total = 0.0;
    std::size_t runs = 0;
    int direction = 0;

    void next(double value) noexcept {
        const int step_direction = value > previous ? 1 : (value < previous ? -1 : 0);
        if (step_direction != 0 && direction != 0 && step_direction != direction) {
            total = total + least_move_time(limits, distance_between(run_start, previous));
            ++runs;
            run_start = previous;
        }
        if (step_direction != 0) {
            direction = step_direction;
        }
        previous = value;
    }

    double time() noexcept {
        if (direction != 0) {
            total = total + least_move_time(limits, distance_between(run_start, previous));
            ++runs;
        }
        return lowered_sum(total, runs);
    }
};

// The largest of `bound` and the least times of the joints first to first + width − 1 (width at
// most joint_block), taken in that order.
double block_time(std::span<const double> waypoints, std::size_t dof, std::size_t first,
                  std::size_t width, const Limits& limits, double bound) noexcept {
    const std::size_t count = waypoints.size() / dof;
    std::array<JointRuns, joint_block> joints{};
    for (std::size_t k = 0; k < width; ++k) {
        JointRuns& joint = joints[k];
        joint.limits = JointLimits{limits.velocity[first + k], limits.acceleration[first + k],
                                   limits.jerk[first + k]};
        joint.run_start = waypoints[first + k];
        joint.previous = joint.run_start;
    }
    if (width == 1) {
        // One joint's state stays in registers.
        JointRuns joint = joints[0];
        for (std::size_t i = 1; i < count; ++i) {
            joint.next(waypoints[(i * dof) + first]);
        }
        joints[0] = joint;
    } else {
        for (std::size_t i = 1; i < count; ++i) {
            const double* const row = waypoints.data() + (i * dof) + first;
            for (std::size_t k = 0; k < width; ++k) {
                joints[k].next(row[k]);
            }
        }
    }
    for (std::size_t k = 0; k < width; ++k) {
        bound = std::max(bound, joints[k].time());
    }
    return bound;
}

// The least time of one joint of a motion that passes within `tolerance` of each of its waypoint
// values in order. The values are followed with a hysteresis: an extreme counts as a turning
// value once a later value lies more than twice the tolerance beyond it (reduced_distance, which
// decides it exactly), so the turning values E₀, E₁, ... alternate and each lies more than 2·tol
// from the next. Why that holds: the motion's values x_k at the times it passes them are within
// tol of the E_k, so they alternate as well, with |x_{k+1} − x_k| ≥ |E_{k+1} − E_k| − 2·tol; as
// for exact waypoints, between two alternating values the joint stops at an extremum at least
// as far out (and it starts and ends at rest), so it makes one move from rest to rest per run,
// in disjoint stretches of time, each at least the reduced distance long. Only alternating runs
// are summed: splitting a monotone run in pieces would overstate its time.
double joint_time_within(std::span<const double> waypoints, std::size_t dof, std::size_t joint,
                         const JointLimits& limits, double tolerance) noexcept {
    const std::size_t count = waypoints.size() / dof;
    double total = 0.0;
    std::size_t runs = 0;
    double low = waypoints[joint];
    double high = low;
    double turn = low;
    double extreme = low;
    int direction = 0;
    for (std::size_t i = 1; i < count; ++i) {
        const double value = waypoints[i * dof + joint];
        if (direction == 0) {
            low = std::min(low, value);
            high = std::max(high, value);
            if (reduced_distance(low, high, tolerance).mantissa > 0.0) {
                direction = value == high ? 1 : -1;
                turn = direction == 1 ? low : high;
                extreme = value;
            }
            continue;
        }
        if (direction == 1 ? value > extreme : value < extreme) {
            extreme = value;
        } else if (reduced_distance(extreme, value, tolerance).mantissa > 0.0) {
            total = total + least_move_time(limits, reduced_distance(turn, extreme, tolerance));
            ++runs;
            turn = extreme;
            extreme = value;
            direction = -direction;
        }
    }
    if (direction != 0) {
        total = total + least_move_time(limits, reduced_distance(turn, extreme, tolerance));
        ++runs;
    }
    return lowered_sum(total, runs);
}

// A path's rows are reached in order, each within the tolerance, so between the times of any two
// rows a and b (a before b) every joint covers at least |q_b − q_a| − 2·tol; over rows picked in
// order those stretches of time are disjoint. Picked here: each row at which some joint has got
// more than four times its tolerance away from the row picked before (the reduction then costs
// at most half of that joint's distance), and the last row.
double path_time_within(std::span<const double> waypoints, std::size_t dof, const Limits& limits,
                        std::span<const double> tolerance) noexcept {
    const std::size_t count = waypoints.size() / dof;
    double total = 0.0;
    std::size_t terms = 0;
    std::size_t anchor = 0;
    for (std::size_t i = 1; i < count; ++i) {
        bool far = i + 1 == count;
        for (std::size_t j = 0; j < dof && !far; ++j) {
            far = reduced_distance(waypoints[anchor * dof + j], waypoints[i * dof + j],
                                   2.0 * tolerance[j])
                      .mantissa > 0.0;
        }
        if (!far) {
            continue;
        }
        double segment_time = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const Distance reduced =
                reduced_distance(waypoints[anchor * dof + j], waypoints[i * dof + j], tolerance[j]);
            if (reduced.mantissa > 0.0) {
                // The distance scaled toward the limit's exponent first, so neither overflows.
                const int shift = binary_exponent(limits.velocity[j]);
                segment_time =
                    std::max(segment_time,
                             std::ldexp(reduced.mantissa / std::ldexp(limits.velocity[j], -shift),
                                        reduced.exponent - shift));
            }
        }
        total = total + segment_time;
        ++terms;
        anchor = i;
    }
    return lowered_sum(total, terms);
}

}  // namespace

Expected<double> lower_bound(std::span<const double> waypoints, std::size_t dof,
                             const Limits& limits, const EndVelocities& ends,
                             const EndVelocities& accelerations,
                             std::span<const double> tolerance) noexcept {
    // The accelerations are checked only: the bound leaves them free.
    const auto within = check_end_states(ends, accelerations, limits);
    if (!within) {
        return within.error();
    }
    // A joint that starts or ends moving makes no move from rest there: with any such joint
    // only the path sum bounds the motion.
    const auto moving = [](std::span<const double> values) {
        return std::any_of(values.begin(), values.end(), [](double v) { return v != 0.0; });
    };
    const bool at_rest = !moving(ends.start) && !moving(ends.end);
    const std::size_t count = waypoints.size() / dof;
    double bound = 0.0;
    if (!tolerance.empty()) {
        for (std::size_t j = 0; at_rest && j < dof; ++j) {
            const JointLimits joint{limits.velocity[j], limits.acceleration[j], limits.jerk[j]};
            bound = std::max(bound, joint_time_within(waypoints, dof, j, joint, tolerance[j]));
        }
        bound = std::max(bound, path_time_within(waypoints, dof, limits, tolerance));
        if (!std::isfinite(bound)) {
            return PlanError(messages::LowerBoundNotFinite);
        }
        return bound;
    }
    for (std::size_t first = 0; at_rest && first < dof; first += joint_block) {
        bound =
            block_time(waypoints, dof, first, std::min(joint_block, dof - first), limits, bound);
    }
    double path_time = 0.0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        double segment_time = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            segment_time = std::max(
                segment_time, quotient_between(waypoints[i * dof + j], waypoints[(i + 1) * dof + j],
                                               limits.velocity[j]));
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
