// What a successful call hands over, how the iteration ends, and how the record is released.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c_api_fixtures.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using fixtures::bits;
using fixtures::plan;
using fixtures::plan_and_release;
using fixtures::Problem;

TEST(Record, HoldsTheKeptIterateWithItsCounts) {
    Problem p = fixtures::small_line();
    p.options.max_iterations = 0;
    const auto outcome = plan(p);
    ASSERT_EQ(outcome.status, 0) << outcome.message;
    EXPECT_EQ(outcome.message, "");
    const IcspResult& r = *outcome.result;
    EXPECT_EQ(r.time_knot_count, 4);
    EXPECT_EQ(r.segment_duration_count, 3);
    EXPECT_EQ(r.segment_scale_count, 3);
    EXPECT_EQ(r.iterations, 1);
    // One iteration: the durations are the distances between the waypoints, the knots their
    // sums, all exact.
    const double durations[] = {1.0, 2.0, 1.0};
    const double knots[] = {0.0, 1.0, 3.0, 4.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bits(r.segment_durations[i]), bits(durations[i])) << "segment " << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bits(r.time_knots[i]), bits(knots[i])) << "knot " << i;
    }
    // The clamped spline through 0, 1, 3, 4 at those knots, solved by hand, has the second
    // derivatives 24/7, -6/7, 6/7, -24/7 at the knots. The outer segments peak in acceleration,
    // sqrt(24/7) against the limit 1; the middle one in velocity, 9/7 at both of its ends. The
    // metric is the distance of the three from 1: 2 sqrt(24/7) - 2 + 2/7.
    const double outer = std::sqrt(24.0 / 7.0);
    const double scales[] = {outer, 9.0 / 7.0, outer};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(r.segment_scales[i], scales[i], 4e-16 * scales[i]) << "segment " << i;
    }
    EXPECT_NEAR(r.convergence_metric, 2.0 * outer - 12.0 / 7.0, 1e-15);
    veltrane_icsp_result_free(outcome.result);
    EXPECT_STREQ(veltrane_last_error_message(), "");
}

// The library's heap, which a host never uses; the test does, to give back what it detached.
void release_detached(double* array) {
#if defined(_WIN32)
    HeapFree(GetProcessHeap(), 0, array);
#else
    std::free(array);
#endif
}

TEST(Record, ReleaseAcceptsNullAndNeverTouchesTheMessage) {
    Problem bad = fixtures::small_line();
    bad.dof = 0;
    ASSERT_EQ(plan(bad).status, 1);
    const char* const message = veltrane_last_error_message();
    const std::string text = message;
    veltrane_icsp_result_free(nullptr);
    EXPECT_EQ(veltrane_last_error_message(), message);
    EXPECT_EQ(text, message);

    const auto good = plan(fixtures::small_line());
    ASSERT_EQ(good.status, 0);
    EXPECT_EQ(plan(bad).status, 1);
    veltrane_icsp_result_free(good.result);
    EXPECT_EQ(std::string(veltrane_last_error_message()), text);
}

// An array whose pointer or count the host cleared is left alone; the rest is released. Under the
// sanitizers and valgrind this shows both halves: no use of the kept array after release, no leak.
TEST(Record, ReleaseSkipsArraysTheHostDetached) {
    struct Case {
        const char* name;
        double* IcspResult::*array;
        int32_t IcspResult::*count;
        bool clear_pointer;
        int32_t count_value;
    };
    const Case cases[] = {
        {"scales pointer null", &IcspResult::segment_scales, &IcspResult::segment_scale_count, true,
         3},
        {"knots pointer null", &IcspResult::time_knots, &IcspResult::time_knot_count, true, 4},
        {"durations count 0", &IcspResult::segment_durations, &IcspResult::segment_duration_count,
         false, 0},
        {"scales count negative", &IcspResult::segment_scales, &IcspResult::segment_scale_count,
         false, -1},
    };
    for (const auto& c : cases) {
        const auto outcome = plan(fixtures::small_line());
        ASSERT_EQ(outcome.status, 0) << c.name;
        IcspResult* r = outcome.result;
        double* const detached = r->*c.array;
        const double last_before = detached[2];
        if (c.clear_pointer) {
            r->*c.array = nullptr;
        }
        r->*c.count = c.count_value;
        veltrane_icsp_result_free(r);
        EXPECT_EQ(bits(detached[2]), bits(last_before)) << c.name;
        release_detached(detached);
    }
}

