// The lower bound across the whole double range, against the envelope's least time in closed
// form, evaluated in long double: 64 mantissa bits and exponents to ±16382, so none of the
// table's quotients (D/J up to 1e325, V/A down to 1e-600) overflows or underflows there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace {

using trajectory_fixtures::check_limits;
using trajectory_fixtures::lower_bound;
using trajectory_fixtures::Path;
using trajectory_fixtures::retime;
using trajectory_fixtures::Trajectory;

constexpr double smallest = std::numeric_limits<double>::denorm_min();

// The least duration T of a move from rest to rest over D whose speed keeps below
// min(V, A t, A (T - t), J t (T - t) / 2), in the four shapes that have a closed form; NaN for
// the others (the velocity limit cutting the jerk parabola). Each shape is taken only where its
// own conditions hold, so at most one applies.
long double envelope_time(long double d, long double v, long double a, long double j) {
    // A t and the parabola meet at t = T - ramp: the parabola alone for T <= ramp, the ramps
    // alone for T >= 2 ramp.
    const long double ramp = 2.0L * a / j;
    // The parabola alone: D = J T^3 / 12, its top J T^2 / 8.
    const long double parabola = std::cbrt(12.0L * d / j);
    if (parabola <= ramp && j * parabola * parabola / 8.0L <= v) {
        return parabola;
    }
    // The ramps alone: D = A T^2 / 4, the top A T / 2.
    const long double ramps = 2.0L * std::sqrt(d / a);
    if (ramps >= 2.0L * ramp && a * ramps / 2.0L <= v) {
        return ramps;
    }
    // Ramps, then the parabola up to the middle h = T / 2 in [ramp / 2, ramp]: with x = h / ramp,
    // D / (J ramp^3) = k = -(2/3) x^3 + 2 x^2 - x + 1/6 (1/12 at x = 1/2, 1/2 at x = 1), i.e.
    // y = x - 1 solves y^3 - (3/2) y + q = 0 with q = (3/2) k - 3/4; its root in [-1/2, 0] is
    // y = sqrt(2) cos(acos(-sqrt(2) q) / 3 - 2 pi / 3).
    const long double k = d / (j * ramp * ramp * ramp);
    if (k >= 1.0L / 12.0L && k <= 0.5L) {
        const long double q = (1.5L * k) - 0.75L;
        const long double root2 = std::sqrt(2.0L);
        const long double y = root2 * std::cos((std::acos(-root2 * q) / 3.0L) -
                                               (2.0L * std::numbers::pi_v<long double> / 3.0L));
        const long double mixed = 2.0L * ramp * (1.0L + y);
        if (j * mixed * mixed / 8.0L <= v) {
            return mixed;
        }
    }
    // A cruise at V, reached on the ramps (V / A <= T - ramp and <= T / 2): D = V T - V^2 / A.
    const long double cruise = (d / v) + (v / a);
    if (v / a <= cruise - ramp && 2.0L * v / a <= cruise) {
        return cruise;
    }
    return NAN;
}

struct Extreme {
    const char* name;
    double from, to;
    double velocity, acceleration, jerk;
};

// One joint from `from` to `to`, in every shape, at the ends of the range and beyond them in
// the quotients the bound would naively form.
const Extreme extremes[] = {
    // The velocity limit far above anything reachable: the ramps alone, 2·√(1/5).
    {"velocity 1e75", 0.0, 1.0, 1e75, 5.0, 50.0},
    {"displacement 1e-200", 0.0, 1e-200, 2.0, 5.0, 50.0},
    {"every limit 1e300", 0.0, 1.0, 1e300, 1e300, 1e300},
    {"every limit 1e-300", 0.0, 1e-300, 1e-300, 1e-300, 1e-300},
    // D / J = 4e325: the cube-root law, about 3.6e108 s.
    {"subnormal jerk, a fuzzer's joint", 0.001, -18.890625, 0.5, 1e-154, 4.9406564584124654e-324},
    {"subnormal jerk alone", 0.0, 1.0, 1.0, 1.0, smallest},
    {"subnormal displacement", 0.0, smallest, 1.0, 1.0, 1.0},
    {"subnormal displacement, huge limits", 0.0, 4.0 * smallest, 1e308, 1e308, 1e308},
    {"subnormal limits, a cruise", 0.0, 1e-300, smallest, smallest, smallest},
    // V / A = 1e-10 but A / J = 1e-590: short ramps before a cruise of 1 s.
    {"ramps 1e-590 of the jerk", 0.0, 1e-300, 1e-300, 1e-290, 1e300},
    // The difference of the waypoints overflows a double; the bound does not.
    {"displacement 3e308", -1.5e308, 1.5e308, 1e300, 1e300, 1e300},
    {"ramps and parabola at 1e-300", 0.0, 2e-300, 1e300, 1e-300, 1e-300},
    {"ramps and parabola at 1e300", 0.0, 1.6e300, 1e308, 1e300, 1e300},
    {"ramps and parabola, subnormal limits", 0.0, 128.0 * smallest, 1.0, 64.0 * smallest,
     64.0 * smallest},
};

