// The retime and the lower bound through the C interface. The retimed motion is checked against
// a model of its own: the test fits the clamped spline through the trajectory's waypoints at its
// knots in long double and samples it densely, so neither the library's fit nor its peak code
// judges the library's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "model_spline.hpp"
#include "trajectory_fixtures.hpp"

namespace {

using namespace trajectory_fixtures;
using model_spline::model_spline;
using model_spline::ModelSegment;

constexpr double inf = std::numeric_limits<double>::infinity();

// The largest ratio of |velocity|, |acceleration| and |jerk| to the joint's limits over dense
// samples of the model (`steps` per segment, ends included).
struct ModelPeaks {
    // Absolute peaks in the units of the motion; expect_model_within divides them by the joint's
    // limits.
    double velocity = 0.0, acceleration = 0.0, jerk = 0.0;
};

// Sampling can only miss velocity, which is quadratic in a segment and may turn between two
// samples, so the sampled peak is never above the model's true one apart from rounding. With 24
// steps a turning point lies at most h/48 from a sample, which hides at most |jerk|·(h/48)²/2.
ModelPeaks model_peaks(const std::vector<ModelSegment>& segments, int steps) {
    ModelPeaks peaks;
    for (const ModelSegment& s : segments) {
        for (int k = 0; k <= steps; ++k) {
            const long double t = s.h * k / steps;
            const long double u = s.h - t;
            // The first two terms are the velocity at the segment's start, and the rest integrates
            // the linear acceleration from there to t. With h = 1, slope = 1, m0 = 6 and m1 = −6
            // the start velocity is 1 − (12 − 6)/6 = 0, and at t = 0.5 the sum is 0 + 3 − 1.5 =
            // 1.5.
            const long double velocity = s.slope - s.h * (2.0L * s.m0 + s.m1) / 6.0L + s.m0 * t +
                                         (s.m1 - s.m0) * t * t / (2.0L * s.h);
            const long double acceleration = (s.m0 * u + s.m1 * t) / s.h;
            peaks.velocity = std::fmax(peaks.velocity, static_cast<double>(std::fabs(velocity)));
            peaks.acceleration =
                std::fmax(peaks.acceleration, static_cast<double>(std::fabs(acceleration)));
        }
        // Jerk is constant within a segment, so one value per segment is enough and no sampling is
        // needed.
        peaks.jerk = std::fmax(peaks.jerk, static_cast<double>(std::fabs(s.m1 - s.m0) / s.h));
    }
    return peaks;
}

// Joint j's positions of a trajectory's waypoints.
std::vector<double> joint_column(const std::vector<double>& waypoints, int32_t dof, int32_t j) {
    std::vector<double> column;
    // Waypoints are stored one after another with their dof joints side by side, so a joint's next
    // position is dof entries on.
    for (std::size_t at = static_cast<std::size_t>(j); at < waypoints.size();
         at += static_cast<std::size_t>(dof)) {
        column.push_back(waypoints[at]);
    }
    return column;
}

// Fails the test where the model of `trajectory` exceeds a limit of `path` beyond rounding;
// returns the largest ratio found.
double expect_model_within(const VeltraneTrajectory* trajectory, const Path& path) {
    // Knots and waypoints come from the trajectory, not from the path: a rest-to-rest retime has
    // two waypoints more than the path it was given. Only the joint count and the limits are taken
    // from the path.
    const std::vector<double> knots = knots_of(trajectory);
    const std::vector<double> waypoints = waypoints_of(trajectory);
    double largest = 0.0;
    for (int32_t j = 0; j < path.dof; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const ModelPeaks peaks =
            model_peaks(model_spline(knots, joint_column(waypoints, path.dof, j)), 24);
        const double ratios[3] = {peaks.velocity / path.velocity[k],
                                  peaks.acceleration / path.acceleration[k],
                                  peaks.jerk / path.jerk[k]};
        for (const double ratio : ratios) {
            EXPECT_LE(ratio, 1.0 + 1e-9) << "joint " << j;
            largest = std::fmax(largest, ratio);
        }
    }
    return largest;
}

// The duration of `knots` stretched uniformly to the limits, as the library stretches it.
double stretched_duration(const Path& path, const std::vector<double>& knots) {
    const Trajectory trajectory = create(path, knots);
    double factor = NAN;
    if (trajectory == nullptr ||
        veltrane_trajectory_feasible_stretch(trajectory.get(), path.velocity.data(),
                                             path.acceleration.data(), path.jerk.data(), 0.0,
                                             &factor) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return NAN;
    }
    const Trajectory stretched = stretch(trajectory.get(), factor);
    return stretched == nullptr ? NAN : veltrane_trajectory_duration(stretched.get());
}

// A dense polyline through 5 to 10 random via points (each a waypoint, the rows of a leg evenly
// spaced along it), or, with `noisy`, a smooth curve with noise of a recording on every row.
void corner_path(Path& path, std::mt19937_64& generator, bool noisy) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto dof = static_cast<std::size_t>(path.dof);
    const auto count = static_cast<std::size_t>(path.waypoint_count);
    if (noisy) {
        for (double& q : path.waypoints) {
            q = q + (0.05 * (unit(generator) - 0.5));
        }
        return;
    }
    const std::size_t vias = std::min<std::size_t>(count, 5 + (generator() % 6));
    std::vector<double> via(vias * dof);
    for (double& q : via) {
        q = unit(generator) * 2.0 - 1.0;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Row i lies on leg `leg` at share `share` of it; the last row is the last via point.
        const double at =
            static_cast<double>(i) * static_cast<double>(vias - 1) / static_cast<double>(count - 1);
        const auto leg = std::min(static_cast<std::size_t>(at), vias - 2);
        const double share = at - static_cast<double>(leg);
        for (std::size_t j = 0; j < dof; ++j) {
            const double from = via[(leg * dof) + j];
            const double to = via[((leg + 1) * dof) + j];
            path.waypoints[(i * dof) + j] = from + ((to - from) * share);
        }
    }
}

