// Many threads planning at once, each through a mix of successes and every failure the C
// interface reports, must each read exactly their own messages and get the bits a lone thread
// gets; and threads that end while holding a message must leave nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "problems.hpp"

namespace veltrane::testing {
namespace {

constexpr int kThreads = 16;

// Calls per stress thread; a slow checker such as valgrind can be given fewer.
int calls_per_thread() {
    const char* const text = std::getenv("VELTRANE_STRESS_CALLS_PER_THREAD");
    const int calls = text != nullptr ? std::atoi(text) : 0;
    return calls > 0 ? calls : 5000;
}

bool has_prefix_for_status(const std::string& message, std::int32_t status) {
    const char* const prefixes[] = {"", "输入非法：", "数值计算失败：", "ICSP 未收敛："};
    return status >= 1 && status <= 3 &&
           message.compare(0, std::strlen(prefixes[status]), prefixes[status]) == 0;
}

// The failure cases are the stress mix, so each must really reach the outcome it stands for.
TEST(StressMix, EveryFailureCaseReachesItsOutcome) {
    for (const FailureCase& c : failure_cases()) {
        SCOPED_TRACE(c.problem.name);
        const Outcome outcome = run(c.problem);
        EXPECT_EQ(outcome.status, c.status);
        if (c.message.empty()) {
            EXPECT_TRUE(has_prefix_for_status(outcome.message, c.status)) << outcome.message;
        } else {
            EXPECT_EQ(outcome.message, c.message);
        }
        EXPECT_FALSE(outcome.has_record);
        EXPECT_EQ(outcome.result_written_null, (c.problem.null_arguments & kNullResult) == 0);
    }
}

struct ExpectedCall {
    Problem problem;
    std::uint64_t refused_attempt;  // 0: the heap grants everything
    Outcome outcome;                // as computed on the main thread
};

// What thread `t` cycles through: successes, every failure case, one failure whose message names
// a segment of its own, so that a message read from another thread's slot would show, and a call
// whose heap runs out at an allocation of the thread's own choosing.
std::vector<ExpectedCall> mix_for_thread(int t) {
    std::vector<std::pair<Problem, std::uint64_t>> calls;
    calls.emplace_back(short_line(), 0);
    calls.emplace_back(coinciding_waypoints_at(t), 0);
    Problem single_iteration = capped_wander();
    single_iteration.name = "single_iteration";
    single_iteration.options.max_iterations = 0;
    calls.emplace_back(std::move(single_iteration), 0);
    // Threads choose different allocations, as many as a call makes.
    const std::uint64_t attempts = run(short_line()).allocation_attempts;
    calls.emplace_back(short_line(), 1 + static_cast<std::uint64_t>(t) % attempts);
    for (FailureCase& c : failure_cases()) {
        calls.emplace_back(std::move(c.problem), 0);
        calls.emplace_back(short_line(), 0);  // a success between failures clears the message
    }
    std::vector<ExpectedCall> mix;
    for (auto& [problem, refused] : calls) {
        Outcome outcome = run(problem, refused);
        if (refused != 0) {
            EXPECT_EQ(outcome.status, 2);
            EXPECT_EQ(outcome.message, kOutOfMemoryMessage);
        }
        mix.push_back(ExpectedCall{std::move(problem), refused, std::move(outcome)});
    }
    return mix;
}

struct ThreadReport {
    int calls = 0;
    int mismatches = 0;
    std::string first_mismatch;
};

TEST(ThreadStress, EachThreadReadsItsOwnMessagesAndGetsLoneThreadBits) {
    const int calls = calls_per_thread();
    std::vector<std::vector<ExpectedCall>> mixes;
    for (int t = 0; t < kThreads; ++t) {
        mixes.push_back(mix_for_thread(t));
    }
    std::vector<ThreadReport> reports(kThreads);
    std::atomic<int> ready{0};

    auto work = [&](int t) {
        const std::vector<ExpectedCall>& mix = mixes[t];
        ThreadReport& report = reports[t];
        auto mismatch = [&](const ExpectedCall& call, const std::string& what) {
            if (report.mismatches++ == 0) {
                report.first_mismatch = "call " + std::to_string(report.calls) + " (" +
                                        call.problem.name + "): " + what;
            }
        };
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
            std::this_thread::yield();
        }
        // Each thread starts at its own place in the mix, so different failures overlap.
        for (int i = 0; i < calls; ++i, ++report.calls) {
            const ExpectedCall& call = mix[(static_cast<std::size_t>(t) * 5 + i) % mix.size()];
            const Outcome outcome = run(call.problem, call.refused_attempt);
            if (!same_outcome(outcome, call.outcome)) {
                mismatch(call, "status " + std::to_string(outcome.status) + " message '" +
                                   outcome.message + "'");
                continue;
            }
            // The text stays put while other threads store theirs, until this thread's next call.
            const char* const text = veltrane_last_error_message();
            std::this_thread::yield();
            if (text != veltrane_last_error_message() || call.outcome.message != text) {
                mismatch(call, std::string("message changed to '") + text + "'");
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(work, t);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int total = 0;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reports[t].calls, calls);
        EXPECT_EQ(reports[t].mismatches, 0) << "thread " << t << ": " << reports[t].first_mismatch;
        total += reports[t].calls;
    }
    std::printf("[ figures  ] %d threads x %d calls = %d calls over a mix of %zu\n", kThreads,
                calls, total, mixes[0].size());
}

// Threads that fail once and end while their message block is still held. The blocks must go
// with the threads: the count below, and the leak checkers at exit, see none of them.
TEST(ThreadStress, ShortLivedFailingThreadsLeaveNoBlock) {
    constexpr int kShortLived = 1000;
    constexpr int kAtOnce = 16;
    const std::int64_t base = live_blocks();
    std::atomic<int> wrong{0};
    for (int started = 0; started < kShortLived; started += kAtOnce) {
        std::vector<std::thread> batch;
        for (int t = started; t < started + kAtOnce && t < kShortLived; ++t) {
            batch.emplace_back([t, &wrong] {
                watch_thread_for_life();
                // A thread that never planned reads an empty message.
                const char* const before = veltrane_last_error_message();
                if (before == nullptr || before[0] != '\0') {
                    wrong.fetch_add(1);
                }
                const int segment = t % 7;
                const Outcome failed = run(coinciding_waypoints_at(segment));
                const std::string expected =
                    "输入非法：相邻路点段 " + std::to_string(segment) + " 的欧氏距离必须为有限正数";
                if (failed.status != 1 || failed.message != expected) {
                    wrong.fetch_add(1);
                }
            });
        }
        for (std::thread& thread : batch) {
            thread.join();
        }
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(live_blocks(), base);
}

}  // namespace
}  // namespace veltrane::testing