Path single_move(const Extreme& c) {
    return Path{{c.from, c.to}, 2, 1, {c.velocity}, {c.acceleration}, {c.jerk}};
}

TEST(LowerBoundAtExtremes, MeetsTheClosedFormFromBelowEverywhere) {
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    for (const Extreme& c : extremes) {
        const long double exact = envelope_time(std::fabs(static_cast<long double>(c.to) - c.from),
                                                c.velocity, c.acceleration, c.jerk);
        ASSERT_TRUE(std::isfinite(exact)) << c.name << ": no closed form applies";
        // The path term, Σ |Δq| / V, is never the larger for a single move.
        const double bound = lower_bound(single_move(c));
        ASSERT_TRUE(std::isfinite(bound)) << c.name;
        EXPECT_LE(static_cast<long double>(bound), exact) << c.name;
        EXPECT_GE(static_cast<long double>(bound), exact * (1.0L - 1e-13L))
            << c.name << ": " << bound << " against " << static_cast<double>(exact);
    }
}

// Steps of 1e-310 each (subnormal) at V = 1e-300, first one joint, then the other, then the
// first again: each joint's runs cost 2e-10 s and 1e-10 s, the path term 3e-10 s.
TEST(LowerBoundAtExtremes, AddsSubnormalStepsOfThePathTerm) {
    const double step = 1e-310;
    const Path path{{0.0, 0.0, step, 0.0, step, step, 2.0 * step, step},
                    4,
                    2,
                    {1e-300, 1e-300},
                    {1e300, 1e300},
                    {1e300, 1e300}};
    const long double exact = 3.0L * (static_cast<long double>(step) / 1e-300L);
    const double bound = lower_bound(path);
    EXPECT_LE(static_cast<long double>(bound), exact);
    EXPECT_GE(static_cast<long double>(bound), exact * (1.0L - 1e-13L));
}

// Once the bound was √(2·DBL_MAX) from joint 1, whose D / J overflowed, above the 6e151 s the
// retime finds for the path and the limit check accepts: the slowest joint is joint 0 at about
// D / V = 1e151 s, and the bound is that one's closed form.
TEST(LowerBoundAtExtremes, StaysBelowTheRetimeOfTheFuzzersPath) {
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    const Path path{{0.001, -18.890625, -124.484375, 1e-154, 1e-154, 1e-154},
                    2,
                    3,
                    {1e-154, 0.5, 0.5},
                    {0.5, 1e-154, 0.001},
                    {0.484375, 4.9406564584124654e-324, 0.5}};
    const double bound = lower_bound(path);
    ASSERT_TRUE(std::isfinite(bound));
    long double slowest = 0.0L;
    for (std::size_t j = 0; j < 3; ++j) {
        const long double d = std::fabs(static_cast<long double>(path.waypoints[3 + j]) -
                                        static_cast<long double>(path.waypoints[j]));
        const long double time =
            envelope_time(d, path.velocity[j], path.acceleration[j], path.jerk[j]);
        ASSERT_TRUE(std::isfinite(time)) << "joint " << j;
        slowest = std::max(slowest, time);
    }
    EXPECT_LE(static_cast<long double>(bound), slowest);
    EXPECT_GE(static_cast<long double>(bound), slowest * (1.0L - 1e-13L));
    const Trajectory retimed = retime(path, VeltraneRetimeOptions{});
    if (retimed != nullptr && check_limits(retimed.get(), path).summary.within_limits == 1) {
        EXPECT_LE(bound, veltrane_trajectory_duration(retimed.get()));
    }
}

// A bound beyond the doubles is a status, never a wrong number: D / V = 7e631 here.
TEST(LowerBoundAtExtremes, ReportsABoundBeyondTheDoubles) {
    const Path path{{-1.7e308, 1.7e308}, 2, 1, {smallest}, {smallest}, {smallest}};
    double bound = 0.0;
    EXPECT_EQ(veltrane_trajectory_lower_bound(path.waypoints.data(), 2, 1, path.velocity.data(),
                                              path.acceleration.data(), path.jerk.data(), &bound),
              VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE);
}

