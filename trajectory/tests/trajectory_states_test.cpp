// The retime from and to a moving state: start and end velocities through the options record.
// Every motion is judged by a model of its own: the spline with the given end velocities through
// the trajectory's waypoints at its knots, solved in long double, its peaks found analytically
// (the velocity where the linear acceleration crosses zero), so neither the library's fit nor its
// peak code judges the library's result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model_spline.hpp"
#include "trajectory_fixtures.hpp"
#include "veltrane_trajectory.h"

namespace {

using model_spline::model_spline;
using model_spline::ModelSegment;
using trajectory_fixtures::bits;
using trajectory_fixtures::Digest;
using trajectory_fixtures::knots_of;
using trajectory_fixtures::Path;
using trajectory_fixtures::sample;
using trajectory_fixtures::smooth_random_path;
using trajectory_fixtures::Trajectory;
using trajectory_fixtures::waypoints_of;

struct States {
    std::vector<double> start_velocity, end_velocity, start_acceleration, end_acceleration;
};

const double* data_or_null(const std::vector<double>& values) {
    return values.empty() ? nullptr : values.data();
}

VeltraneTimingOptions options_of(const States& states, int32_t rest_to_rest = 0) {
    VeltraneTimingOptions options{};
    options.size = sizeof(VeltraneTimingOptions);
    options.rest_to_rest = rest_to_rest;
    options.start_velocity = data_or_null(states.start_velocity);
    options.end_velocity = data_or_null(states.end_velocity);
    options.start_acceleration = data_or_null(states.start_acceleration);
    options.end_acceleration = data_or_null(states.end_acceleration);
    return options;
}

struct Retimed {
    int32_t status;
    Trajectory trajectory;
    std::string message;
};

Retimed retime_ex(const Path& path, const VeltraneTimingOptions& options) {
    VeltraneTrajectory* out = nullptr;
    const int32_t status = veltrane_trajectory_retime_ex(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), &options, &out);
    return {status, Trajectory(out), veltrane_trajectory_last_error_message()};
}

// The model's largest ratio to the joint's limits, exact per segment: velocity at the ends and
// where the acceleration crosses zero, acceleration at the ends, the constant jerk.
double model_ratio(const std::vector<ModelSegment>& segments, double v, double a, double j) {
    long double ratio = 0.0L;
    for (const ModelSegment& s : segments) {
        long double speed = std::fmax(std::fabs(s.velocity(0.0L)), std::fabs(s.velocity(s.h)));
        if ((s.m0 < 0.0L) != (s.m1 < 0.0L) && s.m0 != s.m1) {
            speed = std::fmax(speed, std::fabs(s.velocity(s.m0 * s.h / (s.m0 - s.m1))));
        }
        const long double accel = std::fmax(std::fabs(s.m0), std::fabs(s.m1));
        const long double jerk = std::fabs(s.m1 - s.m0) / s.h;
        ratio = std::fmax(ratio, std::fmax(speed / v, std::fmax(accel / a, jerk / j)));
    }
    return static_cast<double>(ratio);
}

