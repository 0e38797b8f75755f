// The fitted motion as a host samples it: through the waypoints, continuous, at rest at both
// ends and outside the knot range, and the same at one time, at many and on a grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace {

using namespace trajectory_fixtures;

constexpr double inf = std::numeric_limits<double>::infinity();

struct Shape {
    const char* name;
    std::uint64_t seed;
    int32_t waypoint_count;
    int32_t dof;
    double first_knot;  // the knots are the planned ones shifted by this
};

std::ostream& operator<<(std::ostream& out, const Shape& c) {
    return out << c.name;
}

// Two waypoints (one segment), three (one interior knot), a dense path, and knots that start
// far from zero, where sampling must read times relative to the segment start.
const Shape shapes[] = {
    {"one segment", 1, 2, 1, 0.0},    {"one interior knot", 2, 3, 2, 0.0},
    {"seven joints", 3, 16, 7, 0.0},  {"dense", 4, 100, 3, 0.0},
    {"late start", 5, 12, 2, 1000.0}, {"early start", 6, 12, 2, -3.5},
};

// Knots for a path: its Euclidean segment lengths, from `first`.
std::vector<double> chord_knots(const Path& path, double first) {
    std::vector<double> knots{first};
    for (int32_t i = 1; i < path.waypoint_count; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < path.dof; ++j) {
            const double d = path.at(i, j) - path.at(i - 1, j);
            sum += d * d;
        }
        knots.push_back(knots.back() + std::sqrt(sum) + 0.05);
    }
    return knots;
}

// Each shape's path, its knots and the trajectory fitted over them.
class MotionShapes : public ::testing::TestWithParam<Shape> {
  protected:
    void SetUp() override {
        const Shape& shape = GetParam();
        path = smooth_random_path(shape.seed, shape.waypoint_count, shape.dof);
        knots = chord_knots(path, shape.first_knot);
        trajectory = create(path, knots);
        ASSERT_NE(trajectory, nullptr) << veltrane_trajectory_last_error_message();
    }

    Path path;
    std::vector<double> knots;
    Trajectory trajectory;
};