// A random path of 2–8 joints with unequal limits: a smooth curve, a random walk, corners or a
// noisy recording.
Path random_path(std::mt19937_64& generator, int32_t waypoint_count) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto dof = static_cast<int32_t>(2 + generator() % 7);
    Path path = smooth_random_path(generator(), waypoint_count, dof);
    const std::uint64_t kind = generator() % 6;
    if (kind >= 4 && waypoint_count >= 3) {
        corner_path(path, generator, kind == 5);
    } else if (kind % 3 == 0) {
        double previous = 0.0;
        for (std::size_t at = 0; at < path.waypoints.size(); ++at) {
            const double step = at < static_cast<std::size_t>(dof) ? 0.0 : unit(generator) - 0.5;
            previous = at < static_cast<std::size_t>(dof)
                           ? unit(generator)
                           : path.waypoints[at - static_cast<std::size_t>(dof)] + step;
            path.waypoints[at] = previous;
        }
    }
    for (int32_t j = 0; j < dof; ++j) {
        const auto k = static_cast<std::size_t>(j);
        path.velocity[k] = 0.5 + 3.0 * unit(generator);
        path.acceleration[k] = 1.0 + 9.0 * unit(generator);
        path.jerk[k] = 10.0 + 90.0 * unit(generator);
    }
    return path;
}

// A timing of the path to start from: chord lengths, unevenly scaled.
std::vector<double> uneven_knots(const Path& path, std::mt19937_64& generator) {
    std::uniform_real_distribution<double> unit(0.2, 2.0);
    // The timing starts at 0.5 rather than 0, so the campaign's comparison of first knots would
    // notice a retime that restarts its clock at zero.
    std::vector<double> knots{0.5};
    for (int32_t i = 1; i < path.waypoint_count; ++i) {
        double length = 0.0;
        for (int32_t j = 0; j < path.dof; ++j) {
            length += std::fabs(path.at(i, j) - path.at(i - 1, j));
        }
        // The added 1e-3 keeps the knots strictly increasing even if two waypoints coincide: the
        // shortest interval is then 0.001 · 0.2 = 0.0002. The length is the sum of the joints'
        // moves, not the Euclidean distance.
        knots.push_back(knots.back() + (length + 1e-3) * unit(generator));
    }
    return knots;
}