// Checks a motion that should start and end in `states`: the model keeps every limit, both the
// library's samples and the model at the first and last knot have the given velocity and, where
// one is given (or rest to rest asks for 0), the given acceleration, the trajectory has one extra
// waypoint per given end acceleration (two with rest to rest), and every given waypoint is passed
// at its knot, the extras skipped.
void expect_moving_motion(const VeltraneTrajectory* trajectory, const Path& path,
                          const States& states, bool rest_to_rest, const std::string& label) {
    ASSERT_NE(trajectory, nullptr) << label;
    const std::vector<double> knots = knots_of(trajectory);
    const std::vector<double> waypoints = waypoints_of(trajectory);
    const auto dof = static_cast<std::size_t>(path.dof);
    const std::size_t count = knots.size();
    const bool first_extra = rest_to_rest || !states.start_acceleration.empty();
    const bool last_extra = rest_to_rest || !states.end_acceleration.empty();
    ASSERT_EQ(count, static_cast<std::size_t>(path.waypoint_count) + (first_extra ? 1 : 0) +
                         (last_extra ? 1 : 0))
        << label;
    const auto first = sample(trajectory, knots.front());
    const auto last = sample(trajectory, knots.back());
    const auto value_or_zero = [](const std::vector<double>& values, std::size_t j) {
        return values.empty() ? 0.0 : values[j];
    };
    for (std::size_t j = 0; j < dof; ++j) {
        const double v0 = value_or_zero(states.start_velocity, j);
        const double v1 = value_or_zero(states.end_velocity, j);
        const double a0 = value_or_zero(states.start_acceleration, j);
        const double a1 = value_or_zero(states.end_acceleration, j);
        const double v_room = 1e-9 * path.velocity[j];
        const double a_room = 1e-9 * path.acceleration[j];
        std::vector<double> column;
        for (std::size_t i = 0; i < count; ++i) {
            column.push_back(waypoints[(i * dof) + j]);
        }
        const std::vector<ModelSegment> model = model_spline(knots, column, v0, v1);
        EXPECT_NEAR(first.velocity[j], v0, v_room) << label << " joint " << j;
        EXPECT_NEAR(last.velocity[j], v1, v_room) << label << " joint " << j;
        if (first_extra) {
            EXPECT_NEAR(first.acceleration[j], a0, a_room) << label << " joint " << j;
            EXPECT_NEAR(static_cast<double>(model.front().m0), a0, a_room) << label;
        }
        if (last_extra) {
            EXPECT_NEAR(last.acceleration[j], a1, a_room) << label << " joint " << j;
            EXPECT_NEAR(static_cast<double>(model.back().m1), a1, a_room) << label;
        }
        const double ratio =
            model_ratio(model, path.velocity[j], path.acceleration[j], path.jerk[j]);
        EXPECT_LE(ratio, 1.0 + 1e-9) << label << " joint " << j;
    }
    // Every given waypoint, at its own knot.
    for (int32_t given = 0; given < path.waypoint_count; ++given) {
        std::size_t at = static_cast<std::size_t>(given);
        if (given > 0) {
            at = at + (first_extra ? 1 : 0) +
                 (given + 1 == path.waypoint_count && last_extra ? 1 : 0);
        }
        const auto passed = sample(trajectory, knots[at]);
        for (std::size_t j = 0; j < dof; ++j) {
            EXPECT_NEAR(passed.position[j], path.waypoints[(given * dof) + j],
                        1e-12 * (1.0 + std::fabs(path.waypoints[(given * dof) + j])))
                << label << " waypoint " << given;
        }
    }
}

// Start velocities drawn within the limits with random signs (so often pointing away from the
// first segment), non-zero end velocities, with and without rest to rest.
TEST(MovingStates, StartAndEndVelocitiesAreMetAndTheLimitsKept) {
    std::mt19937_64 generator(30);
    std::uniform_real_distribution<double> share(-1.0, 1.0);
    for (int c = 0; c < 24; ++c) {
        const auto dof = static_cast<int32_t>(1 + (c % 4));
        const Path path = smooth_random_path(generator(), 6 + (c % 5) * 7, dof);
        States states;
        for (int32_t j = 0; j < dof; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // Half the cases start at the very limit.
            const double start = c % 2 == 0 ? share(generator) : (share(generator) < 0 ? -1 : 1);
            states.start_velocity.push_back(start * path.velocity[k]);
            states.end_velocity.push_back(0.5 * share(generator) * path.velocity[k]);
        }
        if (c % 3 == 0) {
            states.end_velocity.clear();
        }
        for (const int32_t rest : {0, 1}) {
            const std::string label = "case " + std::to_string(c) + " rest " + std::to_string(rest);
            const Retimed retimed = retime_ex(path, options_of(states, rest));
            ASSERT_EQ(retimed.status, 0) << label << ": " << retimed.message;
            expect_moving_motion(retimed.trajectory.get(), path, states, rest == 1, label);
        }
    }
}