TEST(Iteration, StopsAtTheFirstIterationBelowTheThreshold) {
    const Problem p = fixtures::arm_sweep();
    const auto converged = plan(p);
    ASSERT_EQ(converged.status, 0) << converged.message;
    const IcspResult& r = *converged.result;
    EXPECT_LT(r.convergence_metric, p.options.convergence_threshold);
    EXPECT_GT(r.iterations, 1);

    // One duration update fewer: the iteration that converged was not reached, so the kept
    // iterate has not converged.
    Problem capped = p;
    capped.options.max_iterations = r.iterations - 2;
    capped.options.enforce_final_scale = 0;
    const auto before = plan(capped);
    ASSERT_EQ(before.status, 0) << before.message;
    EXPECT_GE(before.result->convergence_metric, p.options.convergence_threshold);
    EXPECT_LT(before.result->iterations, r.iterations);

    // A higher cap changes nothing: no iteration is made after convergence.
    Problem generous = p;
    generous.options.max_iterations = 100000;
    const auto again = plan(generous);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.result->iterations, r.iterations);
    EXPECT_EQ(bits(again.result->convergence_metric), bits(r.convergence_metric));
    for (int i = 0; i < r.time_knot_count; ++i) {
        EXPECT_EQ(bits(again.result->time_knots[i]), bits(r.time_knots[i]));
    }
    veltrane_icsp_result_free(converged.result);
    veltrane_icsp_result_free(before.result);
    veltrane_icsp_result_free(again.result);
}

TEST(Iteration, AMetricEqualToTheThresholdDoesNotConverge) {
    Problem p = fixtures::arm_sweep();
    p.options.enforce_final_scale = 0;
    p.options.max_iterations = 0;
    const auto first = plan(p);
    ASSERT_EQ(first.status, 0);
    const double first_metric = first.result->convergence_metric;
    veltrane_icsp_result_free(first.result);

    p.options.max_iterations = 1;
    p.options.convergence_threshold = std::nextafter(first_metric, INFINITY);
    const auto just_above = plan(p);
    ASSERT_EQ(just_above.status, 0);
    EXPECT_EQ(just_above.result->iterations, 1);

    p.options.convergence_threshold = first_metric;
    const auto equal = plan(p);
    ASSERT_EQ(equal.status, 0);
    // The second iteration was made; it is kept exactly when its metric is smaller.
    const bool second_is_better = equal.result->convergence_metric < first_metric;
    EXPECT_EQ(equal.result->iterations, second_is_better ? 2 : 1);
    EXPECT_TRUE(second_is_better);
    veltrane_icsp_result_free(just_above.result);
    veltrane_icsp_result_free(equal.result);
}

TEST(Iteration, FinalScaleTestAllowsExactlyOnePlusTheTolerance) {
    Problem p = fixtures::small_line();
    p.options.max_iterations = 0;
    p.options.enforce_final_scale = 0;
    const auto measured = plan(p);
    ASSERT_EQ(measured.status, 0);
    const double global_scale = fixtures::largest_scale(*measured.result);
    veltrane_icsp_result_free(measured.result);
    ASSERT_GT(global_scale, 1.0);
    ASSERT_LT(global_scale, 2.0);

    p.options.enforce_final_scale = 1;
    p.options.final_scale_tolerance = global_scale - 1.0;  // exact in [1, 2)
    const auto at_bound = plan_and_release(p);
    EXPECT_EQ(at_bound.status, 0) << at_bound.message;

    p.options.final_scale_tolerance = std::nextafter(global_scale - 1.0, 0.0);
    const auto above = plan_and_release(p);
    EXPECT_EQ(above.status, 3);
    char expected[128];
    std::snprintf(expected, sizeof expected, "ICSP 未收敛：global_scale=%.6f > %.6f", global_scale,
                  p.options.final_scale_tolerance + 1.0);
    EXPECT_EQ(above.message, expected);
}

// Failures that only the iteration itself can meet, each through its own route.
TEST(Iteration, NumericalBreakdownsAreReportedWithStatusTwo) {
    // Limits so loose that the first update shrinks every segment to about 1e-100: the spline
    // system of the next iteration has no usable pivot.
    Problem shrinking = fixtures::small_line();
    shrinking.velocity = {1e300};
    shrinking.acceleration = {1e300};
    shrinking.jerk = {1e300};
    shrinking.options.max_iterations = 3;
    const auto shrunk = plan_and_release(shrinking);
    EXPECT_EQ(shrunk.status, 2);
    EXPECT_EQ(shrunk.message, "数值计算失败：三对角方程在节点 1 出现无效主元");

    // Limits so tight that the velocity ratio overflows.
    Problem tight = fixtures::small_line();
    tight.velocity = {1e-320};
    const auto overflowed = plan_and_release(tight);
    EXPECT_EQ(overflowed.status, 2);
    EXPECT_EQ(overflowed.message, "数值计算失败：段 0 的缩放因子不是有限数");

    // Every scale finite, but their sum is not.
    Problem summed = fixtures::small_line();
    summed.velocity = {1e-308};
    summed.waypoints = {0.0, 1.0, 2.0, 3.0};
    summed.options.max_iterations = 0;
    const auto metric = plan_and_release(summed);
    EXPECT_EQ(metric.status, 2);
    EXPECT_EQ(metric.message, "数值计算失败：ICSP 收敛指标不是有限数");
}

TEST(Iteration, WithoutTheFinalTestAnyScaleIsASuccess) {
    Problem p = fixtures::small_line();
    p.velocity = {1e-3};
    p.options.max_iterations = 0;
    p.options.enforce_final_scale = 0;
    const auto outcome = plan(p);
    ASSERT_EQ(outcome.status, 0);
    EXPECT_GT(fixtures::largest_scale(*outcome.result), 100.0);
    veltrane_icsp_result_free(outcome.result);
}

}  // namespace