// Many joints, walked in blocks side by side: each joint's part of the bound is its own, whatever
// its place among the joints. With velocity limits far away the path term is negligible, so the
// bound of the wide path is the largest of its joints' bounds alone, bit for bit; each joint
// turns a different number of times and has limits of its own, and the hardest one sits in a
// later block.
TEST(LowerBound, OfManyJointsIsTheLargestOfEachJointAlone) {
    for (const int32_t dof : {1, 63, 64, 65, 150}) {
        SCOPED_TRACE(dof);
        const int32_t count = 40;
        Path wide{{}, count, dof, {}, {}, {}};
        for (int32_t i = 0; i < count; ++i) {
            for (int32_t j = 0; j < dof; ++j) {
                const double s = static_cast<double>(i) / (count - 1);
                wide.waypoints.push_back(std::sin((1.0 + (0.37 * j)) * 6.0 * s) * (1.0 + j % 7));
            }
        }
        for (int32_t j = 0; j < dof; ++j) {
            wide.velocity.push_back(1e6);
            wide.acceleration.push_back(j == dof - 2 ? 0.01 : 1.0 + (0.5 * (j % 5)));
            wide.jerk.push_back(5.0 + (3.0 * (j % 3)));
        }
        double largest = 0.0;
        for (int32_t j = 0; j < dof; ++j) {
            Path alone{{}, count, 1, {wide.velocity[j]}, {wide.acceleration[j]}, {wide.jerk[j]}};
            for (int32_t i = 0; i < count; ++i) {
                alone.waypoints.push_back(wide.waypoints[(i * dof) + j]);
            }
            largest = std::max(largest, lower_bound(alone));
        }
        EXPECT_EQ(trajectory_fixtures::bits(lower_bound(wide)), trajectory_fixtures::bits(largest));
    }
}

}  // namespace

// The bound for motions within a tolerance of every waypoint, through the options record.
double bound_within(const Path& path, const std::vector<double>& tolerance) {
    VeltraneTimingOptions options{};
    options.size = sizeof options;
    options.tolerance = tolerance.data();
    options.tolerance_count = static_cast<int32_t>(tolerance.size());
    double bound = NAN;
    if (veltrane_trajectory_lower_bound_ex(path.waypoints.data(), path.waypoint_count, path.dof,
                                           path.velocity.data(), path.acceleration.data(),
                                           path.jerk.data(), &options,
                                           &bound) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return NAN;
    }
    return bound;
}

// A single move within a tolerance: a motion may start anywhere within tol of one end and stop
// anywhere within tol of the other, so the least time is the move over D − 2·tol, from below.
TEST(LowerBoundWithinTolerance, IsTheMoveShortenedByTwiceTheTolerance) {
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    for (const Extreme& c : extremes) {
        const long double distance = std::fabs(static_cast<long double>(c.to) - c.from);
        if (distance < 1e-290L) {
            continue;  // a tenth of a subnormal distance is no tolerance
        }
        for (const double share : {0.0625, 0.3, 0.4999}) {
            const double tolerance = share * static_cast<double>(distance);
            const long double exact =
                envelope_time(distance - (2.0L * tolerance), c.velocity, c.acceleration, c.jerk);
            if (!std::isfinite(exact)) {
                continue;  // the shorter move has a shape without a closed form
            }
            const double bound = bound_within(single_move(c), {tolerance});
            EXPECT_LE(static_cast<long double>(bound), exact) << c.name << " share " << share;
            // The reduced distance is lowered by a few ulps of the whole distance.
            const long double slack =
                1e-13L + (1e-14L * distance / (distance - (2.0L * tolerance)));
            EXPECT_GE(static_cast<long double>(bound), exact * (1.0L - slack))
                << c.name << " share " << share;
        }
        // Within half the distance of both ends, standing still in the middle passes both.
        const double half = static_cast<double>(distance / 2.0L);
        EXPECT_EQ(bound_within(single_move(c), {half}), 0.0) << c.name;
    }
}

// The bound never exceeds the duration of a motion that passes within the tolerance of every
// waypoint in order: the retime of the waypoints themselves, and the simplified timings of the
// recording tests (trajectory_simplify_test.cpp). It falls as the tolerance grows, starting at or
// below the bound through the waypoints, and a joint whose values all lie within twice its
// tolerance costs nothing.
TEST(LowerBoundWithinTolerance, StaysBelowFeasibleTimingsAndFallsWithTheTolerance) {
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        const auto dof = static_cast<int32_t>(2 + (seed % 6));
        const Path path = trajectory_fixtures::smooth_random_path(
            seed, static_cast<int32_t>(8 + (seed * 7)), dof);
        const Trajectory timed = retime(path, VeltraneRetimeOptions{});
        ASSERT_NE(timed, nullptr) << seed;
        const double duration = veltrane_trajectory_duration(timed.get());
        double previous = lower_bound(path);
        for (const double tolerance : {1e-6, 1e-4, 1e-3, 1e-2, 1e-1}) {
            const double bound = bound_within(path, {tolerance});
            EXPECT_LE(bound, previous) << seed << " at " << tolerance;
            EXPECT_LE(bound, duration) << seed << " at " << tolerance;
            previous = bound;
        }
        // One joint per tolerance: huge for all but the first, which alone then sets the bound.
        std::vector<double> per_joint(static_cast<std::size_t>(dof), 1e300);
        per_joint[0] = 1e-3;
        Path first = path;
        first.dof = 1;
        first.waypoints.clear();
        for (int32_t i = 0; i < path.waypoint_count; ++i) {
            first.waypoints.push_back(path.at(i, 0));
        }
        first.velocity.resize(1);
        first.acceleration.resize(1);
        first.jerk.resize(1);
        EXPECT_EQ(bound_within(path, per_joint), bound_within(first, {1e-3})) << seed;
    }
}