// Given accelerations at one end, the other or both, with and without velocities, drawn within
// the limits (some at the limit): each costs one extra waypoint and is met.
TEST(MovingStates, GivenAccelerationsAreMetWithAnExtraWaypointEach) {
    std::mt19937_64 generator(32);
    std::uniform_real_distribution<double> share(-1.0, 1.0);
    for (int c = 0; c < 24; ++c) {
        const auto dof = static_cast<int32_t>(1 + (c % 3));
        const Path path = smooth_random_path(generator(), 2 + (c % 4) * 5, dof);
        States states;
        const int ends = 1 + (c % 3);  // 1: start, 2: end, 3: both
        for (int32_t j = 0; j < dof; ++j) {
            const auto k = static_cast<std::size_t>(j);
            const double at = c % 4 == 3 ? (share(generator) < 0 ? -1.0 : 1.0) : share(generator);
            if ((ends & 1) != 0) {
                states.start_acceleration.push_back(at * path.acceleration[k]);
            }
            if ((ends & 2) != 0) {
                states.end_acceleration.push_back(share(generator) * path.acceleration[k]);
            }
            // Velocities of at most half the limit leave room for any acceleration to turn round
            // under these jerk limits.
            if (c % 2 == 0) {
                states.start_velocity.push_back(0.5 * share(generator) * path.velocity[k]);
                states.end_velocity.push_back(0.5 * share(generator) * path.velocity[k]);
            }
        }
        const std::string label = "case " + std::to_string(c);
        const Retimed retimed = retime_ex(path, options_of(states));
        ASSERT_EQ(retimed.status, 0) << label << ": " << retimed.message;
        expect_moving_motion(retimed.trajectory.get(), path, states, false, label);
    }
}

// With a period the duration is a whole number of periods, and the states are still met.
TEST(MovingStates, APeriodRoundsTheDurationAndKeepsTheStates) {
    const Path path = smooth_random_path(21, 12, 2);
    const States states{{-1.9, 0.8}, {0.3, -1.2}, {}, {}};
    for (const double period : {0.004, 0.1, 0.37}) {
        VeltraneTimingOptions options = options_of(states);
        options.period = period;
        const Retimed retimed = retime_ex(path, options);
        ASSERT_EQ(retimed.status, 0) << retimed.message;
        const double periods = veltrane_trajectory_duration(retimed.trajectory.get()) / period;
        EXPECT_NEAR(periods, std::round(periods), 1e-9 * periods) << period;
        expect_moving_motion(retimed.trajectory.get(), path, states, false,
                             "period " + std::to_string(period));
    }
}

TEST(MovingStates, ZeroVelocitiesAreRestBitForBit) {
    const Path path = smooth_random_path(4, 15, 3);
    const States zero{{0.0, -0.0, 0.0}, {0.0, 0.0, 0.0}, {}, {}};
    const Retimed given = retime_ex(path, options_of(zero));
    const Retimed rest = retime_ex(path, options_of(States{}));
    ASSERT_EQ(given.status, 0);
    ASSERT_EQ(rest.status, 0);
    const std::vector<double> a = knots_of(given.trajectory.get());
    const std::vector<double> b = knots_of(rest.trajectory.get());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(bits(a[i]), bits(b[i])) << i;
    }
}

// A velocity beyond its joint's limit (or NaN) is refused, naming the joint, by the retime,
// simplify-then-retime and the lower bound alike.
TEST(MovingStates, AVelocityOutsideTheLimitsIsRefusedNamingTheJoint) {
    const Path path = smooth_random_path(9, 10, 3);
    const struct {
        States states;
        const char* message;
    } cases[] = {
        {{{0.0, 2.0000000000000004, 0.0}, {}, {}, {}},
         "输入非法：关节 1 的起始速度 2.0000000000000004 超出其速度限制"},
        {{{0.0, 0.0, -3.0}, {}, {}, {}}, "输入非法：关节 2 的起始速度 -3 超出其速度限制"},
        {{{NAN, 0.0, 0.0}, {}, {}, {}}, "输入非法：关节 0 的起始速度 NaN 超出其速度限制"},
        {{{}, {0.0, 0.0, 2.5}, {}, {}}, "输入非法：关节 2 的终止速度 2.5 超出其速度限制"},
        {{{1.0, 0.0, 0.0}, {-INFINITY, 0.0, 0.0}, {}, {}},
         "输入非法：关节 0 的终止速度 -inf 超出其速度限制"},
        {{{}, {}, {0.0, 0.0, 5.000000000000001}, {}},
         "输入非法：关节 2 的起始加速度 5.000000000000001 超出其加速度限制"},
        {{{}, {}, {}, {-6.0, 0.0, 0.0}}, "输入非法：关节 0 的终止加速度 -6 超出其加速度限制"},
    };
    const std::vector<double> tolerance = {1e-3};
    for (const auto& c : cases) {
        VeltraneTimingOptions options = options_of(c.states);
        const Retimed retimed = retime_ex(path, options);
        EXPECT_EQ(retimed.status, 1) << c.message;
        EXPECT_EQ(retimed.trajectory, nullptr);
        EXPECT_EQ(retimed.message, c.message);

        double bound = -1.0;
        EXPECT_EQ(veltrane_trajectory_lower_bound_ex(
                      path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                      path.acceleration.data(), path.jerk.data(), &options, &bound),
                  1);
        EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), c.message);
        EXPECT_EQ(bound, -1.0);

        options.tolerance = tolerance.data();
        options.tolerance_count = 1;
        VeltraneTrajectory* out = nullptr;
        EXPECT_EQ(veltrane_trajectory_simplify_retime_ex(path.waypoints.data(), path.waypoint_count,
                                                         path.dof, path.velocity.data(),
                                                         path.acceleration.data(), path.jerk.data(),
                                                         &options, &out, nullptr, nullptr, nullptr),
                  1);
        EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), c.message);
        EXPECT_EQ(out, nullptr);
    }
}

