// The planner's first steps: validation of every number, the initial durations, the time axis and
// the per-joint positions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "icsp/input_validation.hpp"
#include "icsp/time_axis.hpp"
#include "reference/scalar_steps.hpp"
#include "spline/knot_spacing.hpp"

namespace {

using veltrane::core::PlanErrorKind;
using veltrane::icsp::validate_inputs;
using veltrane::reference::build_time_axis;
using veltrane::reference::initial_durations;
using veltrane::reference::JointPositions;

// The edge values fed to the tests below. NaN compares false against everything, so a check
// written as a rejection of values at or below zero would let it through. Adding or doubling
// `largest` overflows to infinity, and `smallest_subnormal` is the least positive double.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double largest = std::numeric_limits<double>::max();
constexpr double smallest_subnormal = std::numeric_limits<double>::denorm_min();

// Comparing the representation is stricter than comparing doubles: `==` treats 0.0 and -0.0 as
// equal, while their bit patterns differ.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// The defaults form a valid plan for one joint: four waypoints and one value per limit. A test
// starts from them and changes only the fields it is about, so a rejection can be traced to that
// change.
struct Inputs {
    std::vector<double> waypoints{0.0, 1.0, 2.0, 3.0};
    std::vector<double> velocity{1.0};
    std::vector<double> acceleration{1.0};
    std::vector<double> jerk{1.0};
    double threshold = 1e-3;
    double tolerance = 0.05;
};

// Turns the outcome into one string, with "" for acceptance, so that callers need a single
// comparison. The error kind is checked here as a side effect, which covers each rejected case
// without repeating the expectation.
std::string validation_message(const Inputs& in) {
    const auto outcome = validate_inputs(in.waypoints, in.velocity, in.acceleration, in.jerk,
                                         in.threshold, in.tolerance);
    if (outcome) {
        return "";
    }
    EXPECT_EQ(outcome.error().kind(), PlanErrorKind::InvalidInput);
    return std::string(outcome.error().message());
}

// These strings pin the exact wording, so changing a message in the library means changing it here
// too. They have static lifetime, which the reference member of the case table below relies on.
const std::string waypoint_message = "路点位置必须全部为有限数";
const std::string limit_message = "速度、加速度和 jerk 限值必须全部为有限正数";
const std::string threshold_message = "收敛阈值必须为有限正数";
const std::string tolerance_message = "最终 scale 容差必须为有限非负数";

// Validation looks at each waypoint on its own: `largest` next to `-largest` passes although their
// difference overflows. A tolerance of -0.0 must pass as well, because it compares equal to zero.
TEST(InputValidation, AcceptsEveryFiniteWaypointAndTheSmallestPositiveLimit) {
    Inputs in;
    in.waypoints = {-0.0, smallest_subnormal, largest, -largest};
    in.velocity = {smallest_subnormal};
    in.tolerance = -0.0;
    EXPECT_EQ(validation_message(in), "");
    in.tolerance = 0.0;
    EXPECT_EQ(validation_message(in), "");
}

// Rows with two defects fix the order of the checks: waypoints, then limits, then threshold, then
// tolerance. Reordering them in the validator would change which message is reported and fail
// here.
TEST(InputValidation, ReportsTheFirstFailingTestOnly) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the constants
        // they use live at namespace scope.
        void (*mutate)(Inputs&);
        const std::string& expected;
    };
    const Case cases[] = {
        {"NaN in the last value", [](Inputs& in) { in.waypoints.back() = nan; }, waypoint_message},
        {"infinite waypoint with a zero limit",
         [](Inputs& in) {
             in.waypoints[1] = -inf;
             in.jerk[0] = 0.0;
         },
         waypoint_message},
        {"zero velocity limit", [](Inputs& in) { in.velocity[0] = 0.0; }, limit_message},
        {"negative zero velocity limit", [](Inputs& in) { in.velocity[0] = -0.0; }, limit_message},
        {"negative acceleration limit", [](Inputs& in) { in.acceleration[0] = -1.0; },
         limit_message},
        {"infinite jerk limit", [](Inputs& in) { in.jerk[0] = inf; }, limit_message},
        {"NaN jerk limit with a bad threshold",
         [](Inputs& in) {
             in.jerk[0] = nan;
             in.threshold = 0.0;
         },
         limit_message},
        {"zero threshold", [](Inputs& in) { in.threshold = 0.0; }, threshold_message},
        {"negative threshold", [](Inputs& in) { in.threshold = -1e-3; }, threshold_message},
        {"NaN threshold", [](Inputs& in) { in.threshold = nan; }, threshold_message},
        {"infinite threshold", [](Inputs& in) { in.threshold = inf; }, threshold_message},
        {"bad threshold and tolerance",
         [](Inputs& in) {
             in.threshold = nan;
             in.tolerance = nan;
         },
         threshold_message},
        {"negative subnormal tolerance", [](Inputs& in) { in.tolerance = -smallest_subnormal; },
         tolerance_message},
        {"NaN tolerance", [](Inputs& in) { in.tolerance = nan; }, tolerance_message},
        {"infinite tolerance", [](Inputs& in) { in.tolerance = inf; }, tolerance_message},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so one mutation cannot leak into the next.
        Inputs in;
        c.mutate(in);
        EXPECT_EQ(validation_message(in), c.expected) << c.name;
    }
}