// Random paths in shards that ctest runs side by side: mostly short ones, some of a few hundred
// waypoints and a few of a thousand.
class Campaign : public ::testing::TestWithParam<int> {};

TEST_P(Campaign, KeepsTheLimitsBeatsTheStretchAndRespectsTheBound) {
    const int shard = GetParam();
    const int count = cases(400);
    // Each shard draws from its own seed, so the shards cover different paths, and a failing case
    // can be reached again from the same seed, shard and case number.
    std::mt19937_64 generator(seed() + 1000003 * static_cast<std::uint64_t>(shard));
    for (int c = 0; c < count; ++c) {
        // Of every hundred cases, 0 to 94 have 2 to 31 waypoints, 95 to 98 have 100 to 399, and 99
        // has 1000. A shard running 95 cases or fewer therefore meets only the short ones.
        const int kind = c % 100;
        const auto waypoint_count = static_cast<int32_t>(
            kind == 99 ? 1000 : (kind >= 95 ? 100 + generator() % 300 : 2 + generator() % 30));
        const Path path = random_path(generator, waypoint_count);
        const std::vector<double> initial = uneven_knots(path, generator);
        const bool rest_to_rest = generator() % 4 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "shard " << shard << " case " << c << ": " << waypoint_count
                     << " waypoints, " << path.dof << " joints, rest to rest " << rest_to_rest);
        // The fields are, in order, the rest-to-rest flag, the evaluation budget, the period, the
        // initial knots, their count and a reserved field that must be 0. The options hold only a
        // pointer to the knots, so `initial` has to outlive the call.
        const VeltraneRetimeOptions options{rest_to_rest ? 1 : 0, 0, 0.0, initial.data(),
                                            waypoint_count,       0};
        const Trajectory retimed = retime(path, options);
        ASSERT_NE(retimed, nullptr) << veltrane_trajectory_last_error_message();
        const Check check = check_limits(retimed.get(), path);
        ASSERT_EQ(check.status, VELTRANE_TRAJECTORY_STATUS_OK);
        EXPECT_EQ(check.summary.within_limits, 1);
        expect_model_within(retimed.get(), path);

        const double duration = veltrane_trajectory_duration(retimed.get());
        EXPECT_GE(duration, lower_bound(path));
        // The stretched timing keeps whatever acceleration the clamped spline has at its ends,
        // while a rest-to-rest motion must bring it to zero. That extra demand can cost time, so
        // the comparison is made only without it.
        if (!rest_to_rest) {
            EXPECT_LE(duration, stretched_duration(path, initial));
        }
        EXPECT_EQ(bits(knots_of(retimed.get()).front()), bits(initial.front()));
        const std::vector<double> waypoints = waypoints_of(retimed.get());
        // This has to be an assertion that stops the test: the loop below indexes the trajectory's
        // waypoints by this count.
        ASSERT_EQ(veltrane_trajectory_waypoint_count(retimed.get()),
                  waypoint_count + (rest_to_rest ? 2 : 0));
        // Every given waypoint is passed as given, bit for bit.
        for (int32_t i = 0; i < waypoint_count; ++i) {
            // Rest to rest adds one waypoint after the first and one before the last. Given
            // waypoints 0, 1, 2, 3 are then found at 0, 2, 3, 5, with the added ones at 1 and 4;
            // with only two given they are at 0 and 3.
            const int32_t at =
                !rest_to_rest || i == 0 ? i : (i == waypoint_count - 1 ? i + 2 : i + 1);
            for (int32_t j = 0; j < path.dof; ++j) {
                ASSERT_EQ(bits(waypoints[static_cast<std::size_t>(at * path.dof + j)]),
                          bits(path.at(i, j)))
                    << "waypoint " << i << " joint " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Campaign, ::testing::Range(0, 8));

TEST(RestToRest, EndsAtZeroAccelerationAndKeepsTheLastWaypointAtRest) {
    for (const int32_t waypoint_count : {2, 3, 4, 40}) {
        SCOPED_TRACE(::testing::Message() << waypoint_count << " waypoints");
        const Path path =
            smooth_random_path(11 + static_cast<std::uint64_t>(waypoint_count), waypoint_count, 6);
        const Trajectory plain = retime(path, VeltraneRetimeOptions{});
        const Trajectory rested = retime(path, VeltraneRetimeOptions{1, 0, 0.0, nullptr, 0, 0});
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(rested, nullptr) << veltrane_trajectory_last_error_message();
        EXPECT_EQ(veltrane_trajectory_waypoint_count(rested.get()), waypoint_count + 2);
        const std::vector<double> knots = knots_of(rested.get());
        const std::vector<double> waypoints = waypoints_of(rested.get());
        const Sample start = sample(rested.get(), knots.front());
        const Sample end = sample(rested.get(), knots.back());
        for (int32_t j = 0; j < path.dof; ++j) {
            const auto k = static_cast<std::size_t>(j);
            // The end accelerations come out of a spline solve and are held to a billionth of the
            // joint's own limit, while the last position and velocity below must match to the bit;
            // a velocity of −0.0 would fail there.
            EXPECT_LE(std::fabs(start.acceleration[k]), 1e-9 * path.acceleration[k]);
            EXPECT_LE(std::fabs(end.acceleration[k]), 1e-9 * path.acceleration[k]);
            EXPECT_EQ(bits(end.position[k]), bits(path.at(waypoint_count - 1, j)));
            EXPECT_EQ(bits(end.velocity[k]), bits(0.0));
        }
        // The plain retime is at rest in velocity only; resting in acceleration costs little.
        const Sample plain_start = sample(plain.get(), knots_of(plain.get()).front());
        double largest_start = 0.0;
        for (const double a : plain_start.acceleration) {
            largest_start = std::fmax(largest_start, std::fabs(a));
        }
        // Shows that the option does something: if the plain retime also started without
        // acceleration, the checks on the rested one would prove nothing.
        EXPECT_GT(largest_start, 1e-3);
        EXPECT_LE(veltrane_trajectory_duration(rested.get()),
                  1.5 * veltrane_trajectory_duration(plain.get()));
        expect_model_within(rested.get(), path);
    }
}

TEST(Retime, IsShorterThanThePlannersStretchedTimingAndRoundsToPeriods) {
    const Planned planned_path = planned(5, 300, 7, 1000);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Path& path = planned_path.path;
    const std::vector<double> knots = knots_of(*planned_path.result);
    const double stretched = stretched_duration(path, knots);
    const VeltraneRetimeOptions options{0, 0, 0.0, knots.data(), path.waypoint_count, 0};
    const Trajectory retimed = retime(path, options);
    ASSERT_NE(retimed, nullptr);
    const double duration = veltrane_trajectory_duration(retimed.get());
    // Two upper limits on the duration: under 45 percent of the starting timing merely stretched,
    // and under 1.4 times a bound that no timing within the limits can beat. The second does not
    // depend on how good the planner's knots were.
    EXPECT_LT(duration, 0.45 * stretched);
    EXPECT_LT(duration, 1.4 * lower_bound(path));

    const double period = 0.004;
    const VeltraneRetimeOptions on_periods{0, 0, period, knots.data(), path.waypoint_count, 0};
    const Trajectory rounded = retime(path, on_periods);
    ASSERT_NE(rounded, nullptr);
    const double periods = veltrane_trajectory_duration(rounded.get()) / period;
    EXPECT_NEAR(periods, std::round(periods), 1e-9);
    // Rounding to whole periods may only lengthen the motion, since squeezing it could break a
    // limit; the 1e-12 leaves room for rounding error.
    EXPECT_GE(veltrane_trajectory_duration(rounded.get()), duration * (1.0 - 1e-12));
    EXPECT_EQ(check_limits(rounded.get(), path).summary.within_limits, 1);
    int32_t grid = 0;
    ASSERT_EQ(veltrane_trajectory_grid_size(rounded.get(), period, &grid),
              VELTRANE_TRAJECTORY_STATUS_OK);
    // The grid counts both ends, so a motion of 3 periods, 0.012 s at 0.004 s, has 4 points.
    EXPECT_EQ(grid, static_cast<int32_t>(std::round(periods)) + 1);

    // Equal arguments give equal bits, and a smaller budget a timing that is no better.
    const Trajectory again = retime(path, options);
    EXPECT_EQ(knots_of(again.get()), knots_of(retimed.get()));
    const VeltraneRetimeOptions few{0, 8, 0.0, knots.data(), path.waypoint_count, 0};
    const Trajectory hurried = retime(path, few);
    ASSERT_NE(hurried, nullptr);
    EXPECT_GE(veltrane_trajectory_duration(hurried.get()), duration);
    EXPECT_EQ(check_limits(hurried.get(), path).summary.within_limits, 1);
}

// Without initial knots the retime weighs the planner's timing (threshold 1e-3, 1000 iterations)
// itself: the result is that of a retime given the planning call's knots, bit for bit, and never
// longer than those knots stretched. A budget of two evaluations leaves the search weak, so that
// the planner's timing wins on some paths and its bits are seen in the result.
TEST(Retime, WithoutKnotsWeighsThePlannersTimingBitForBit) {
    std::mt19937_64 generator(seed() + 28);
    int planner_won = 0;
    for (int c = 0; c < cases(60); ++c) {
        const Path path = random_path(generator, static_cast<int32_t>(4 + generator() % 40));
        const Result planned_result = plan(path);
        ASSERT_NE(planned_result, nullptr) << "case " << c;
        const std::vector<double> knots = knots_of(*planned_result);
        for (const int32_t rest_to_rest : {0, 1}) {
            for (const int32_t budget : {2, 0}) {
                SCOPED_TRACE(::testing::Message() << "case " << c << ", rest to rest "
                                                  << rest_to_rest << ", budget " << budget);
                const Trajectory alone =
                    retime(path, VeltraneRetimeOptions{rest_to_rest, budget, 0.0, nullptr, 0, 0});
                const Trajectory given =
                    retime(path, VeltraneRetimeOptions{rest_to_rest, budget, 0.0, knots.data(),
                                                       path.waypoint_count, 0});
                ASSERT_NE(alone, nullptr) << veltrane_trajectory_last_error_message();
                ASSERT_NE(given, nullptr) << veltrane_trajectory_last_error_message();
                EXPECT_EQ(knots_of(alone.get()), knots_of(given.get()));
                EXPECT_EQ(waypoints_of(alone.get()), waypoints_of(given.get()));
                if (rest_to_rest == 0) {
                    const double stretched = stretched_duration(path, knots);
                    const double duration = veltrane_trajectory_duration(alone.get());
                    EXPECT_LE(duration, stretched);
                    planner_won += budget == 2 && duration == stretched ? 1 : 0;
                }
            }
        }
    }
    EXPECT_GT(planner_won, 0);
}

// A larger budget only runs the searches and the descent longer, each keeping the best it met:
// the timing never gets longer, but for the last ulps of the final stretch.
TEST(Retime, NeverGetsLongerWithALargerBudget) {
    std::mt19937_64 generator(seed() + 950);
    for (int c = 0; c < cases(24); ++c) {
        const Path path = random_path(generator, static_cast<int32_t>(3 + generator() % 40));
        double previous = inf;
        for (const int32_t budget : {2, 10, 100, 400, 800, 900, 950, 1200, 2000}) {
            const Trajectory retimed =
                retime(path, VeltraneRetimeOptions{0, budget, 0.0, nullptr, 0, 0});
            ASSERT_NE(retimed, nullptr) << veltrane_trajectory_last_error_message();
            const double duration = veltrane_trajectory_duration(retimed.get());
            EXPECT_LE(duration, previous * (1.0 + 1e-13)) << "case " << c << ", budget " << budget;
            previous = duration;
        }
    }
}

// One joint moving D from rest to rest with only the jerk limit binding: the clamped cubic's
// velocity is then exactly the envelope J·t·(T − t)/2, so the bound and the retime both land on
// T = ∛(12·D/J).
TEST(LowerBound, IsTightWhereTheSplineMeetsTheEnvelope) {
    // With D = 3 and J = 12 the time is ∛3 ≈ 1.442 s. Velocity then peaks at J·T²/8 ≈ 3.12 and
    // acceleration at J·T/2 ≈ 8.65, far below the limits of 1e6, so jerk alone decides.
    const Path path{{0.0, 3.0}, 2, 1, {1e6}, {1e6}, {12.0}};
    const double exact = std::cbrt(12.0 * 3.0 / 12.0);
    const double bound = lower_bound(path);
    // No slack above: a timing of exactly this length exists, so a bound even slightly over it
    // would be false. Falling short by rounding is harmless and gets 1e-12.
    EXPECT_LE(bound, exact);
    EXPECT_GE(bound, exact * (1.0 - 1e-12));
    const Trajectory retimed = retime(path, VeltraneRetimeOptions{});
    ASSERT_NE(retimed, nullptr);
    EXPECT_NEAR(veltrane_trajectory_duration(retimed.get()), exact, 1e-12 * exact);
}

// Closed forms of the envelope's least time for one run: velocity-limited (a cruise), the
// acceleration ramps alone, and the path term when many joints each move a little.
TEST(LowerBound, FollowsTheEnvelopesClosedFormsAndThePathTerm) {
    struct Case {
        const char* name;
        Path path;
        double exact;
    };
    // In the last case the waypoints are (0,0), (1,0), (1,1), (0,1). Joint 0 travels 2 in all and
    // joint 1 travels 1, so either joint alone would justify only about 2 s; 3 s is reached only
    // by adding the three steps, which never overlap.
    const Case cases_table[] = {
        // A = 1, huge J and D = 100, V = 1: ramps of 1 s each way, cruise for the rest.
        {"cruise", {{0.0, 100.0}, 2, 1, {1.0}, {1.0}, {1e12}}, 101.0},
        // No velocity limit: triangle of A·t, D = A·T²/4.
        {"acceleration triangle", {{0.0, 4.0}, 2, 1, {1e9}, {4.0}, {1e15}}, 2.0},
        // Runs between turning values: 0 → 2 → 1 → 3 covers 2 + 1 + 2 at V = 1, each run with its
        // ramps of V/A.
        {"turning values",
         {{0.0, 1.0, 2.0, 1.5, 1.0, 3.0}, 6, 1, {1.0}, {1e9}, {1e18}},
         5.0 + 3e-9},
        // Two joints, each one step at a time: the path term adds the steps.
        {"path term",
         {{0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0}, 4, 2, {1.0, 1.0}, {1e9, 1e9}, {1e18, 1e18}},
         3.0},
    };
    for (const Case& c : cases_table) {
        const double bound = lower_bound(c.path);
        // The tolerances are deliberately unequal: above the closed form only a few units in the
        // last place are accepted, below it a millionth, because a bound may be loose but not too
        // large.
        EXPECT_LE(bound, c.exact * (1.0 + 1e-15)) << c.name;
        EXPECT_GE(bound, c.exact * (1.0 - 1e-6)) << c.name;
    }
}

TEST(LowerBound, NeverExceedsAFeasibleTiming) {
    std::mt19937_64 generator(seed() + 99);
    for (int c = 0; c < cases(40); ++c) {
        const Path path = random_path(generator, static_cast<int32_t>(4 + generator() % 60));
        const double bound = lower_bound(path);
        // A bound of minus infinity would satisfy the comparison below, so finiteness is required
        // first.
        ASSERT_TRUE(std::isfinite(bound));
        EXPECT_LE(bound, stretched_duration(path, uneven_knots(path, generator))) << "case " << c;
    }
}

// Every rejected argument: its status, its message, and no trajectory.
struct RetimeError {
    const char* name;
    std::function<int32_t(VeltraneTrajectory**)> call;
    int32_t status;
    std::string message;
};

// GoogleTest prints a parameter through this operator when a case fails, so the case's name
// appears instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RetimeError& c) {
    return out << c.name;
}

// This path and the knot vectors below must stay defined above retime_errors. Objects at namespace
// scope in one source file are initialized in order of definition, and building that table already
// copies the path and takes the vectors' data pointers.
const Path four_points{
    {0.0, 0.0, 1.0, 0.5, 2.0, 1.5, 3.0, 1.0}, 4, 2, {1.0, 2.0}, {2.0, 3.0}, {5.0, 9.0}};

// Passes waypoint_count as the path states it, not as the vector's size implies, so a case can
// alter the count and leave the arrays whole.
int32_t retime_with(VeltraneTrajectory** out, const Path& path,
                    const VeltraneRetimeOptions* options) {
    return veltrane_trajectory_retime(path.waypoints.data(), path.waypoint_count, path.dof,
                                      path.velocity.data(), path.acceleration.data(),
                                      path.jerk.data(), options, out);
}

// Takes the path by value, so the change is made to a copy and four_points stays valid for the
// other cases.
Path changed(Path path, const std::function<void(Path&)>& change) {
    change(path);
    return path;
}

const std::vector<double> four_knots{0.0, 1.0, 2.0, 3.0};
// Segment 1 runs from 1.0 to 1.0 and lasts 0; in the next vector the first segment already ends at
// NaN. The expected messages name exactly these segments and durations.
const std::vector<double> unordered_knots{0.0, 1.0, 1.0, 3.0};
const std::vector<double> nan_knots{0.0, NAN, 2.0, 3.0};

// The retime of four_points with these options, or of four_points changed with these defaults.
std::function<int32_t(VeltraneTrajectory**)> with_options(VeltraneRetimeOptions options) {
    // The options are copied into the closure, but their knot pointer is not followed, so the
    // knots must live as long as the table does, as the vectors above do.
    return [options](VeltraneTrajectory** out) { return retime_with(out, four_points, &options); };
}

std::function<int32_t(VeltraneTrajectory**)> with_path(const std::function<void(Path&)>& change) {
    const Path path = changed(four_points, change);
    return [path](VeltraneTrajectory** out) { return retime_with(out, path, nullptr); };
}

class RetimeErrors : public ::testing::TestWithParam<RetimeError> {};

TEST_P(RetimeErrors, GiveTheirStatusAndMessageAndNoTrajectory) {
    const RetimeError& c = GetParam();
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&out);
    EXPECT_EQ(c.call(&out), c.status);
    EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), c.message);
    EXPECT_EQ(message_fault(c.status, veltrane_trajectory_last_error_message()), "");
    EXPECT_EQ(out, nullptr);
}