// A velocity near its limit with an acceleration pushing it further (at the end: arriving while
// braking toward it) cannot be held within the limits by any motion: the call says so with a
// failure of its own, never with a motion beyond them.
TEST(MovingStates, AStateNoMotionCanContinueIsItsOwnFailure) {
    const Path path = smooth_random_path(6, 8, 2);  // v 2, a 5, j 50: a²/(2j) = 0.25 at a = 5
    const States cases[] = {
        {{1.9, 0.0}, {}, {4.0, 0.0}, {}},
        {{0.0, -1.9}, {}, {0.0, -4.0}, {}},
        {{}, {0.0, 1.8}, {}, {0.0, -5.0}},
    };
    for (const States& states : cases) {
        const Retimed retimed = retime_ex(path, options_of(states));
        EXPECT_EQ(retimed.status, 2);
        EXPECT_EQ(retimed.trajectory, nullptr);
        EXPECT_EQ(retimed.message, "数值计算失败：没有此类运动能从给定的起止状态在限制内继续");
    }
    // The same states with room to turn round are timed.
    const States roomy{{1.5, 0.0}, {}, {3.0, 0.0}, {}};
    const Retimed retimed = retime_ex(path, options_of(roomy));
    ASSERT_EQ(retimed.status, 0) << retimed.message;
    expect_moving_motion(retimed.trajectory.get(), path, roomy, false, "roomy");
}

// Rest to rest sets both end accelerations to 0, so a given one beside it is refused, even 0.
TEST(MovingStates, AGivenAccelerationWithRestToRestIsRefused) {
    const Path path = smooth_random_path(5, 8, 2);
    const std::vector<double> zero = {0.0, 0.0};
    for (const bool at_start : {true, false}) {
        States states;
        (at_start ? states.start_acceleration : states.end_acceleration) = zero;
        const Retimed retimed = retime_ex(path, options_of(states, 1));
        EXPECT_EQ(retimed.status, 1);
        EXPECT_EQ(retimed.trajectory, nullptr);
        EXPECT_EQ(retimed.message, "输入非法：rest_to_rest 与给定的起止加速度不能同时使用");
    }
}

// The lower bound with states stays below the retime from them.
TEST(MovingStates, TheLowerBoundStaysBelowTheRetimeFromTheSameStates) {
    std::mt19937_64 generator(31);
    std::uniform_real_distribution<double> share(-1.0, 1.0);
    for (int c = 0; c < 8; ++c) {
        const Path path = smooth_random_path(generator(), 20, 3);
        States states;
        for (int32_t j = 0; j < 3; ++j) {
            states.start_velocity.push_back(share(generator) * path.velocity[0]);
            states.end_velocity.push_back(j == 0 ? 0.0 : share(generator) * path.velocity[0]);
        }
        const VeltraneTimingOptions options = options_of(states);
        const Retimed retimed = retime_ex(path, options);
        ASSERT_EQ(retimed.status, 0) << retimed.message;
        double bound = NAN;
        ASSERT_EQ(veltrane_trajectory_lower_bound_ex(
                      path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                      path.acceleration.data(), path.jerk.data(), &options, &bound),
                  0);
        EXPECT_GT(bound, 0.0);
        EXPECT_LE(bound, veltrane_trajectory_duration(retimed.trajectory.get())) << c;
    }
}