// The last step goes from (3, 5) to (-3, -3), differences 6 and 8, hence 10. All squares and roots
// here are exact, so plain equality is sound.
TEST(InitialDurations, AreTheEuclideanDistances) {
    // Two joints: 3-4-5 triangles and a plain unit step.
    const std::vector<double> waypoints{0.0, 0.0, 3.0, 4.0, 3.0, 5.0, -3.0, -3.0};
    auto durations = initial_durations(waypoints, 4, 2);
    ASSERT_TRUE(durations);
    ASSERT_EQ(durations.value().size(), 3u);
    EXPECT_EQ(durations.value()[0], 5.0);
    EXPECT_EQ(durations.value()[1], 1.0);
    EXPECT_EQ(durations.value()[2], 10.0);
}

// In binary64, the root of a square gives back the magnitude exactly unless the square underflows
// or overflows, so equal bits can be demanded instead of a tolerance.
TEST(InitialDurations, WithOneJointAreTheAbsoluteDifferences) {
    const std::vector<double> waypoints{0.1, -0.7, 2.5, 2.4000000000000004};
    auto durations = initial_durations(waypoints, 4, 1);
    ASSERT_TRUE(durations);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(bits(durations.value()[i]), bits(std::fabs(waypoints[i + 1] - waypoints[i])));
    }
}

TEST(InitialDurations, RejectTheFirstSegmentWithoutUsableLength) {
    // Differences this small square to zero; these this large square to infinity.
    const double underflowing = 1e-170;
    const double overflowing = 1e160;
    struct Case {
        const char* name;
        std::vector<double> waypoints;
        std::size_t dof;
        const char* expected;
    };
    // Segments are numbered from 0, and the lowest failing one is named even when a later one is
    // bad too. In "the sum overflows", 1.3e154 squared is about 1.69e308 and still finite, but two
    // such squares add up to about 3.38e308, above the largest double.
    const Case cases[] = {
        {"identical waypoints 2 and 3",
         {0.0, 1.0, 2.0, 2.0, 2.0},
         1,
         "相邻路点段 2 的欧氏距离必须为有限正数"},
        {"squares underflow",
         {0.0, 0.0, underflowing, underflowing, 1.0, 1.0, 2.0, 2.0},
         2,
         "相邻路点段 0 的欧氏距离必须为有限正数"},
        {"a square overflows",
         {0.0, 1.0, 1.0 + overflowing, 2.0 + overflowing},
         1,
         "相邻路点段 1 的欧氏距离必须为有限正数"},
        {"the sum overflows",
         {0.0, 0.0, 1.0, 1.0, 1.0 + 1.3e154, 1.0 + 1.3e154, 0.0, 0.0},
         2,
         "相邻路点段 1 的欧氏距离必须为有限正数"},
        {"zero before overflow",
         {0.0, 0.0, 1e300, -1e300},
         1,
         "相邻路点段 0 的欧氏距离必须为有限正数"},
    };
    for (const auto& c : cases) {
        // The waypoints are stored flat, so the point count is the size divided by the joint
        // count: 8 values for 2 joints make 4 points.
        auto durations = initial_durations(c.waypoints, c.waypoints.size() / c.dof, c.dof);
        ASSERT_FALSE(durations) << c.name;
        EXPECT_EQ(durations.error().kind(), PlanErrorKind::InvalidInput) << c.name;
        EXPECT_EQ(durations.error().message(), c.expected) << c.name;
    }
}

// Bits are compared because the order of additions shows in the result: (0.1 + 0.2) + 0.3 gives
// 0.6000000000000001, while 0.1 + (0.2 + 0.3) gives 0.6.
TEST(TimeAxis, IsTheRunningSumInSegmentOrder) {
    const std::vector<double> durations{0.1, 0.2, 0.3};
    auto axis = build_time_axis(durations);
    ASSERT_TRUE(axis);
    ASSERT_EQ(axis.value().size(), 4u);
    EXPECT_EQ(bits(axis.value()[0]), bits(0.0));
    EXPECT_EQ(bits(axis.value()[1]), bits(0.1));
    EXPECT_EQ(bits(axis.value()[2]), bits(0.1 + 0.2));
    EXPECT_EQ(bits(axis.value()[3]), bits((0.1 + 0.2) + 0.3));
}