TEST_P(MotionShapes, PassesThroughEveryWaypointContinuouslyAndRestsAtBothEnds) {
    const Shape& shape = GetParam();
    EXPECT_EQ(veltrane_trajectory_dof(trajectory.get()), shape.dof);
    EXPECT_EQ(veltrane_trajectory_waypoint_count(trajectory.get()), shape.waypoint_count);
    EXPECT_EQ(bits(veltrane_trajectory_duration(trajectory.get())),
              bits(knots.back() - knots.front()));
    const std::vector<double> own_knots = knots_of(trajectory.get());
    ASSERT_EQ(own_knots.size(), knots.size());
    for (std::size_t i = 0; i < knots.size(); ++i) {
        EXPECT_EQ(bits(own_knots[i]), bits(knots[i]));
    }

    const double tolerance = 1e-9;
    for (int32_t i = 0; i < shape.waypoint_count; ++i) {
        const Sample at = sample(trajectory.get(), knots[static_cast<std::size_t>(i)]);
        ASSERT_EQ(at.status, VELTRANE_TRAJECTORY_STATUS_OK);
        for (int32_t j = 0; j < shape.dof; ++j) {
            EXPECT_NEAR(at.position[static_cast<std::size_t>(j)], path.at(i, j), tolerance)
                << "waypoint " << i << " joint " << j;
        }
        if (i == 0 || i == shape.waypoint_count - 1) {
            for (const double v : at.velocity) {
                EXPECT_NEAR(v, 0.0, tolerance) << "end velocity at waypoint " << i;
            }
            // The last knot is the last waypoint at rest, bit for bit.
            for (int32_t j = 0; i > 0 && j < shape.dof; ++j) {
                const auto k = static_cast<std::size_t>(j);
                EXPECT_EQ(bits(at.position[k]), bits(path.at(i, j)));
                EXPECT_EQ(bits(at.velocity[k]), bits(0.0));
            }
            continue;
        }
        // Just before an interior knot the previous segment ends where the next one starts.
        const Sample before =
            sample(trajectory.get(), std::nextafter(knots[static_cast<std::size_t>(i)], -inf));
        for (std::size_t j = 0; j < at.position.size(); ++j) {
            EXPECT_NEAR(before.position[j], at.position[j], tolerance);
            EXPECT_NEAR(before.velocity[j], at.velocity[j], tolerance);
            EXPECT_NEAR(before.acceleration[j], at.acceleration[j], 1e-7);
        }
    }

    // Outside the knots the joints stand still on the first and the last waypoint.
    for (const double time : {knots.front() - 1.0, std::nextafter(knots.front(), -inf), -inf}) {
        const Sample rest = sample(trajectory.get(), time);
        ASSERT_EQ(rest.status, VELTRANE_TRAJECTORY_STATUS_OK);
        for (int32_t j = 0; j < shape.dof; ++j) {
            const auto k = static_cast<std::size_t>(j);
            EXPECT_EQ(bits(rest.position[k]), bits(path.at(0, j)));
            EXPECT_EQ(bits(rest.velocity[k]), bits(0.0));
            EXPECT_EQ(bits(rest.acceleration[k]), bits(0.0));
            EXPECT_EQ(bits(rest.jerk[k]), bits(0.0));
        }
    }
    for (const double time : {knots.back() + 1.0, std::nextafter(knots.back(), inf), inf}) {
        const Sample rest = sample(trajectory.get(), time);
        ASSERT_EQ(rest.status, VELTRANE_TRAJECTORY_STATUS_OK);
        for (int32_t j = 0; j < shape.dof; ++j) {
            const auto k = static_cast<std::size_t>(j);
            EXPECT_EQ(bits(rest.position[k]), bits(path.at(shape.waypoint_count - 1, j)));
            EXPECT_EQ(bits(rest.velocity[k]), bits(0.0));
            EXPECT_EQ(bits(rest.acceleration[k]), bits(0.0));
            EXPECT_EQ(bits(rest.jerk[k]), bits(0.0));
        }
    }
}

TEST_P(MotionShapes, DerivativesAgreeWithDifferencesOfTheSampledMotion) {
    // Central differences inside each segment, away from the knots, where jerk is constant.
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        const double h = knots[i + 1] - knots[i];
        const double t = knots[i] + 0.37 * h;
        const double step = 1e-4 * h;
        const Sample mid = sample(trajectory.get(), t);
        const Sample lo = sample(trajectory.get(), t - step);
        const Sample hi = sample(trajectory.get(), t + step);
        for (std::size_t j = 0; j < mid.position.size(); ++j) {
            const double scale = 1.0 + std::fabs(mid.velocity[j]);
            EXPECT_NEAR((hi.position[j] - lo.position[j]) / (2 * step), mid.velocity[j],
                        1e-6 * scale);
            EXPECT_NEAR((hi.velocity[j] - lo.velocity[j]) / (2 * step), mid.acceleration[j],
                        1e-6 * (1.0 + std::fabs(mid.acceleration[j])));
            EXPECT_NEAR((hi.acceleration[j] - lo.acceleration[j]) / (2 * step), mid.jerk[j],
                        1e-5 * (1.0 + std::fabs(mid.jerk[j])));
            EXPECT_EQ(bits(lo.jerk[j]), bits(hi.jerk[j]));
        }
    }
}

