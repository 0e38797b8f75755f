// Every allocation a planning call makes is refused in turn, once and for good, and the call must
// fail cleanly each time: the out-of-memory status and message, no record, no block left behind,
// and a thread that plans normally right afterwards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "problems.hpp"

namespace veltrane::testing {
namespace {

// A successful call leaves the static empty message, so afterwards the thread holds no block.
void settle_message() {
    const Outcome settled = run(short_line());
    ASSERT_EQ(settled.status, 0);
    ASSERT_EQ(settled.message, "");
}

Problem failure_case_named(const std::string& name) {
    for (FailureCase& c : failure_cases()) {
        if (c.problem.name == name) {
            return std::move(c.problem);
        }
    }
    ADD_FAILURE() << "no failure case named " << name;
    return {};
}

struct ExhaustionCase {
    const char* label;
    Problem (*make)();
    std::int32_t status;  // of the call with an unlimited heap
};

std::ostream& operator<<(std::ostream& out, const ExhaustionCase& c) {
    return out << c.label;
}

const ExhaustionCase kExhaustionCases[] = {
    {"converging_after_19_iterations", arm_sweep, 0},
    {"capped_without_convergence", capped_wander, 0},
    {"rejected_by_final_scale", rejected_wander, 3},
    {"pivot_failure_in_second_iteration", collapsing_durations, 2},
    {"knot_failure_in_the_fit", [] { return failure_case_named("absorbed_knot"); }, 1},
    {"coinciding_waypoints", [] { return coinciding_waypoints_at(2); }, 1},
    {"argument_check", [] { return failure_case_named("null_options"); }, 1},
};

const char* refusal_name(Refusal refusal) {
    return refusal == Refusal::Once ? "once" : "from_there_on";
}

class HeapExhaustion : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(HeapExhaustion, EveryRefusedAllocationFailsCleanly) {
    const Problem problem = GetParam().make();
    settle_message();
    const std::int64_t base = live_blocks();

    const Outcome reference = run(problem);
    ASSERT_EQ(reference.status, GetParam().status) << reference.message;
    ASSERT_EQ(reference.has_record, reference.status == 0);
    const std::uint64_t total = reference.allocation_attempts;
    ASSERT_GT(total, 0u);
    settle_message();
    ASSERT_EQ(live_blocks(), base);

    std::uint64_t points = 0;
    for (const Refusal refusal : {Refusal::Once, Refusal::FromThereOn}) {
        for (std::uint64_t k = 1; k <= total; ++k) {
            SCOPED_TRACE(std::string(refusal_name(refusal)) + " at allocation " +
                         std::to_string(k) + " of " + std::to_string(total));
            const Outcome failed = run(problem, k, refusal);
            ++points;

            // A failing call's last allocation is its message: refusing it turns the call into
            // an out-of-memory failure with the fixed text. Any earlier refusal fails the call as
            // out of memory, after which it allocates only the message.
            const bool refused_message = reference.status != 0 && k == total;
            EXPECT_EQ(failed.status, 2);
            EXPECT_EQ(failed.message, kOutOfMemoryMessage);
            EXPECT_TRUE(failed.result_written_null);
            EXPECT_FALSE(failed.has_record);
            EXPECT_EQ(failed.allocation_attempts, refused_message ? k : k + 1);
            // Only the message may remain, and only when its own allocation went through.
            const bool message_owned = refusal == Refusal::Once && !refused_message;
            EXPECT_EQ(live_blocks(), base + (message_owned ? 1 : 0));

            const Outcome again = run(problem);
            EXPECT_TRUE(same_outcome(again, reference))
                << "status " << again.status << ": " << again.message;
            EXPECT_EQ(again.allocation_attempts, total);
            settle_message();
            EXPECT_EQ(live_blocks(), base);
            if (HasFailure()) {
                return;
            }
        }
    }
    std::printf("[ figures  ] %s: %llu allocations per call, %llu refusals tried\n",
                GetParam().label, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(points));
}

INSTANTIATE_TEST_SUITE_P(Problems, HeapExhaustion, ::testing::ValuesIn(kExhaustionCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A thread whose very first message is stored while the heap is exhausted, and one whose message
// block is still held when it ends: either way nothing outlives the thread.
TEST(HeapExhaustionOnFreshThreads, NothingOutlivesTheThread) {
    const Problem problem = short_line();
    const std::int64_t base = live_blocks();
    const std::uint64_t total = run(problem).allocation_attempts;
    ASSERT_GT(total, 0u);
    ASSERT_EQ(live_blocks(), base);

    for (const Refusal refusal : {Refusal::Once, Refusal::FromThereOn}) {
        for (std::uint64_t k = 1; k <= total; ++k) {
            Outcome failed;
            std::thread worker([&] {
                watch_thread_for_life();
                failed = run(problem, k, refusal);
            });
            worker.join();
            SCOPED_TRACE(std::string(refusal_name(refusal)) + " at allocation " +
                         std::to_string(k));
            EXPECT_EQ(failed.status, 2);
            EXPECT_EQ(failed.message, kOutOfMemoryMessage);
            EXPECT_TRUE(failed.result_written_null);
            EXPECT_EQ(live_blocks(), base);
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
}  // namespace veltrane::testing