// 1e-17 is far below half the gap between 1.0 and the next double, so the sum stays 1.0 and two
// knots coincide. The axis step accepts this; rejecting repeated knots is left to the spacing
// step.
TEST(TimeAxis, AcceptsADurationTooSmallToMoveTheRunningTime) {
    const std::vector<double> durations{1.0, 1e-17, 1.0};
    auto axis = build_time_axis(durations);
    ASSERT_TRUE(axis);
    EXPECT_EQ(axis.value()[1], axis.value()[2]);
}

TEST(TimeAxis, RejectsBadDurationsAndOverflowInSegmentOrder) {
    struct Case {
        const char* name;
        std::vector<double> durations;
        const char* expected;
    };
    // Each duration is checked just before it is added. With `largest` twice, the running sum
    // overflows at segment 1, so the NaN at segment 2 is not reached.
    const Case cases[] = {
        {"zero first duration", {0.0, 1.0, 1.0}, "段 0 的迭代时长必须为有限正数"},
        {"negative zero", {1.0, -0.0, 1.0}, "段 1 的迭代时长必须为有限正数"},
        {"negative", {1.0, 1.0, -2.0}, "段 2 的迭代时长必须为有限正数"},
        {"NaN", {1.0, nan, 1.0}, "段 1 的迭代时长必须为有限正数"},
        {"infinite", {inf, 1.0, 1.0}, "段 0 的迭代时长必须为有限正数"},
        {"finite durations whose total overflows", {largest, largest, 1.0}, "累计时间轴发生溢出"},
        {"overflow hides a later bad duration", {largest, largest, nan}, "累计时间轴发生溢出"},
    };
    for (const auto& c : cases) {
        auto axis = build_time_axis(c.durations);
        ASSERT_FALSE(axis) << c.name;
        EXPECT_EQ(axis.error().kind(), PlanErrorKind::NumericalFailure) << c.name;
        EXPECT_EQ(axis.error().message(), c.expected) << c.name;
    }
}

// What the one-pass axis must equal: the scaled durations, their axis, then its spacing, each
// step failing before the next is taken. "" when all succeed.
std::string composed_axis(const std::vector<double>& durations, const std::vector<double>& scales,
                          std::vector<double>& next, std::vector<double>& axis,
                          std::vector<double>& spacing) {
    // With no scales the loop below does nothing, and the copied durations go on unscaled.
    next = durations;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        next[i] = durations[i] * scales[i];
    }
    // n durations give n + 1 knots and n spacings.
    axis.assign(durations.size() + 1, 0.0);
    spacing.assign(durations.size(), 0.0);
    // The whole axis is finished before any spacing is looked at. A bad duration or an overflow
    // late in the path therefore outranks a repeated knot earlier on, an order the one-pass
    // version has to reproduce.
    const auto filled = veltrane::reference::fill_time_axis(next, axis);
    if (!filled) {
        return std::string(filled.error().message());
    }
    const auto spaced = veltrane::spline::fill_knot_spacing(axis, spacing);
    return spaced ? "" : std::string(spaced.error().message());
}