// Simplify-then-retime carries the states to the kept waypoints' motion.
TEST(MovingStates, SimplifyThenRetimeStartsAndEndsInTheGivenState) {
    const Path path = smooth_random_path(12, 200, 2);
    const States states{{1.5, -0.7}, {-0.4, 0.9}, {}, {}};
    VeltraneTimingOptions options = options_of(states);
    const std::vector<double> tolerance = {1e-3};
    options.tolerance = tolerance.data();
    options.tolerance_count = 1;
    options.exact_rows = 1;  // the kept rows passed exactly, as the check below asks
    VeltraneTrajectory* out = nullptr;
    int32_t kept_count = 0;
    std::vector<int32_t> kept(200);
    ASSERT_EQ(veltrane_trajectory_simplify_retime_ex(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), &options, &out, kept.data(),
                  &kept_count, nullptr),
              0)
        << veltrane_trajectory_last_error_message();
    const Trajectory trajectory(out);
    Path kept_path = path;
    kept_path.waypoints.clear();
    for (int32_t k = 0; k < kept_count; ++k) {
        for (int32_t j = 0; j < 2; ++j) {
            kept_path.waypoints.push_back(path.waypoints[(kept[k] * 2) + j]);
        }
    }
    kept_path.waypoint_count = kept_count;
    expect_moving_motion(trajectory.get(), kept_path, states, false, "simplified");
}

// A running motion's own remaining path from time t: its sampled state there, the current
// position followed by the waypoints after t, and its own knots from t on.
struct Continuation {
    Path rest;
    States state;
    std::vector<double> own;
};

Continuation continuation_of(const Path& path, const VeltraneTrajectory* running, double t) {
    const auto dof = static_cast<std::size_t>(path.dof);
    const std::vector<double> knots = knots_of(running);
    std::size_t next = 0;
    while (knots[next] <= t) {
        ++next;
    }
    const auto now = sample(running, t);
    Continuation out{path, {now.velocity, {}, now.acceleration, {}}, {t}};
    out.rest.waypoints.assign(now.position.begin(), now.position.end());
    out.rest.waypoints.insert(out.rest.waypoints.end(),
                              path.waypoints.begin() + static_cast<std::ptrdiff_t>(next * dof),
                              path.waypoints.end());
    out.rest.waypoint_count = static_cast<int32_t>(out.rest.waypoints.size() / dof);
    out.own.insert(out.own.end(), knots.begin() + static_cast<std::ptrdiff_t>(next), knots.end());
    return out;
}

// A running motion's state, taken at several times, continued onto that motion's own remaining
// waypoints: with its own knots as the initial ones the retime continues it (no longer than the
// time it had left), and without them it still finds a timing; both meet the state and keep the
// limits by the model.
TEST(MovingStates, AMotionsOwnRemainingPathContinuesItsState) {
    for (const std::uint64_t seed : {3U, 4U, 5U}) {
        const Path path = smooth_random_path(seed, 30, static_cast<int32_t>(2 + (seed % 2)));
        const Retimed running = retime_ex(path, options_of(States{}));
        ASSERT_EQ(running.status, 0) << running.message;
        const std::vector<double> knots = knots_of(running.trajectory.get());
        for (const double share : {0.2, 0.5, 0.8}) {
            const std::string label =
                "seed " + std::to_string(seed) + " at " + std::to_string(share);
            const double t = knots.front() + (share * (knots.back() - knots.front()));
            const Continuation c = continuation_of(path, running.trajectory.get(), t);
            const Path& rest = c.rest;
            const States& states = c.state;
            VeltraneTimingOptions options = options_of(states);
            options.initial_knots = c.own.data();
            options.initial_knot_count = static_cast<int32_t>(c.own.size());
            const Retimed continued = retime_ex(rest, options);
            ASSERT_EQ(continued.status, 0) << label << ": " << continued.message;
            expect_moving_motion(continued.trajectory.get(), rest, states, false, label);
            EXPECT_LE(veltrane_trajectory_duration(continued.trajectory.get()),
                      (knots.back() - t) * (1.0 + 1e-6))
                << label;
            const Retimed alone = retime_ex(rest, options_of(states));
            ASSERT_EQ(alone.status, 0) << label << ": " << alone.message;
            expect_moving_motion(alone.trajectory.get(), rest, states, false, label);
        }
    }
}

