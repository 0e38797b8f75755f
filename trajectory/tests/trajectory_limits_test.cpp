// Peaks, limit checks and the uniform stretch, against closed forms, against dense sampling and
// against the planner's own scale factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "math/cube_root.hpp"
#include "reference/long_double_spline.hpp"
#include "trajectory_fixtures.hpp"

namespace {

using namespace trajectory_fixtures;

// Judges the limit side of the trajectory library: the peaks of each segment, their ratios to the
// limits, and the uniform stretch that brings a motion within them. Trajectories come either from
// hand-made knots, where closed forms give the answer, or from the planner, where dense samples
// and its segment scales do. The tests rebuild the expected ratios and factors from the reported
// peaks or the closed forms, then stretch the motion and check it again. One rule runs through
// them: stretching time by f divides velocity by f, acceleration by f² and jerk by f³.
constexpr double eps = std::numeric_limits<double>::epsilon();

// Absolute peaks, one per segment and joint, stored segment by segment: joint j of segment i is at
// i * dof + j.
struct Peaks {
    std::vector<double> velocity, acceleration, jerk;
};

Peaks peaks_of(const VeltraneTrajectory* trajectory) {
    // There is one segment fewer than waypoints, so 24 waypoints and 5 joints give 23 * 5 = 115
    // entries in each array.
    const auto size = static_cast<std::size_t>(
        (veltrane_trajectory_waypoint_count(trajectory) - 1) * veltrane_trajectory_dof(trajectory));
    Peaks p{std::vector<double>(size), std::vector<double>(size), std::vector<double>(size)};
    EXPECT_EQ(veltrane_trajectory_segment_peaks(trajectory, p.velocity.data(),
                                                p.acceleration.data(), p.jerk.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    return p;
}

// A period of 0 asks for the least factor itself; a positive one asks for a factor that makes the
// duration a whole number of periods.
double feasible_factor(const VeltraneTrajectory* trajectory, const Path& path, double period) {
    // Starts as NaN so that a call which leaves the factor unwritten fails the comparisons made by
    // the callers, which are false for NaN.
    double factor = NAN;
    EXPECT_EQ(veltrane_trajectory_feasible_stretch(trajectory, path.velocity.data(),
                                                   path.acceleration.data(), path.jerk.data(),
                                                   period, &factor),
              VELTRANE_TRAJECTORY_STATUS_OK)
        << veltrane_trajectory_last_error_message();
    return factor;
}

bool within(const VeltraneTrajectory* trajectory, const Path& path) {
    // The status is only expected, not asserted, because a function that returns a value cannot
    // use a fatal gtest assertion.
    const Check c = check_limits(trajectory, path);
    EXPECT_EQ(c.status, VELTRANE_TRAJECTORY_STATUS_OK);
    return c.summary.within_limits == 1;
}

// Stretched by `factor` the trajectory keeps every limit; stretched by a hair less it does not.
void expect_least_feasible(const VeltraneTrajectory* trajectory, const Path& path, double factor) {
    const Trajectory stretched = stretch(trajectory, factor);
    // A fatal failure leaves only this helper; the calling test carries on after it.
    ASSERT_NE(stretched, nullptr);
    EXPECT_TRUE(within(stretched.get(), path));
    // 1e-12 is about 4500 times eps, far more than the few ulps by which the factor may have been
    // raised, so this stretch has to break a limit.
    const Trajectory short_of_it = stretch(trajectory, factor * (1.0 - 1e-12));
    ASSERT_NE(short_of_it, nullptr);
    EXPECT_FALSE(within(short_of_it.get(), path));
    // Raised above the formula's factor by the fewest ulps the check accepts: one ulp less is
    // refused.
    const Check check = check_limits(trajectory, path);
    // The ratio is that of the unstretched trajectory, and its quantity decides the root: an
    // acceleration ratio of 4 needs a factor of 2, a jerk ratio of 8 also needs 2.
    const double ratio = check.summary.worst_ratio;
    const double need = check.summary.worst_quantity == VELTRANE_QUANTITY_VELOCITY ? ratio
                        : check.summary.worst_quantity == VELTRANE_QUANTITY_ACCELERATION
                            ? std::sqrt(ratio)
                            : veltrane::math::cube_root(ratio);
    EXPECT_GE(factor, need);
    // With the factor equal to the formula's value there was no raise to justify, and rounding may
    // let a slightly smaller one pass too.
    if (factor > need) {
        const Trajectory one_ulp_less = stretch(trajectory, std::nextafter(factor, 0.0));
        ASSERT_NE(one_ulp_less, nullptr);
        EXPECT_FALSE(within(one_ulp_less.get(), path));
    }
}

// One segment from 0 to L in time T: velocity peak 1.5 L / T at the middle, acceleration peak
// 6 L / T² at both ends, jerk 12 L / T³.
struct ClosedForm {
    const char* name;
    double length;
    double duration;
    double velocity_limit, acceleration_limit, jerk_limit;
    // Also used as an index into the ratios, in the order velocity, acceleration, jerk.
    int32_t worst_quantity;
};

// gtest prints a parameter through this operator, so a failing case shows its name instead of its
// raw bytes.
std::ostream& operator<<(std::ostream& out, const ClosedForm& c) {
    return out << c.name;
}

class OneSegment : public ::testing::TestWithParam<ClosedForm> {};

TEST_P(OneSegment, PeaksRatiosWorstQuantityAndStretchFollowTheClosedForm) {
    const ClosedForm& c = GetParam();
    const Path path{{0.0, c.length}, 2, 1, {c.velocity_limit}, {c.acceleration_limit},
                    {c.jerk_limit}};
    const Trajectory trajectory = create(path, {0.0, c.duration});
    ASSERT_NE(trajectory, nullptr);
    // Peaks are magnitudes, so a segment that runs downwards has the same ones as its mirror
    // image.
    const double L = std::fabs(c.length);
    const double T = c.duration;
    const double v = 1.5 * L / T;
    const double a = 6.0 * L / (T * T);
    const double j = 12.0 * L / (T * T * T);

    const Peaks p = peaks_of(trajectory.get());
    // The tolerance is relative because of the tiny case: its velocity peak is 1.5e-13, and an
    // absolute 1e-12 would accept even a reported zero.
    EXPECT_NEAR(p.velocity[0], v, 1e-12 * v);
    EXPECT_NEAR(p.acceleration[0], a, 1e-12 * a);
    EXPECT_NEAR(p.jerk[0], j, 1e-12 * j);

    const Check check = check_limits(trajectory.get(), path);
    ASSERT_EQ(check.status, VELTRANE_TRAJECTORY_STATUS_OK);
    // For the acceleration case L = 2 and T = 1 give peaks 3, 12 and 24, so the ratios are 0.3, 4
    // and 0.024 and the needs 0.3, 2 and about 0.29: acceleration is the worst, with a factor of
    // 2.
    const double ratios[3] = {v / c.velocity_limit, a / c.acceleration_limit, j / c.jerk_limit};
    for (int q = 0; q < 3; ++q) {
        EXPECT_NEAR(check.joint_ratios[static_cast<std::size_t>(q)], ratios[q], 1e-12 * ratios[q]);
    }
    EXPECT_EQ(check.summary.worst_quantity, c.worst_quantity);
    EXPECT_EQ(check.summary.worst_joint, 0);
    EXPECT_EQ(check.summary.worst_segment, 0);
    EXPECT_NEAR(check.summary.worst_ratio, ratios[c.worst_quantity],
                1e-12 * ratios[c.worst_quantity]);
    // No case has a ratio near 1 (the closest are 0.83 and 1.5), so rounding in these closed forms
    // cannot flip the verdict.
    const bool all_within = ratios[0] <= 1.0 && ratios[1] <= 1.0 && ratios[2] <= 1.0;
    EXPECT_EQ(check.summary.within_limits, all_within ? 1 : 0);

    // The need may be below 1, which shortens the motion: the case with room to spare gets about
    // 0.83. std::cbrt is good enough here since the comparison has a tolerance.
    const double need = std::max({ratios[0], std::sqrt(ratios[1]), std::cbrt(ratios[2])});
    const double factor = feasible_factor(trajectory.get(), path, 0.0);
    EXPECT_NEAR(factor, need, 1e-12 * need);
    expect_least_feasible(trajectory.get(), path, factor);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OneSegment,
    ::testing::Values(
        // Each quantity in turn the one that needs the largest stretch, over and under 1.
        ClosedForm{"velocity", 2.0, 1.0, 1.0, 100.0, 1000.0, VELTRANE_QUANTITY_VELOCITY},
        ClosedForm{"acceleration", 2.0, 1.0, 10.0, 3.0, 1000.0, VELTRANE_QUANTITY_ACCELERATION},
        ClosedForm{"jerk", 2.0, 1.0, 10.0, 100.0, 2.0, VELTRANE_QUANTITY_JERK},
        ClosedForm{"room to spare", 0.5, 3.0, 0.3, 1.0, 1.0, VELTRANE_QUANTITY_VELOCITY},
        ClosedForm{"downwards", -2.0, 0.5, 10.0, 100.0, 3.0, VELTRANE_QUANTITY_JERK},
        // Positions around 1e-13: a cubic coefficient far below the planner's 1e-12 floor,
        // whose interior velocity peak is reported all the same.
        ClosedForm{"tiny positions", 1e-13, 1.0, 1e-13, 1.0, 1.0, VELTRANE_QUANTITY_VELOCITY}),
    NameField());

TEST(Peaks, BoundEveryDenseSampleAndAreReachedByOne) {
    const Planned planned_path = planned(21, 24, 5, 30);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Trajectory& trajectory = planned_path.trajectory;
    const Peaks p = peaks_of(trajectory.get());
    const std::vector<double> knots = knots_of(trajectory.get());
    const std::size_t dof = 5;
    const int steps = 400;
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        // The largest magnitudes sampled in this segment, kept to show that the reported peaks are
        // reached and not merely upper bounds.
        std::vector<double> top_v(dof, 0.0), top_a(dof, 0.0);
        for (int k = 0; k <= steps; ++k) {
            // The segment's own end is sampled as the last ulp before the next knot.
            const double t = k == steps ? std::nextafter(knots[i + 1], 0.0)
                                        : knots[i] + (knots[i + 1] - knots[i]) * k / steps;
            const Sample s = sample(trajectory.get(), t);
            for (std::size_t j = 0; j < dof; ++j) {
                const std::size_t at = i * dof + j;
                // The samples and the peaks are computed along different routes, so a sample on
                // the peak may round a few ulps above it.
                EXPECT_LE(std::fabs(s.velocity[j]), p.velocity[at] * (1.0 + 8 * eps));
                EXPECT_LE(std::fabs(s.acceleration[j]), p.acceleration[at] * (1.0 + 8 * eps));
                // Jerk is constant within a segment, so every sample must give the peak's own
                // bits. This is also why the last sample stays before the next knot, where the
                // next segment's jerk would apply.
                EXPECT_EQ(bits(std::fabs(s.jerk[j])), bits(p.jerk[at]));
                top_v[j] = std::max(top_v[j], std::fabs(s.velocity[j]));
                top_a[j] = std::max(top_a[j], std::fabs(s.acceleration[j]));
            }
        }
        for (std::size_t j = 0; j < dof; ++j) {
            // 400 samples come within (1/800)² of the top of a parabola; the acceleration is
            // linear, so its peak is at an end that the samples include.
            EXPECT_GE(top_v[j], p.velocity[i * dof + j] * (1.0 - 1e-5)) << i << " " << j;
            EXPECT_NEAR(top_a[j], p.acceleration[i * dof + j], 1e-9 * p.acceleration[i * dof + j]);
        }
    }
}

// The planner measures each segment by the same peaks, folded into one factor per segment; its
// floor on the cubic coefficient is the only place where the two may part.
TEST(PlannerScales, AreTheLargestStretchNeedOfEverySegmentBitForBit) {
    const int32_t sizes[] = {8, 16, 32, 100};
    const int per_size = cases(4);
    int compared = 0;
    for (const int32_t waypoints : sizes) {
        for (int c = 0; c < per_size; ++c) {
            // Multiplying by 1000 keeps the seeds of the sizes apart: 8 waypoints start at an
            // offset of 8000 and 16 at 16000, so they meet only beyond 8000 cases per size.
            const std::uint64_t path_seed =
                seed() + static_cast<std::uint64_t>(1000 * waypoints + c);
            SCOPED_TRACE(::testing::Message()
                         << "seed " << path_seed << ", " << waypoints << " waypoints");
            const Planned planned_path = planned(path_seed, waypoints, 7, 200);
            ASSERT_NE(planned_path.trajectory, nullptr);
            const Path& path = planned_path.path;
            const Result& result = planned_path.result;
            const Trajectory& trajectory = planned_path.trajectory;
            const Peaks p = peaks_of(trajectory.get());
            double largest = 0.0;
            for (int32_t i = 0; i < result->segment_scale_count; ++i) {
                double scale = 0.0;
                bool floor_matters = false;
                for (std::size_t j = 0; j < 7; ++j) {
                    const std::size_t at = static_cast<std::size_t>(i) * 7 + j;
                    // Jerk is six times the cubic coefficient, so a coefficient at the 1e-12 floor
                    // has a jerk of 6e-12; 1e-11 leaves some margin above that. One such joint is
                    // enough to pass over the whole segment.
                    floor_matters = floor_matters || p.jerk[at] <= 1e-11;
                    const double rv = p.velocity[at] / path.velocity[j];
                    const double ra = std::sqrt(p.acceleration[at] / path.acceleration[j]);
                    // The scales are compared bit for bit, so this has to be the library's own
                    // cube root; std::cbrt may differ in the last bit from one platform to
                    // another.
                    const double rj = veltrane::math::cube_root(p.jerk[at] / path.jerk[j]);
                    scale = std::fmax(scale, std::fmax(rv, std::fmax(ra, rj)));
                }
                // A segment passed over counts neither as compared nor towards the largest scale.
                if (floor_matters) {
                    continue;
                }
                ++compared;
                EXPECT_EQ(bits(scale), bits(result->segment_scales[i])) << "segment " << i;
                largest = std::fmax(largest, scale);
            }
            // The least stretch starts from the largest factor and is raised by a few ulps.
            const double factor = feasible_factor(trajectory.get(), path, 0.0);
            EXPECT_GE(factor, largest);
            EXPECT_LE(factor, largest * (1.0 + 64 * eps));
        }
    }
    // Keeps the test from passing on skipped segments alone: a single case of each size already
    // has 7 + 15 + 31 + 99 = 152 segments.
    EXPECT_GT(compared, 100);
}

TEST(Stretch, KeepsEveryLimitWithTheLeastFactorOnDensePaths) {
    const int count = cases(4);
    for (int c = 0; c < count; ++c) {
        const std::uint64_t path_seed = seed() + 77 + static_cast<std::uint64_t>(c);
        SCOPED_TRACE(::testing::Message() << "seed " << path_seed);
        const Planned planned_path = planned(path_seed, 60, 7, 20);
        ASSERT_NE(planned_path.trajectory, nullptr);
        const Path& path = planned_path.path;
        const Trajectory& trajectory = planned_path.trajectory;
        const double factor = feasible_factor(trajectory.get(), path, 0.0);
        expect_least_feasible(trajectory.get(), path, factor);
        const Trajectory stretched = stretch(trajectory.get(), factor);
        ASSERT_NE(stretched, nullptr);

        // The stretched knots are the first knot followed by running sums of the durations
        // times the factor.
        const std::vector<double> knots = knots_of(trajectory.get());
        const std::vector<double> stretched_knots = knots_of(stretched.get());
        // Fatal, because the loop below indexes both arrays by the size of the first.
        ASSERT_EQ(stretched_knots.size(), knots.size());
        double running = knots[0];
        EXPECT_EQ(bits(stretched_knots[0]), bits(running));
        for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
            // The order of operations is part of the expectation: scaling the time since the first
            // knot in one step would round differently and miss these bits.
            running = running + (knots[i + 1] - knots[i]) * factor;
            EXPECT_EQ(bits(stretched_knots[i + 1]), bits(running));
        }
    }
}

TEST(Stretch, RoundsTheDurationUpToWholePeriods) {
    const Planned planned_path = planned(31, 40, 6, 20);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Path& path = planned_path.path;
    const Trajectory& trajectory = planned_path.trajectory;
    const double least = feasible_factor(trajectory.get(), path, 0.0);
    // The shortest duration that keeps the limits, before any rounding to periods.
    const double least_duration = veltrane_trajectory_duration(trajectory.get()) * least;
    for (const double period : {0.001, 0.004, 0.01, 1.0 / 3.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "period " << period);
        const double factor = feasible_factor(trajectory.get(), path, period);
        EXPECT_GE(factor, least);
        const Trajectory stretched = stretch(trajectory.get(), factor);
        ASSERT_NE(stretched, nullptr);
        EXPECT_TRUE(within(stretched.get(), path));
        const double duration = veltrane_trajectory_duration(stretched.get());
        // The duration is a rounded product, so dividing it by the period may land just beside a
        // whole number; rounding recovers the count, and the next check confirms that it fits.
        const double periods = std::round(duration / period);
        EXPECT_NEAR(duration, periods * period, 1e-12 * duration);
        // No whole number of periods below it would do.
        EXPECT_LT((periods - 1.0) * period, least_duration);
        // The grid then ends on the last knot after exactly that many periods.
        int32_t grid = 0;
        ASSERT_EQ(veltrane_trajectory_grid_size(stretched.get(), period, &grid),
                  VELTRANE_TRAJECTORY_STATUS_OK);
        // One more than the periods, as both ends are grid times. A last knot even slightly past
        // the final period would add another time, so this also guards the rounding of the
        // stretched knots.
        EXPECT_EQ(grid, static_cast<int32_t>(periods) + 1);
    }
}

TEST(Stretch, ByOneKeepsTheBitsAndAMotionlessPathNeedsNone) {
    const Planned planned_path = planned(41, 10, 3, 20);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Trajectory& trajectory = planned_path.trajectory;
    const Trajectory same = stretch(trajectory.get(), 1.0);
    ASSERT_NE(same, nullptr);
    const Peaks a = peaks_of(trajectory.get());
    const Peaks b = peaks_of(same.get());
    for (std::size_t k = 0; k < a.velocity.size(); ++k) {
        // Bits are compared because a tolerance would hide a motion that was recomputed with
        // rounding on the way.
        EXPECT_EQ(bits(a.velocity[k]), bits(b.velocity[k]));
        EXPECT_EQ(bits(a.acceleration[k]), bits(b.acceleration[k]));
        EXPECT_EQ(bits(a.jerk[k]), bits(b.jerk[k]));
    }

    // Three times the same waypoint for two joints, so every peak is zero.
    const Path still{{0.5, -1.0, 0.5, -1.0, 0.5, -1.0}, 3, 2, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
    const Trajectory motionless = create(still, {0.0, 1.0, 2.0});
    ASSERT_NE(motionless, nullptr);
    const Check check = check_limits(motionless.get(), still);
    EXPECT_EQ(check.summary.within_limits, 1);
    // Comparing bits also rejects a negative zero.
    EXPECT_EQ(bits(check.summary.worst_ratio), bits(0.0));
    // Every need is zero here, and a factor of zero would leave no duration at all, so the answer
    // is to keep the timing as it is.
    EXPECT_EQ(bits(feasible_factor(motionless.get(), still, 0.0)), bits(1.0));
}

TEST(CheckLimits, ReportsEachJointsLargestRatioAndTheWorstPeak) {
    const Planned planned_path = planned(51, 30, 4, 5);
    ASSERT_NE(planned_path.trajectory, nullptr);
    const Path& path = planned_path.path;
    const Trajectory& trajectory = planned_path.trajectory;
    const Peaks p = peaks_of(trajectory.get());
    const Check check = check_limits(trajectory.get(), path);
    ASSERT_EQ(check.status, VELTRANE_TRAJECTORY_STATUS_OK);

    // Three ratios for each of the 4 joints; quantity q of joint j is at 3 * j + q.
    std::vector<double> expected(12, 0.0);
    // Below every possible need, so the first peak is taken even if its ratio is zero.
    double worst_need = -1.0;
    VeltraneLimitCheck worst{};
    for (std::size_t i = 0; i + 1 < static_cast<std::size_t>(path.waypoint_count); ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            const std::size_t at = i * 4 + j;
            const double ratios[3] = {p.velocity[at] / path.velocity[j],
                                      p.acceleration[at] / path.acceleration[j],
                                      p.jerk[at] / path.jerk[j]};
            // The worst peak is the one that needs the most stretch, not the one with the largest
            // ratio: an acceleration ratio of 4 needs 2 and outranks a jerk ratio of 6, which
            // needs about 1.82.
            const double needs[3] = {ratios[0], std::sqrt(ratios[1]),
                                     veltrane::math::cube_root(ratios[2])};
            for (int q = 0; q < 3; ++q) {
                expected[3 * j + static_cast<std::size_t>(q)] =
                    std::max(expected[3 * j + static_cast<std::size_t>(q)], ratios[q]);
                // Strictly greater, so of equal needs the first one met stays: lowest segment,
                // then joint, then quantity. The loop order is therefore part of what is expected.
                if (needs[q] > worst_need) {
                    worst_need = needs[q];
                    // Stores the plain ratio, not its root, since that is what the summary
                    // reports. The closing 0 is a filler; the verdict is worked out separately
                    // below.
                    worst = {ratios[q], static_cast<int32_t>(j), static_cast<int32_t>(i), q, 0};
                }
            }
        }
    }
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(bits(check.joint_ratios[k]), bits(expected[k])) << k;
    }
    EXPECT_EQ(bits(check.summary.worst_ratio), bits(worst.worst_ratio));
    EXPECT_EQ(check.summary.worst_joint, worst.worst_joint);
    EXPECT_EQ(check.summary.worst_segment, worst.worst_segment);
    EXPECT_EQ(check.summary.worst_quantity, worst.worst_quantity);
    // A ratio of exactly 1 still counts as within the limit.
    const bool all_within =
        std::all_of(expected.begin(), expected.end(), [](double r) { return r <= 1.0; });
    EXPECT_EQ(check.summary.within_limits, all_within ? 1 : 0);
    // Five iterations leave this path far from its limits: the check must say so.
    EXPECT_EQ(check.summary.within_limits, 0);
}

}  // namespace