const RetimeError retime_errors[] = {
    {"nowhere to put it",
     [](VeltraneTrajectory** out) {
         *out = nullptr;
         // The library gets no address to clear here, so the case itself has set the caller's
         // pointer to null to meet the test's last check.
         return retime_with(nullptr, four_points, nullptr);
     },
     1, "输入非法：trajectory 输出指针不能为空"},
    {"no waypoints",
     [](VeltraneTrajectory** out) {
         return veltrane_trajectory_retime(nullptr, 4, 2, four_points.velocity.data(),
                                           four_points.acceleration.data(), four_points.jerk.data(),
                                           nullptr, out);
     },
     1, "输入非法：waypoints 输入指针不能为空"},
    {"one waypoint", with_path([](Path& p) { p.waypoint_count = 1; }), 1,
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"NaN position", with_path([](Path& p) { p.waypoints[5] = NAN; }), 1,
     "输入非法：路点位置必须全部为有限数"},
    {"repeated waypoint",
     [](VeltraneTrajectory** out) {
         return retime_with(out,
                            changed(four_points,
                                    [](Path& p) {
                                        p.waypoints[4] = 1.0;
                                        p.waypoints[5] = 0.5;
                                    }),
                            nullptr);
     },
     1, "输入非法：路点 1 与路点 2 相同"},
    {"zero velocity limit", with_path([](Path& p) { p.velocity[1] = 0.0; }), 1,
     "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"infinite jerk limit", with_path([](Path& p) { p.jerk[0] = inf; }), 1,
     "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"budget of minus one", with_options({0, -1, 0.0, nullptr, 0, 0}), 1,
     "输入非法：evaluation_budget 必须为 0 或至少为 2"},
    {"budget of 1", with_options({0, 1, 0.0, nullptr, 0, 0}), 1,
     "输入非法：evaluation_budget 必须为 0 或至少为 2"},
    {"rest to rest of 2", with_options({2, 0, 0.0, nullptr, 0, 0}), 1,
     "输入非法：rest_to_rest 必须为 0 或 1"},
    {"negative period", with_options({0, 0, -0.01, nullptr, 0, 0}), 1,
     "输入非法：period 必须为 0 或有限正数"},
    {"initial knots of the wrong count", with_options({0, 0, 0.0, four_knots.data(), 3, 0}), 1,
     "输入非法：initial_knot_count 必须等于 waypoint_count（无初始时间节点时为 0）"},
    {"a count without initial knots", with_options({0, 0, 0.0, nullptr, 4, 0}), 1,
     "输入非法：initial_knot_count 必须等于 waypoint_count（无初始时间节点时为 0）"},
    {"initial knots not increasing", with_options({0, 0, 0.0, unordered_knots.data(), 4, 0}), 1,
     "输入非法：初始时间节点必须为严格递增的有限数，段 1 的时长为 0"},
    {"NaN initial knot", with_options({0, 0, 0.0, nan_knots.data(), 4, 0}), 1,
     "输入非法：初始时间节点必须为严格递增的有限数，段 0 的时长为 NaN"},
    {"reserved field", with_options({0, 0, 0.0, nullptr, 0, 7}), 1, "输入非法：reserved 必须为 0"},
    {"positions that overflow",
     [](VeltraneTrajectory** out) {
         return retime_with(out,
                            changed(four_points,
                                    [](Path& p) {
                                        p.waypoints[2] = 1.7e308;
                                        p.waypoints[4] = -1.7e308;
                                    }),
                            nullptr);
     },
     1, "输入非法：相邻路点段 1 的欧氏距离必须为有限正数"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, RetimeErrors, ::testing::ValuesIn(retime_errors), NameField());

TEST(LowerBoundErrors, GiveTheirStatusAndMessageAndLeaveTheBound) {
    const Path& p = four_points;
    double bound = -1.0;
    EXPECT_EQ(veltrane_trajectory_lower_bound(p.waypoints.data(), 4, 2, p.velocity.data(),
                                              p.acceleration.data(), p.jerk.data(), nullptr),
              1);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：bound 输出指针不能为空");
    const Path bad = changed(p, [](Path& q) { q.waypoints[3] = inf; });
    EXPECT_EQ(veltrane_trajectory_lower_bound(bad.waypoints.data(), 4, 2, bad.velocity.data(),
                                              bad.acceleration.data(), bad.jerk.data(), &bound),
              1);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：路点位置必须全部为有限数");
    const Path slow = changed(p, [](Path& q) { q.acceleration[0] = -1.0; });
    EXPECT_EQ(veltrane_trajectory_lower_bound(slow.waypoints.data(), 4, 2, slow.velocity.data(),
                                              slow.acceleration.data(), slow.jerk.data(), &bound),
              1);
    EXPECT_EQ(bound, -1.0);
    EXPECT_EQ(veltrane_trajectory_waypoints(nullptr, &bound), 1);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：trajectory 输入指针不能为空");
}

}  // namespace