// A trajectory from a moving state made again from its waypoints, knots and end velocities is
// the same motion to the bit; its stretch keeps the velocities divided by the factor; all-zero
// or absent velocities are the trajectory at rest.
TEST(MovingStates, AMovingTrajectoryIsMadeAgainFromItsEndVelocities) {
    const Path path = smooth_random_path(8, 12, 3);
    const States states{{0.5, -0.3, 0.0}, {-0.2, 0.0, 0.4}, {1.0, -2.0, 0.5}, {}};
    const Retimed moving = retime_ex(path, options_of(states));
    ASSERT_EQ(moving.status, 0) << moving.message;
    const VeltraneTrajectory* const original = moving.trajectory.get();
    std::vector<double> start(3), end(3);
    ASSERT_EQ(veltrane_trajectory_end_velocities(original, start.data(), end.data()), 0);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(bits(start[j]), bits(states.start_velocity[j])) << j;
        EXPECT_EQ(bits(end[j]), bits(states.end_velocity[j])) << j;
    }
    const std::vector<double> knots = knots_of(original);
    const std::vector<double> waypoints = waypoints_of(original);
    const auto count = static_cast<int32_t>(knots.size());
    const auto make = [&](const double* from, const double* to) {
        VeltraneTrajectory* out = nullptr;
        EXPECT_EQ(veltrane_trajectory_create_moving(waypoints.data(), count, 3, knots.data(), count,
                                                    from, to, &out),
                  0);
        return Trajectory(out);
    };
    const auto same_motion = [&](const VeltraneTrajectory* a, const VeltraneTrajectory* b,
                                 const std::string& label) {
        for (int k = 0; k <= 64; ++k) {
            const double t = knots.front() + ((knots.back() - knots.front()) * k / 64.0);
            const auto x = sample(a, t);
            const auto y = sample(b, t);
            for (std::size_t j = 0; j < 3; ++j) {
                EXPECT_EQ(bits(x.position[j]), bits(y.position[j])) << label << " at " << t;
                EXPECT_EQ(bits(x.velocity[j]), bits(y.velocity[j])) << label << " at " << t;
                EXPECT_EQ(bits(x.acceleration[j]), bits(y.acceleration[j])) << label << " at " << t;
            }
        }
    };
    const Trajectory again = make(start.data(), end.data());
    same_motion(original, again.get(), "made again");

    VeltraneTrajectory* slower = nullptr;
    ASSERT_EQ(veltrane_trajectory_stretch(original, 1.5, &slower), 0);
    const Trajectory stretched(slower);
    std::vector<double> slow_start(3), slow_end(3);
    ASSERT_EQ(veltrane_trajectory_end_velocities(stretched.get(), slow_start.data(), nullptr), 0);
    ASSERT_EQ(veltrane_trajectory_end_velocities(stretched.get(), nullptr, slow_end.data()), 0);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(bits(slow_start[j]), bits(start[j] / 1.5)) << j;
        EXPECT_EQ(bits(slow_end[j]), bits(end[j] / 1.5)) << j;
    }

    VeltraneTrajectory* plain = nullptr;
    ASSERT_EQ(veltrane_trajectory_create(waypoints.data(), count, 3, knots.data(), count, &plain),
              0);
    const Trajectory at_rest(plain);
    const std::vector<double> zeros(3, 0.0);
    same_motion(at_rest.get(), make(nullptr, nullptr).get(), "no velocities");
    same_motion(at_rest.get(), make(zeros.data(), zeros.data()).get(), "zero velocities");
    std::vector<double> none(3, 1.0);
    ASSERT_EQ(veltrane_trajectory_end_velocities(at_rest.get(), none.data(), nullptr), 0);
    EXPECT_EQ(none, zeros);
}

