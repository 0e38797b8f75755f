// The argument contract of veltrane_icsp_plan: the checks, their order and their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "c_api_fixtures.hpp"

namespace {

using fixtures::plan;
using fixtures::plan_and_release;
using fixtures::Problem;

// The tests compare whole messages, so a change of wording in the library has to be repeated here.
const std::string result_message = "result 输出指针不能为空";
const std::string waypoints_message = "waypoints 输入指针不能为空";
const std::string limits_message = "velocity/acceleration/jerk 限值指针不能为空";
const std::string options_message = "options 输入指针不能为空";
const std::string counts_message = "waypoint_count 必须至少为 4，dof 必须大于零";
const std::string iterations_message = "max_iterations 不能为负数";

// Every other argument is unacceptable too, so getting this message shows that the result pointer
// is tested first.
TEST(Arguments, NullResultIsReportedBeforeEverythingAndNothingIsWritten) {
    EXPECT_EQ(veltrane_icsp_plan(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(veltrane_last_error_message(), result_message);
}

struct PointerCase {
    const char* name;
    bool waypoints, velocity, acceleration, jerk, options;
    int32_t waypoint_count;
    const std::string& expected;
};

// Rows that break several rules at once fix the order: waypoints, then the three limits, then
// options, then the counts. With options null and two waypoints, for example, the options message
// must win.
TEST(Arguments, PointerChecksComeInOrderAndBeforeTheCounts) {
    const Problem p = fixtures::small_line();
    const PointerCase cases[] = {
        {"waypoints null", false, true, true, true, true, 4, waypoints_message},
        {"everything null", false, false, false, false, false, 2, waypoints_message},
        {"velocity null", true, false, true, true, true, 4, limits_message},
        {"acceleration null", true, true, false, true, true, 4, limits_message},
        {"jerk null", true, true, true, false, true, 4, limits_message},
        {"limits and options null", true, false, true, true, false, 4, limits_message},
        {"options null with two waypoints", true, true, true, true, false, 2, options_message},
    };
    for (const auto& c : cases) {
        // The out parameter starts non-null, so finding it null afterwards proves that the failing
        // call cleared it.
        IcspResult sentinel{};
        IcspResult* result = &sentinel;
        const int32_t status = veltrane_icsp_plan(
            c.waypoints ? p.waypoints.data() : nullptr, c.waypoint_count, p.dof,
            c.velocity ? p.velocity.data() : nullptr,
            c.acceleration ? p.acceleration.data() : nullptr, c.jerk ? p.jerk.data() : nullptr,
            c.options ? &p.options : nullptr, &result);
        EXPECT_EQ(status, 1) << c.name;
        EXPECT_EQ(veltrane_last_error_message(), c.expected) << c.name;
        EXPECT_EQ(result, nullptr) << c.name;
    }
}

// Read as unsigned, −5 waypoints would be 4294967291 and pass the minimum of 4, and a dof of −1
// would pass as positive. The row {3, 1, -1} breaks both rules and expects the counts message, so
// the counts are tested before the iteration cap.
TEST(Arguments, CountsAndIterationCapAreCheckedAsSignedValues) {
    struct Case {
        int32_t waypoint_count;
        int32_t dof;
        int32_t max_iterations;
        const std::string& expected;
    };
    const Case cases[] = {
        {3, 1, 10, counts_message},
        {4, 0, 10, counts_message},
        {4, -1, 10, counts_message},
        {-5, 1, 10, counts_message},
        {3, 1, -1, counts_message},
        {4, 1, -1, iterations_message},
        {4, 1, INT32_MIN, iterations_message},
    };
    for (const auto& c : cases) {
        Problem p = fixtures::small_line();
        p.waypoint_count = c.waypoint_count;
        p.dof = c.dof;
        p.options.max_iterations = c.max_iterations;
        const auto outcome = plan(p);
        EXPECT_EQ(outcome.status, 1) << c.waypoint_count << " " << c.dof;
        EXPECT_EQ(outcome.message, c.expected) << c.waypoint_count << " " << c.dof;
        EXPECT_EQ(outcome.result, nullptr);
    }
}

// Both pointers name one record, and the failing call receives only the local one. The record must
// therefore stay readable through first.result, which is also what releases it.
TEST(Arguments, AnEarlierRecordIsNotReleasedButTheOutParameterIsCleared) {
    auto first = plan(fixtures::small_line());
    ASSERT_EQ(first.status, 0);
    IcspResult* result = first.result;
    const Problem p = fixtures::small_line();
    EXPECT_EQ(veltrane_icsp_plan(nullptr, 4, 1, p.velocity.data(), p.acceleration.data(),
                                 p.jerk.data(), &p.options, &result),
              1);
    EXPECT_EQ(result, nullptr);
    // Still the caller's and still intact.
    EXPECT_EQ(first.result->time_knot_count, 4);
    EXPECT_EQ(first.result->time_knots[0], 0.0);
    veltrane_icsp_result_free(first.result);
}

// Each problem changes one field of a valid line, so only the check under test can produce the
// failure. The cases hold references, so the problems must be named objects that outlive the
// table.
TEST(Arguments, PlannerFailuresCarryTheirPrefix) {
    Problem nan_waypoint = fixtures::small_line();
    nan_waypoint.waypoints[2] = std::nan("");
    Problem zero_limit = fixtures::small_line();
    zero_limit.jerk[0] = 0.0;
    Problem bad_threshold = fixtures::small_line();
    bad_threshold.options.convergence_threshold = 0.0;
    Problem bad_tolerance = fixtures::small_line();
    bad_tolerance.options.final_scale_tolerance = -1.0;  // checked with the scale test off
    Problem repeated = fixtures::small_line();
    // The distances are 1, 0 and 1; segments count from 0, so the message names segment 1.
    repeated.waypoints = {0.0, 1.0, 1.0, 2.0};
    struct Case {
        const char* name;
        const Problem& problem;
        const char* expected;
    };
    const Case cases[] = {
        {"NaN waypoint", nan_waypoint, "输入非法：路点位置必须全部为有限数"},
        {"zero limit", zero_limit, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
        {"zero threshold", bad_threshold, "输入非法：收敛阈值必须为有限正数"},
        {"negative tolerance", bad_tolerance, "输入非法：最终 scale 容差必须为有限非负数"},
        {"repeated waypoint", repeated, "输入非法：相邻路点段 1 的欧氏距离必须为有限正数"},
    };
    for (const auto& c : cases) {
        const auto outcome = plan(c.problem);
        EXPECT_EQ(outcome.status, 1) << c.name;
        EXPECT_EQ(outcome.message, c.expected) << c.name;
        EXPECT_EQ(outcome.result, nullptr) << c.name;
    }
}

TEST(Arguments, AnyNonzeroFlagTurnsTheFinalScaleTestOn) {
    // One iteration on the initial durations of a fast path: the scale is far above 1.
    Problem p = fixtures::small_line();
    // A cap of 0 still runs one iteration, on durations equal to the waypoint distances 1, 2 and
    // 1. The clamped spline then starts with acceleration 24/7 ≈ 3.43 against a limit of 1, a
    // factor of √3.43 ≈ 1.85, while tolerance 0 accepts nothing above 1.
    p.options.max_iterations = 0;
    p.options.final_scale_tolerance = 0.0;
    // A test for exactly 1 would miss the other three values, a test for positive values the two
    // negative ones, and a test of the lowest bit 2 and INT32_MIN.
    for (const int32_t flag : {1, 2, -1, INT32_MIN}) {
        p.options.enforce_final_scale = flag;
        EXPECT_EQ(plan_and_release(p).status, 3) << flag;
    }
    // The same problem succeeds with the flag at 0, so status 3 above came from the final scale
    // test and not from stopping before convergence.
    p.options.enforce_final_scale = 0;
    EXPECT_EQ(plan_and_release(p).status, 0);
}

TEST(Arguments, ASuccessClearsTheMessageOfAnEarlierFailure) {
    Problem bad = fixtures::small_line();
    bad.waypoint_count = 3;
    EXPECT_EQ(plan(bad).status, 1);
    // Without a message set here, the empty one after the success would prove nothing.
    EXPECT_NE(std::string(veltrane_last_error_message()), "");
    const auto good = plan(fixtures::small_line());
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.message, "");
    veltrane_icsp_result_free(good.result);
    // Read again after the release, which must not leave a message of its own. The contents are
    // compared, since EXPECT_EQ on two C strings would compare addresses.
    EXPECT_STREQ(veltrane_last_error_message(), "");
}

}  // namespace