TEST(TimeAxis, InOnePassEqualsTheAxisThenItsSpacing) {
    struct Case {
        const char* name;
        std::vector<double> durations;
        std::vector<double> scales;  // empty: the unscaled axis
    };
    // Scaling can create each failure: 1e-3 * 1e-14 is about 1e-17 and is absorbed by 1.0, and 2.0
    // * `largest` is infinite. In "absorbed, then overflow" the 1.0 vanishes into `largest`, yet
    // the overflow at the third duration is the error expected.
    const Case cases[] = {
        {"ordinary", {0.1, 0.2, 0.3, 0.7}, {}},
        {"ordinary, scaled", {0.1, 0.2, 0.3, 0.7}, {1.5, 0.25, 3.0, 1.0 / 3.0}},
        // 1 + 1e-17 is 1: the knot repeats and its spacing is zero.
        {"absorbed duration", {1.0, 1e-17, 1.0}, {}},
        {"absorbed after scaling", {1.0, 1e-3, 1.0}, {1.0, 1e-14, 1.0}},
        {"absorbed, then a bad duration", {1.0, 1e-17, 1.0, nan}, {}},
        {"absorbed, then a zero scale", {1.0, 1e-3, 1.0, 1.0}, {1.0, 1e-14, 1.0, 0.0}},
        {"absorbed, then overflow", {largest, 1.0, largest}, {}},
        {"two absorbed: the first counts", {4.0, 1e-16, 1e-16, 1.0}, {}},
        {"NaN scale", {1.0, 1.0}, {1.0, nan}},
        {"overflowing scale", {1.0, 2.0}, {largest, largest}},
    };
    for (const auto& c : cases) {
        std::vector<double> want_next;
        std::vector<double> want_axis;
        std::vector<double> want_spacing;
        const std::string want =
            composed_axis(c.durations, c.scales, want_next, want_axis, want_spacing);
        // Knots and spacings of a successful run are not negative, so a slot left unwritten still
        // holds -1.0 and fails the comparison.
        std::vector<double> next(c.durations.size(), -1.0);
        std::vector<double> axis(c.durations.size() + 1, -1.0);
        std::vector<double> spacing(c.durations.size(), -1.0);
        const auto got =
            c.scales.empty()
                ? veltrane::icsp::fill_spaced_time_axis(c.durations, axis, spacing)
                : veltrane::icsp::fill_scaled_time_axis(c.durations, c.scales, next, axis, spacing);
        EXPECT_EQ(got ? std::string() : std::string(got.error().message()), want) << c.name;
        // The outputs are compared only on success; after a failure just the message has to agree.
        if (want.empty()) {
            for (std::size_t i = 0; i < axis.size(); ++i) {
                EXPECT_EQ(bits(axis[i]), bits(want_axis[i])) << c.name << " knot " << i;
            }
            for (std::size_t i = 0; i < spacing.size(); ++i) {
                EXPECT_EQ(bits(spacing[i]), bits(want_spacing[i])) << c.name << " spacing " << i;
                // The unscaled call takes no `next` buffer, which then keeps its fill value.
                if (!c.scales.empty()) {
                    EXPECT_EQ(bits(next[i]), bits(want_next[i])) << c.name << " duration " << i;
                }
            }
        }
    }
    // The table reaches every failure.
    std::vector<double> next;
    std::vector<double> axis;
    std::vector<double> spacing;
    // The loop compares two computed messages, so these literals make sure the expected side
    // really fails as intended. Here knots 1 and 2 are both 1.0, which makes segment 1 the empty
    // one.
    EXPECT_EQ(composed_axis({1.0, 1e-17, 1.0}, {}, next, axis, spacing),
              "时间节点必须严格递增，段 1 的时长为 0");
    // Segment 1 is absorbed here too, but the NaN at segment 3 is reported.
    EXPECT_EQ(composed_axis({1.0, 1e-17, 1.0, nan}, {}, next, axis, spacing),
              "段 3 的迭代时长必须为有限正数");
    EXPECT_EQ(composed_axis({largest, 1.0, largest}, {}, next, axis, spacing),
              "累计时间轴发生溢出");
}

// The next durations may replace the current ones in place.
TEST(TimeAxis, ScalesTheDurationsInPlace) {
    std::vector<double> durations{0.5, 0.25, 2.0};
    const std::vector<double> scales{2.0, 3.0, 0.125};
    std::vector<double> axis(4);
    std::vector<double> spacing(3);
    // `durations` is both input and output, so writing one product must not disturb a duration
    // still to be read. The values are exact in binary: 0.5 * 2, 0.25 * 3 and 2 * 0.125 give 1,
    // 0.75 and 0.25, with running sums 1, 1.75 and 2.
    ASSERT_TRUE(veltrane::icsp::fill_scaled_time_axis(durations, scales, durations, axis, spacing));
    EXPECT_EQ(durations, (std::vector<double>{1.0, 0.75, 0.25}));
    EXPECT_EQ(axis, (std::vector<double>{0.0, 1.0, 1.75, 2.0}));
}

// Waypoints are stored point by point, so joint j of point i sits at i * 3 + j. Joint 1, for
// example, gathers 10, 11, 12, 13.
TEST(JointPositions, GathersEveryDofthValue) {
    const std::vector<double> waypoints{0.0, 10.0, 20.0, 1.0, 11.0, 21.0,
                                        2.0, 12.0, 22.0, 3.0, 13.0, 23.0};
    auto positions = JointPositions::gather(waypoints, 4, 3);
    ASSERT_TRUE(positions);
    for (std::size_t j = 0; j < 3; ++j) {
        const auto joint = positions.value().joint(j);
        ASSERT_EQ(joint.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(joint[i], waypoints[i * 3 + j]);
        }
    }
}

}  // namespace