// The band (the kept waypoints placed by the smoothing of the rows) from and to a moving state:
// the states met, the limits kept by the model of the trajectory's own waypoints, the first and
// last row exact, and every row within the tolerance of the motion by dense sampling.
TEST(MovingStates, TheBandStartsAndEndsInTheGivenState) {
    const Path path = smooth_random_path(13, 300, 2);
    const States states{{0.8, -0.5}, {0.3, 0.2}, {0.5, -1.0}, {}};
    VeltraneTimingOptions options = options_of(states);
    const std::vector<double> tolerance = {2e-3, 1e-3};
    options.tolerance = tolerance.data();
    options.tolerance_count = 2;
    VeltraneTrajectory* out = nullptr;
    int32_t kept_count = 0;
    std::vector<int32_t> kept(300);
    double deviation = -1.0;
    ASSERT_EQ(veltrane_trajectory_simplify_retime_ex(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), &options, &out, kept.data(),
                  &kept_count, &deviation),
              0)
        << veltrane_trajectory_last_error_message();
    const Trajectory trajectory(out);
    EXPECT_LE(deviation, 1.0) << "the largest deviation, in tolerances";
    // The motion's own waypoints stand in for the given ones: the band moves the kept rows.
    const std::vector<double> waypoints = waypoints_of(trajectory.get());
    const auto count = static_cast<int32_t>(waypoints.size() / 2);
    Path own = path;
    own.waypoints = waypoints;
    own.waypoint_count = count - 1;  // expect_moving_motion adds the start's extra waypoint
    own.waypoints.erase(own.waypoints.begin() + 2, own.waypoints.begin() + 4);
    expect_moving_motion(trajectory.get(), own, states, false, "band");
    for (int32_t j = 0; j < 2; ++j) {
        EXPECT_EQ(bits(waypoints[static_cast<std::size_t>(j)]), bits(path.waypoints[j]));
        EXPECT_EQ(bits(waypoints[static_cast<std::size_t>(((count - 1) * 2) + j)]),
                  bits(path.waypoints[static_cast<std::size_t>((299 * 2) + j)]));
    }
    // Every row near the motion: the nearest of dense samples, allowing for their spacing.
    const std::vector<double> knots = knots_of(trajectory.get());
    constexpr int samples = 20000;
    std::vector<std::vector<double>> positions;
    for (int k = 0; k <= samples; ++k) {
        positions.push_back(
            sample(trajectory.get(), knots.front() + ((knots.back() - knots.front()) * k / samples))
                .position);
    }
    for (int32_t row = 0; row < 300; ++row) {
        double nearest = 1e300;
        for (const std::vector<double>& at : positions) {
            double far = 0.0;
            for (std::size_t j = 0; j < 2; ++j) {
                far =
                    std::fmax(far, std::fabs(at[j] - path.waypoints[(row * 2) + j]) / tolerance[j]);
            }
            nearest = std::fmin(nearest, far);
        }
        EXPECT_LE(nearest, 1.05) << "row " << row;
    }
}

// State results hold stored bits, on Linux and on Windows alike: retimes from and to given states
// (velocities, accelerations, a period), simplify-then-retime with exact rows and with the band,
// and a running motion continued from its sampled state with its own knots, each trajectory's
// knots and waypoints folded into one digest per path. The paths are random walks of exact
// arithmetic (no math library function). After an intended change of these results, run with
// VELTRANE_TRAJECTORY_GOLDEN_PRINT=1 on Linux and paste the printed digests below.
struct StateGolden {
    const char* name;
    std::uint64_t seed;
    int32_t waypoint_count;
    int32_t dof;
    std::uint64_t digest;
};

std::ostream& operator<<(std::ostream& out, const StateGolden& c) {
    return out << c.name;
}

const StateGolden state_golden_cases[] = {
    {"two joints", 21U, 12, 2, 0x9ef17b39a4b6082fULL},
    {"four joints", 22U, 40, 4, 0x51e789c29f0d9c88ULL},
};

Path exact_walk(const StateGolden& c) {
    std::mt19937_64 generator(c.seed);
    const auto draw = [&] { return static_cast<double>(generator() >> 11) * 0x1p-53; };
    Path path{{}, c.waypoint_count, c.dof, {}, {}, {}};
    for (int32_t j = 0; j < c.dof; ++j) {
        path.velocity.push_back(1.0 + draw());
        path.acceleration.push_back(3.0 + (4.0 * draw()));
        path.jerk.push_back(20.0 + (40.0 * draw()));
    }
    std::vector<double> position(static_cast<std::size_t>(c.dof), 0.0);
    for (int32_t i = 0; i < c.waypoint_count; ++i) {
        for (std::size_t j = 0; j < position.size(); ++j) {
            position[j] += i == 0 ? 0.0 : draw() - 0.25;
            path.waypoints.push_back(position[j]);
        }
    }
    return path;
}