// Peaks at extreme magnitudes, worked out from the knots in long double (whose exponent range
// holds every product here) by an independent clamped spline: the library's check may refuse a
// timing that keeps the limits where the doubles cannot form a peak, but never accept one that
// breaks them.
namespace {
namespace extreme {

using namespace trajectory_fixtures;
using veltrane::reference::Real;

struct ExactRatios {
    Real velocity = 0;
    Real acceleration = 0;
    Real jerk = 0;
};

ExactRatios exact_ratios(const std::vector<double>& knots, const Path& path) {
    ExactRatios worst;
    const auto dof = static_cast<std::size_t>(path.dof);
    for (std::size_t j = 0; j < dof; ++j) {
        std::vector<Real> positions;
        for (std::size_t i = 0; i < knots.size(); ++i) {
            positions.push_back(path.waypoints[(i * dof) + j]);
        }
        for (const auto& cubic : veltrane::reference::clamped_spline(knots, positions)) {
            worst.velocity = std::fmax(worst.velocity, cubic.peak_velocity() / path.velocity[j]);
            worst.acceleration =
                std::fmax(worst.acceleration, cubic.peak_acceleration() / path.acceleration[j]);
            worst.jerk = std::fmax(worst.jerk, std::fabs(cubic.jerk()) / path.jerk[j]);
        }
    }
    return worst;
}

bool exactly_within(const ExactRatios& ratios) {
    // Ordinary rounding of the library's doubles is some ulps; a broken limit here is broken by
    // whole factors.
    const Real slack = 1 + Real{1e-9};
    return ratios.velocity <= slack && ratios.acceleration <= slack && ratios.jerk <= slack;
}

struct Case {
    const char* what;
    Path path;
    std::vector<double> knots;
};

Path one_joint(std::vector<double> waypoints, double v, double a, double j) {
    const auto count = static_cast<int32_t>(waypoints.size());
    return Path{std::move(waypoints), count, 1, {v}, {a}, {j}};
}

std::vector<Case> cases() {
    std::vector<Case> all = {
        // The two timings the retime gave (and the check accepted) before the coefficient's
        // underflow counted: peak accelerations 6.2 and 14.1 times the limit.
        {"moments near 1e-291 over 1e263 s",
         one_joint({-1.6929430116603305e+234, 6.17480592964526e+233, 9.88451446589672e+233},
                   0.4805046266262565, 8.698871466371305e-292, 3.5233196615790362e+264),
         {0.0, 8.9263718999501254e+262, 1.0359625869859115e+263}},
        {"moments near 1e-232 over 7e259 s",
         one_joint({3.113223934483517e+287, -1.0432707553551907e+287, -1.3375475113777213e+287},
                   7.591456331907543e+277, 2.663538587439751e-232, 6.593324008165344e-254),
         {0.0, 6.8421839503946613e+259, 7.3266055236866738e+259}},
    };
    // Of the same kind: long segments whose moments differ by far less than the smallest normal
    // double times 6h, at several magnitudes and with uneven spacing, the acceleration limit half
    // the exact peak (so the timing truly breaks it) and the other limits far away.
    for (const double scale : {1e150, 1e200, 1e250, 1e290}) {
        for (const double spread : {1.0, 7.0, 0.01}) {
            std::vector<double> knots = {0.0, scale, scale * (1.0 + spread)};
            if (spread == 7.0) {
                knots.push_back(knots.back() + (scale * 0.3));
            }
            const double reach = scale * (scale * 1e-300);  // positions: moments near 1e-300
            std::vector<double> waypoints = {0.0, reach, -0.5 * reach};
            if (knots.size() == 4) {
                waypoints.push_back(0.25 * reach);
            }
            Path path = one_joint(waypoints, 1e308, 1.0, 1e308);
            const ExactRatios unit = exact_ratios(knots, path);
            path.acceleration[0] = static_cast<double>(unit.acceleration / 2);
            all.push_back({"long segments", std::move(path), std::move(knots)});
        }
    }
    // Two joints: one ordinary, one whose cubic coefficient underflows.
    Case mixed = all[0];
    mixed.what = "an ordinary joint beside one that underflows";
    mixed.path = Path{
        {0.0, -1.6929430116603305e+234, 1e-30, 6.17480592964526e+233, 0.0, 9.88451446589672e+233},
        3,
        2,
        {1.0, 0.4805046266262565},
        {1.0, 8.698871466371305e-292},
        {1.0, 3.5233196615790362e+264}};
    all.push_back(mixed);
    return all;
}

TEST(CheckLimits, APeakTheDoublesCannotFormCountsAgainstTheTiming) {
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        const ExactRatios exact = exact_ratios(c.knots, c.path);
        ASSERT_FALSE(exactly_within(exact)) << "each case breaks a limit";
        const Trajectory trajectory = create(c.path, c.knots);
        ASSERT_TRUE(trajectory) << veltrane_trajectory_last_error_message();
        const Check check = check_limits(trajectory.get(), c.path);
        ASSERT_EQ(check.status, VELTRANE_TRAJECTORY_STATUS_OK);
        EXPECT_EQ(check.summary.within_limits, 0);
        EXPECT_GT(check.summary.worst_ratio, 1.0);
        // The least stretch, if the check can accept any, is one the exact peaks accept too.
        double factor = 0.0;
        if (veltrane_trajectory_feasible_stretch(trajectory.get(), c.path.velocity.data(),
                                                 c.path.acceleration.data(), c.path.jerk.data(),
                                                 0.0, &factor) == VELTRANE_TRAJECTORY_STATUS_OK) {
            std::vector<double> stretched = c.knots;
            for (std::size_t i = 1; i < stretched.size(); ++i) {
                stretched[i] = stretched[i - 1] + ((c.knots[i] - c.knots[i - 1]) * factor);
            }
            EXPECT_TRUE(exactly_within(exact_ratios(stretched, c.path))) << factor;
        }
    }
}

TEST(Retime, AtExtremeMagnitudesFailsRatherThanBreakALimit) {
    SKIP_WITHOUT_EXTENDED_LONG_DOUBLE();
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        VeltraneTrajectory* raw = nullptr;
        const int32_t status = veltrane_trajectory_retime(
            c.path.waypoints.data(), c.path.waypoint_count, c.path.dof, c.path.velocity.data(),
            c.path.acceleration.data(), c.path.jerk.data(), nullptr, &raw);
        const Trajectory retimed(raw);
        if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
            EXPECT_EQ(status, VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE);
            continue;
        }
        std::vector<double> knots(static_cast<std::size_t>(c.path.waypoint_count));
        ASSERT_EQ(veltrane_trajectory_time_knots(retimed.get(), knots.data()), 0);
        EXPECT_TRUE(exactly_within(exact_ratios(knots, c.path)));
    }
}

}  // namespace extreme
}  // namespace
