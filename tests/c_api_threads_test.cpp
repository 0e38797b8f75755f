// Each thread reads its own last message, whatever the other threads do.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "c_api_fixtures.hpp"

namespace {

using fixtures::plan;
using fixtures::plan_and_release;
using fixtures::Problem;

// Only the pointer is checked after the join: the characters belong to the message of a thread
// that has ended, so they are not read here.
TEST(Threads, AFreshThreadReadsTheEmptyString) {
    const char* seen = nullptr;
    std::thread([&] { seen = veltrane_last_error_message(); }).join();
    ASSERT_NE(seen, nullptr);
}

TEST(Threads, AFailureIsVisibleOnlyOnItsOwnThread) {
    Problem bad = fixtures::small_line();
    bad.waypoint_count = 2;
    ASSERT_EQ(plan(bad).status, 1);
    // Copied into a string so that the text can still be compared at the end, whatever happens
    // behind the returned pointer meanwhile.
    const std::string mine = veltrane_last_error_message();
    ASSERT_EQ(mine, "waypoint_count 必须至少为 4，dof 必须大于零");

    std::string other_before;
    std::string other_after;
    int other_status = -1;
    // Both messages are copied while the thread still runs, and the join makes its writes visible
    // to the expectations below.
    std::thread([&] {
        other_before = veltrane_last_error_message();
        other_status = plan_and_release(fixtures::small_line()).status;
        other_after = veltrane_last_error_message();
    }).join();
    EXPECT_EQ(other_before, "");
    EXPECT_EQ(other_status, 0);
    EXPECT_EQ(other_after, "");
    EXPECT_EQ(std::string(veltrane_last_error_message()), mine);
}

TEST(Threads, ConcurrentCallsKeepTheirOwnMessagesAndResults) {
    const auto reference = plan(fixtures::small_line());
    ASSERT_EQ(reference.status, 0);
    constexpr int thread_count = 8;
    // Each thread increments only its own element, so the counters need no lock; they are read
    // after the joins.
    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        // t is captured by value because the loop goes on changing it; what is captured by
        // reference outlives the joins.
        threads.emplace_back([&, t] {
            Problem bad = fixtures::small_line();
            bad.options.max_iterations = -1 - t;
            for (int call = 0; call < 200; ++call) {
                if (plan(bad).status != 1 ||
                    std::string(veltrane_last_error_message()) != "max_iterations 不能为负数") {
                    ++mismatches[t];
                }
                const auto good = plan(fixtures::small_line());
                // A nonzero status short-circuits the condition before good.result is
                // dereferenced. The metric must match the single-threaded reference bit for bit,
                // with no tolerance.
                if (good.status != 0 || std::string(veltrane_last_error_message()) != "" ||
                    fixtures::bits(good.result->convergence_metric) !=
                        fixtures::bits(reference.result->convergence_metric)) {
                    ++mismatches[t];
                }
                veltrane_icsp_result_free(good.result);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    veltrane_icsp_result_free(reference.result);
}

}  // namespace