class StateDigest : public ::testing::TestWithParam<StateGolden> {};

TEST_P(StateDigest, HoldsTheStoredBits) {
    const StateGolden& c = GetParam();
    const Path path = exact_walk(c);
    const auto dof = static_cast<std::size_t>(c.dof);
    std::vector<double> v0, v1, a0, a1;
    for (std::size_t j = 0; j < dof; ++j) {
        const double sign = j % 2 == 0 ? 1.0 : -1.0;
        v0.push_back(sign * 0.375 * path.velocity[j]);
        v1.push_back(-sign * 0.25 * path.velocity[j]);
        a0.push_back(-sign * 0.5 * path.acceleration[j]);
        a1.push_back(sign * 0.125 * path.acceleration[j]);
    }
    Digest digest;
    const auto fold = [&](const VeltraneTrajectory* trajectory) {
        digest.add(knots_of(trajectory));
        digest.add(waypoints_of(trajectory));
    };
    const States cases[] = {{v0, {}, {}, {}}, {v0, {}, a0, {}}, {{}, v1, {}, a1}, {v0, v1, a0, a1}};
    for (std::size_t k = 0; k < 4; ++k) {
        VeltraneTimingOptions options = options_of(cases[k]);
        options.evaluation_budget = 200;
        options.period = k == 3 ? 0.01 : 0.0;
        const Retimed retimed = retime_ex(path, options);
        ASSERT_EQ(retimed.status, 0) << k << ": " << retimed.message;
        fold(retimed.trajectory.get());
    }
    const std::vector<double> tolerance = {1e-3};
    for (const int32_t exact : {1, 0}) {
        const States states{v0, v1, {}, a1};
        VeltraneTimingOptions options = options_of(states);
        options.evaluation_budget = 200;
        options.tolerance = tolerance.data();
        options.tolerance_count = 1;
        options.exact_rows = exact;
        VeltraneTrajectory* out = nullptr;
        int32_t kept_count = 0;
        std::vector<int32_t> kept(static_cast<std::size_t>(c.waypoint_count));
        double deviation = 0.0;
        ASSERT_EQ(veltrane_trajectory_simplify_retime_ex(
                      path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                      path.acceleration.data(), path.jerk.data(), &options, &out, kept.data(),
                      &kept_count, &deviation),
                  0)
            << veltrane_trajectory_last_error_message();
        const Trajectory simplified(out);
        fold(simplified.get());
        digest.add(deviation);
    }
    // Continued at 3/8 of a running motion, from its sampled state, with its own knots.
    VeltraneTimingOptions plain = options_of(States{});
    plain.evaluation_budget = 200;
    const Retimed running = retime_ex(path, plain);
    ASSERT_EQ(running.status, 0) << running.message;
    const std::vector<double> knots = knots_of(running.trajectory.get());
    const double t = knots.front() + (0.375 * (knots.back() - knots.front()));
    const Continuation continuation = continuation_of(path, running.trajectory.get(), t);
    const Path& rest = continuation.rest;
    VeltraneTimingOptions options = options_of(continuation.state);
    options.evaluation_budget = 200;
    options.initial_knots = continuation.own.data();
    options.initial_knot_count = static_cast<int32_t>(continuation.own.size());
    const Retimed continued = retime_ex(rest, options);
    ASSERT_EQ(continued.status, 0) << continued.message;
    fold(continued.trajectory.get());

    if (std::getenv("VELTRANE_TRAJECTORY_GOLDEN_PRINT") != nullptr) {
        std::printf("{\"%s\", %lluU, %d, %d, 0x%016llxULL},\n", c.name,
                    static_cast<unsigned long long>(c.seed), c.waypoint_count, c.dof,
                    static_cast<unsigned long long>(digest.value));
    }
    EXPECT_EQ(digest.value, c.digest);
}

INSTANTIATE_TEST_SUITE_P(Stored, StateDigest, ::testing::ValuesIn(state_golden_cases),
                         trajectory_fixtures::NameField());

}  // namespace