// The coefficients handed out are the ones sampling evaluates: at a segment's start they are its
// position, velocity, half its acceleration and a sixth of its jerk, and inside it their Horner
// form in the time since the segment's knot is the sampled position, bit for bit.
TEST_P(MotionShapes, CoefficientsAreTheCubicsTheSamplesEvaluate) {
    const Shape& shape = GetParam();
    const auto dof = static_cast<std::size_t>(shape.dof);
    const std::size_t segments = knots.size() - 1;
    // Exactly the room they need, and a guard after it that stays untouched.
    std::vector<double> rows(4 * segments * dof + 1, 7.0);
    ASSERT_EQ(veltrane_trajectory_coefficients(trajectory.get(), rows.data(), rows.size() - 1),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_EQ(bits(rows.back()), bits(7.0));
    for (std::size_t i = 0; i < segments; ++i) {
        const Sample start = sample(trajectory.get(), knots[i]);
        const double time = knots[i] + (0.61 * (knots[i + 1] - knots[i]));
        const Sample inside = sample(trajectory.get(), time);
        const double tau = time - knots[i];
        for (std::size_t j = 0; j < dof; ++j) {
            const double* const row = rows.data() + (4 * ((i * dof) + j));
            const double a = row[0];
            const double b = row[1];
            const double c = row[2];
            const double d = row[3];
            EXPECT_EQ(bits(d), bits(start.position[j])) << "segment " << i << " joint " << j;
            EXPECT_EQ(bits(c), bits(start.velocity[j]));
            EXPECT_EQ(bits(b * 2.0), bits(start.acceleration[j]));
            EXPECT_EQ(bits(a * 6.0), bits(start.jerk[j]));
            EXPECT_EQ(bits((((((a * tau) + b) * tau) + c) * tau) + d), bits(inside.position[j]));
        }
    }
}

// Where the acceleration (linear in a segment) clearly changes sign inside a segment, the velocity
// turns there: the library's time lies inside, the acceleration vanishes at it and the velocity's
// magnitude is within the segment's peak; where it clearly keeps its sign there is no turn.
TEST_P(MotionShapes, VelocityTurnsAreWhereTheAccelerationChangesSign) {
    const auto dof = static_cast<std::size_t>(GetParam().dof);
    const std::size_t segments = knots.size() - 1;
    std::vector<double> turns(segments * dof);
    ASSERT_EQ(veltrane_trajectory_velocity_turns(trajectory.get(), turns.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    std::vector<double> peaks(segments * dof);
    ASSERT_EQ(veltrane_trajectory_segment_peaks(trajectory.get(), peaks.data(), nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_OK);
    int turned = 0;
    for (std::size_t i = 0; i < segments; ++i) {
        const Sample start = sample(trajectory.get(), knots[i]);
        const Sample end = sample(trajectory.get(), knots[i + 1]);
        for (std::size_t j = 0; j < dof; ++j) {
            const double a0 = start.acceleration[j];
            const double a1 = end.acceleration[j];
            const double scale = std::max(std::fabs(a0), std::fabs(a1));
            const double t = turns[i * dof + j];
            if (std::min(std::fabs(a0), std::fabs(a1)) < 1e-6 * scale) {
                continue;  // too near a knot to call
            }
            if ((a0 < 0.0) == (a1 < 0.0)) {
                EXPECT_TRUE(std::isnan(t)) << "segment " << i << ", joint " << j;
                continue;
            }
            ++turned;
            ASSERT_GT(t, knots[i]) << "segment " << i << ", joint " << j;
            ASSERT_LT(t, knots[i + 1]) << "segment " << i << ", joint " << j;
            const Sample at = sample(trajectory.get(), t);
            EXPECT_LE(std::fabs(at.acceleration[j]), 1e-9 * scale);
            EXPECT_LE(std::fabs(at.velocity[j]), peaks[i * dof + j] * (1.0 + 1e-15));
        }
    }
    if (segments > 2) {
        EXPECT_GT(turned, 0);
    }
}

// Each segment's need names the joint and quantity whose root ratio leads, as an independent
// loop over the exact peaks finds them (where the two best are not too near to call).
TEST_P(MotionShapes, SegmentNeedsNameTheLeadingJointAndQuantity) {
    const auto dof = static_cast<std::size_t>(GetParam().dof);
    const std::size_t segments = knots.size() - 1;
    std::vector<double> needs(segments);
    std::vector<int32_t> joints(segments);
    std::vector<int32_t> quantities(segments);
    ASSERT_EQ(veltrane_trajectory_segment_needs(trajectory.get(), path.velocity.data(),
                                                path.acceleration.data(), path.jerk.data(),
                                                needs.data(), joints.data(), quantities.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    std::vector<double> v(segments * dof);
    std::vector<double> a(segments * dof);
    std::vector<double> k(segments * dof);
    ASSERT_EQ(veltrane_trajectory_segment_peaks(trajectory.get(), v.data(), a.data(), k.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t i = 0; i < segments; ++i) {
        double best = -1.0;
        double second = -1.0;
        std::size_t best_joint = 0;
        int best_quantity = 0;
        for (std::size_t j = 0; j < dof; ++j) {
            const std::size_t at = i * dof + j;
            const double ratios[3] = {v[at] / path.velocity[j],
                                      std::sqrt(a[at] / path.acceleration[j]),
                                      std::cbrt(k[at] / path.jerk[j])};
            for (int q = 0; q < 3; ++q) {
                if (ratios[q] > best) {
                    second = best;
                    best = ratios[q];
                    best_joint = j;
                    best_quantity = q;
                } else {
                    second = std::max(second, ratios[q]);
                }
            }
        }
        EXPECT_NEAR(needs[i], best, 1e-15 * best) << "segment " << i;
        if (best - second > 1e-12 * best) {
            EXPECT_EQ(joints[i], static_cast<int32_t>(best_joint)) << "segment " << i;
            EXPECT_EQ(quantities[i], best_quantity) << "segment " << i;
        }
    }
    // Limits are checked as for the limit check; a null trajectory is refused.
    std::vector<double> broken = path.velocity;
    broken[0] = 0.0;
    EXPECT_EQ(
        veltrane_trajectory_segment_needs(trajectory.get(), broken.data(), path.acceleration.data(),
                                          path.jerk.data(), needs.data(), nullptr, nullptr),
        VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_EQ(
        veltrane_trajectory_segment_needs(nullptr, path.velocity.data(), path.acceleration.data(),
                                          path.jerk.data(), needs.data(), nullptr, nullptr),
        VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_EQ(veltrane_trajectory_velocity_turns(nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
}

// The position range holds every dense sample and every waypoint, and the samples of the segment
// it names come within rounding of each end: the range is the motion's, neither wider nor
// narrower, and the segment is where the extreme lies.
TEST_P(MotionShapes, PositionRangeHoldsEverySampleAndIsReachedWhereItSays) {
    const auto dof = static_cast<std::size_t>(GetParam().dof);
    const std::size_t segments = knots.size() - 1;
    std::vector<double> lowest(dof);
    std::vector<double> highest(dof);
    std::vector<int32_t> lowest_at(dof);
    std::vector<int32_t> highest_at(dof);
    ASSERT_EQ(veltrane_trajectory_position_range(trajectory.get(), lowest.data(), highest.data(),
                                                 lowest_at.data(), highest_at.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    std::vector<double> near_lowest(dof, inf);
    std::vector<double> near_highest(dof, -inf);
    constexpr int steps = 400;
    for (std::size_t i = 0; i < segments; ++i) {
        for (int k = 0; k <= steps; ++k) {
            const double time = knots[i] + ((knots[i + 1] - knots[i]) * k / steps);
            const Sample at = sample(trajectory.get(), time);
            for (std::size_t j = 0; j < dof; ++j) {
                const double slack = 1e-12 * (std::fabs(lowest[j]) + std::fabs(highest[j]));
                EXPECT_GE(at.position[j], lowest[j] - slack) << "segment " << i << " joint " << j;
                EXPECT_LE(at.position[j], highest[j] + slack) << "segment " << i << " joint " << j;
                if (static_cast<int32_t>(i) == lowest_at[j]) {
                    near_lowest[j] = std::min(near_lowest[j], at.position[j]);
                }
                if (static_cast<int32_t>(i) == highest_at[j]) {
                    near_highest[j] = std::max(near_highest[j], at.position[j]);
                }
            }
        }
    }
    for (std::size_t j = 0; j < dof; ++j) {
        const double span = highest[j] - lowest[j];
        EXPECT_LE(near_lowest[j] - lowest[j], 1e-4 * span) << "joint " << j;
        EXPECT_LE(highest[j] - near_highest[j], 1e-4 * span) << "joint " << j;
        for (std::size_t w = 0; w < knots.size(); ++w) {
            EXPECT_LE(lowest[j], path.at(static_cast<int32_t>(w), static_cast<int32_t>(j)));
            EXPECT_GE(highest[j], path.at(static_cast<int32_t>(w), static_cast<int32_t>(j)));
        }
    }
    // Any output may be left out; the others are the same bits.
    std::vector<double> only_highest(dof);
    ASSERT_EQ(veltrane_trajectory_position_range(trajectory.get(), nullptr, only_highest.data(),
                                                 nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t j = 0; j < dof; ++j) {
        EXPECT_EQ(bits(only_highest[j]), bits(highest[j]));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, MotionShapes, ::testing::ValuesIn(shapes), NameField());

// Two equal waypoints in the middle of 0, 1, 1, 0: the spline arrives at the first one still
// rising and passes above 1 between them, at the middle of the symmetric segment, where the
// velocity vanishes; the ends are the waypoints 0, the lower end reached in the first segment.
// A rest-to-rest segment stays between its waypoints. A null trajectory is refused.
TEST(Motion, PositionRangeFindsTheOvershootBetweenWaypoints) {
    const Path path{{0.0, 1.0, 1.0, 0.0}, 4, 1, {1.0}, {1.0}, {1.0}};
    const Trajectory trajectory = create(path, {0.0, 1.0, 2.0, 3.0});
    ASSERT_NE(trajectory, nullptr);
    double lowest = 0.0;
    double highest = 0.0;
    int32_t lowest_at = -1;
    int32_t highest_at = -1;
    ASSERT_EQ(veltrane_trajectory_position_range(trajectory.get(), &lowest, &highest, &lowest_at,
                                                 &highest_at),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_GT(highest, 1.0 + 1e-3);
    EXPECT_DOUBLE_EQ(highest, sample(trajectory.get(), 1.5).position[0]);
    EXPECT_EQ(highest_at, 1);
    EXPECT_EQ(bits(lowest), bits(0.0));
    EXPECT_EQ(lowest_at, 0);

    const Path rest{{-0.5, 2.0}, 2, 1, {1.0}, {1.0}, {1.0}};
    const Trajectory single = create(rest, {0.0, 3.0});
    ASSERT_NE(single, nullptr);
    ASSERT_EQ(veltrane_trajectory_position_range(single.get(), &lowest, &highest, nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_EQ(bits(lowest), bits(-0.5));
    EXPECT_EQ(bits(highest), bits(2.0));
    EXPECT_EQ(veltrane_trajectory_position_range(nullptr, &lowest, nullptr, nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
}

// One segment from 0 to L in time T is p = L (3 s² - 2 s³), s = t / T: the peaks are known.
TEST(Motion, OneSegmentHasTheKnownClosedForm) {
    const double length = 2.0;
    const double duration = 4.0;
    const Path path{{0.0, length}, 2, 1, {1.0}, {1.0}, {1.0}};
    const Trajectory trajectory = create(path, {0.0, duration});
    ASSERT_NE(trajectory, nullptr);
    for (const double s : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        const Sample at = sample(trajectory.get(), s * duration);
        EXPECT_NEAR(at.position[0], length * (3 * s * s - 2 * s * s * s), 1e-14) << s;
        EXPECT_NEAR(at.velocity[0], length * (6 * s - 6 * s * s) / duration, 1e-14) << s;
        EXPECT_NEAR(at.acceleration[0], length * (6 - 12 * s) / (duration * duration), 1e-14) << s;
        EXPECT_NEAR(at.jerk[0], -12 * length / (duration * duration * duration), 1e-14) << s;
    }
}

// Every choice of output arrays, from none to all four, gives the bits of `all` (positions,
// velocities, accelerations, jerks) in the arrays asked for.
template <class Sampler>
void expect_every_choice_of_arrays(Sampler sample_into,
                                   const std::array<const std::vector<double>*, 4>& all) {
    for (unsigned chosen = 0; chosen < 16; ++chosen) {
        std::vector<double> some[4];
        double* out[4] = {};
        for (unsigned q = 0; q < 4; ++q) {
            if (((chosen >> q) & 1U) != 0U) {
                some[q].assign(all[q]->size(), -7.0);
                out[q] = some[q].data();
            }
        }
        ASSERT_EQ(sample_into(out), VELTRANE_TRAJECTORY_STATUS_OK);
        for (unsigned q = 0; q < 4; ++q) {
            for (std::size_t k = 0; k < some[q].size(); ++k) {
                ASSERT_EQ(bits(some[q][k]), bits((*all[q])[k]))
                    << "arrays " << chosen << ", quantity " << q << ", element " << k;
            }
        }
    }
}

TEST(Motion, ManyTimesInAnyOrderAndTheGridGiveTheBitsOfSingleSamples) {
    const Planned planned_path = planned(11, 20, 4, 50);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Result& result = planned_path.result;
    const Trajectory& trajectory = planned_path.trajectory;
    const double duration = veltrane_trajectory_duration(trajectory.get());

    // Descending, repeated, on knots, outside the range and between: the search must not rely
    // on ascending order.
    std::vector<double> times = {
        duration,       -1.0,           duration * 0.5,        0.0,
        duration * 0.5, duration + 2.0, result->time_knots[3], duration * 0.1};
    for (int k = 0; k < 40; ++k) {
        times.push_back(duration * std::fmod(k * 0.618033988749895, 1.0));
    }
    const auto count = static_cast<int32_t>(times.size());
    const std::size_t dof = 4;
    std::vector<double> p(times.size() * dof), v(p.size()), a(p.size()), j(p.size());
    ASSERT_EQ(veltrane_trajectory_sample_many(trajectory.get(), times.data(), count, p.data(),
                                              v.data(), a.data(), j.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t k = 0; k < times.size(); ++k) {
        const Sample one = sample(trajectory.get(), times[k]);
        for (std::size_t q = 0; q < dof; ++q) {
            EXPECT_EQ(bits(p[k * dof + q]), bits(one.position[q])) << k;
            EXPECT_EQ(bits(v[k * dof + q]), bits(one.velocity[q])) << k;
            EXPECT_EQ(bits(a[k * dof + q]), bits(one.acceleration[q])) << k;
            EXPECT_EQ(bits(j[k * dof + q]), bits(one.jerk[q])) << k;
        }
    }
    expect_every_choice_of_arrays(
        [&](double* const* out) {
            return veltrane_trajectory_sample_many(trajectory.get(), times.data(), count, out[0],
                                                   out[1], out[2], out[3]);
        },
        {&p, &v, &a, &j});

    const double period = 0.001;
    int32_t grid = 0;
    ASSERT_EQ(veltrane_trajectory_grid_size(trajectory.get(), period, &grid),
              VELTRANE_TRAJECTORY_STATUS_OK);
    std::vector<double> grid_times(static_cast<std::size_t>(grid));
    std::vector<double> gp(grid_times.size() * dof), gv(gp.size()), ga(gp.size()), gj(gp.size());
    ASSERT_EQ(veltrane_trajectory_sample_grid(trajectory.get(), period, grid, grid_times.data(),
                                              gp.data(), gv.data(), ga.data(), gj.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    std::vector<double> mp(gp.size()), mv(gp.size()), ma(gp.size()), mj(gp.size());
    ASSERT_EQ(veltrane_trajectory_sample_many(trajectory.get(), grid_times.data(), grid, mp.data(),
                                              mv.data(), ma.data(), mj.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t k = 0; k < gp.size(); ++k) {
        ASSERT_EQ(bits(gp[k]), bits(mp[k]));
        ASSERT_EQ(bits(gv[k]), bits(mv[k]));
        ASSERT_EQ(bits(ga[k]), bits(ma[k]));
        ASSERT_EQ(bits(gj[k]), bits(mj[k]));
    }
    expect_every_choice_of_arrays(
        [&](double* const* out) {
            return veltrane_trajectory_sample_grid(trajectory.get(), period, grid, nullptr, out[0],
                                                   out[1], out[2], out[3]);
        },
        {&gp, &gv, &ga, &gj});
}

struct GridCase {
    double first;
    double last;
    double period;
    std::vector<double> expected;  // every grid time
};

std::ostream& operator<<(std::ostream& out, const GridCase& c) {
    return out << "period " << c.period << " from " << c.first << " to " << c.last;
}

class Grid : public ::testing::TestWithParam<GridCase> {};

TEST_P(Grid, StepsByThePeriodAndEndsOnTheLastKnot) {
    const GridCase& c = GetParam();
    const Path path{{0.0, 1.0, 3.0}, 3, 1, {1.0}, {1.0}, {1.0}};
    const Trajectory trajectory = create(path, {c.first, (c.first + c.last) / 2, c.last});
    ASSERT_NE(trajectory, nullptr);
    int32_t count = -1;
    ASSERT_EQ(veltrane_trajectory_grid_size(trajectory.get(), c.period, &count),
              VELTRANE_TRAJECTORY_STATUS_OK);
    ASSERT_EQ(count, static_cast<int32_t>(c.expected.size()));
    std::vector<double> times(c.expected.size(), NAN);
    std::vector<double> positions(c.expected.size(), NAN);
    ASSERT_EQ(veltrane_trajectory_sample_grid(trajectory.get(), c.period, count, times.data(),
                                              positions.data(), nullptr, nullptr, nullptr),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_EQ(bits(times[k]), bits(c.expected[k])) << "grid time " << k;
    }
    EXPECT_EQ(bits(positions.front()), bits(0.0));
    EXPECT_NEAR(positions.back(), 3.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Periods, Grid,
    ::testing::Values(
        // A period that divides the duration: the last grid time is the last knot itself.
        GridCase{0.0, 1.0, 0.25, {0.0, 0.25, 0.5, 0.75, 1.0}},
        // One that does not: a shorter last step.
        GridCase{0.0, 1.0, 0.3, {0.0, 0.3, 0.6, 0.8999999999999999, 1.0}},
        // Longer than the motion, and exactly as long: the two ends only.
        GridCase{0.0, 1.0, 5.0, {0.0, 1.0}}, GridCase{0.0, 1.0, 1.0, {0.0, 1.0}},
        // Times are the first knot plus k periods, not a running sum.
        GridCase{10.0, 10.5, 0.1, {10.0, 10.1, 10.2, 10.3, 10.4, 10.5}},
        GridCase{-1.0, 0.0, 0.5, {-1.0, -0.5, 0.0}},
        // The ends are the knots bit for bit: -0 + 0 * period would be +0.
        GridCase{-0.0, 1.0, 0.5, {-0.0, 0.5, 1.0}}));

}  // namespace

namespace {

// Far from zero the knot times resolve a short period only coarsely: first + k * period repeats
// and skips values, and the count must still be that of the grid's own formula.
TEST(Grid, CountsByTheGridsOwnFormulaWhereTheKnotsResolveThePeriodCoarsely) {
    for (const double first : {1e6, -3e7, 0.5}) {
        const double last = first + 1e-6;
        const double period = 1e-10;
        const Path path{{0.0, 1.0}, 2, 1, {1.0}, {1.0}, {1.0}};
        const Trajectory trajectory = create(path, {first, last});
        ASSERT_NE(trajectory, nullptr) << first;
        std::int64_t below = 0;
        while (first + static_cast<double>(below) * period < last) {
            ++below;
        }
        int32_t count = 0;
        ASSERT_EQ(veltrane_trajectory_grid_size(trajectory.get(), period, &count),
                  VELTRANE_TRAJECTORY_STATUS_OK);
        EXPECT_EQ(count, below + 1) << first;
        std::vector<double> times(static_cast<std::size_t>(count));
        ASSERT_EQ(veltrane_trajectory_sample_grid(trajectory.get(), period, count, times.data(),
                                                  nullptr, nullptr, nullptr, nullptr),
                  VELTRANE_TRAJECTORY_STATUS_OK);
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
        EXPECT_LT(times[times.size() - 2], last);
        EXPECT_EQ(bits(times.back()), bits(last));
    }
}

}  // namespace
