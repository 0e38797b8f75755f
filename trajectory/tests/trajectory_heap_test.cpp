// Every allocation a trajectory call makes is refused in turn, once and for good: the call must
// fail with status 2 and the out-of-memory message, write no out-parameter, leave no block
// behind, and succeed again right afterwards. The library's objects are linked into this program
// with the C heap wrapped (../reliability/counting_heap.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "counting_heap.hpp"
#include "ffi/veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace {

using veltrane::testing::HeapWatch;
using veltrane::testing::live_blocks;
using veltrane::testing::Refusal;

constexpr char out_of_memory[] = "数值计算失败：内存不足";

const std::vector<double> waypoints = {0.0, 0.0, 0.0, 0.4, -0.2, 0.1, 1.0, 0.3,
                                       0.5, 1.2, 0.9, 0.2, 0.7,  1.1, -0.3};
const std::vector<double> knots = {0.0, 0.3, 0.7, 1.0, 1.6};
const std::vector<double> velocity = {0.5, 0.6, 0.7};
const std::vector<double> acceleration = {1.0, 1.5, 2.0};
const std::vector<double> jerk = {5.0, 6.0, 7.0};
const std::vector<double> times = {0.1, 1.5, -1.0, 0.7, 0.2};

// One call on a trajectory made beforehand. It returns its status and says whether it wrote its
// out-parameters; it allocates nothing itself.
struct Call {
    const char* label;
    int32_t (*run)(const VeltraneTrajectory* trajectory, bool* wrote);
    int32_t status;  // with an unlimited heap
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
    return out << c.label;
}

double outputs[64];
VeltraneTrajectory* made = nullptr;

int32_t take_made(int32_t status, bool* wrote) {
    *wrote = made != nullptr;
    veltrane_trajectory_free(made);
    made = nullptr;
    return status;
}

const std::string& moveit_file() {
    static const std::string text = [] {
        std::string built = "joint_limits:\n";
        for (int j = 0; j < 40; ++j) {
            built += "  'j" + std::to_string(j) +
                     "':\n    has_velocity_limits: true\n    max_velocity: 1.25\n"
                     "    min_position: -1.0000000000000000000001\n    max_position: 1\n";
        }
        return built;
    }();
    return text;
}

const std::string& urdf_file() {
    static const std::string text = [] {
        std::string built = "<robot name=\"r\">\n";
        for (int j = 0; j < 40; ++j) {
            built += "  <joint name=\"j" + std::to_string(j) +
                     "\" type=\"revolute\"><limit lower=\"-1\" upper=\"1\" velocity=\"2\" "
                     "effort=\"&amp;&lt;\"/></joint>\n";
        }
        return built + "</robot>\n";
    }();
    return text;
}

int32_t read_limits(const std::string& text, const char* name, bool* wrote) {
    VeltraneJointLimits limits[2];
    limits[1].present = -1;
    int32_t kind = -1;
    const char* names[] = {"j0", name};
    const int32_t status = veltrane_trajectory_read_limits(text.data(), text.size(), "limits",
                                                           names, 2, limits, &kind);
    *wrote = limits[1].present != -1 || kind != -1;
    return status;
}

const Call calls[] = {
    {"create",
     [](const VeltraneTrajectory*, bool* wrote) {
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         const int32_t status =
             veltrane_trajectory_create(waypoints.data(), 5, 3, knots.data(), 5, &made);
         return take_made(status, wrote);
     },
     0},
    {"create_rejected",
     [](const VeltraneTrajectory*, bool* wrote) {
         const double bad[] = {0.0, 0.3, 0.3, 1.0, 1.6};
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         const int32_t status = veltrane_trajectory_create(waypoints.data(), 5, 3, bad, 5, &made);
         return take_made(status, wrote);
     },
     1},
    {"stretch",
     [](const VeltraneTrajectory* t, bool* wrote) {
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         return take_made(veltrane_trajectory_stretch(t, 1.25, &made), wrote);
     },
     0},
    {"feasible_stretch_on_periods",
     [](const VeltraneTrajectory* t, bool* wrote) {
         outputs[0] = -1.0;
         const int32_t status = veltrane_trajectory_feasible_stretch(
             t, velocity.data(), acceleration.data(), jerk.data(), 0.01, outputs);
         *wrote = outputs[0] != -1.0;
         return status;
     },
     0},
    {"check_limits",
     [](const VeltraneTrajectory* t, bool* wrote) {
         outputs[0] = -1.0;
         VeltraneLimitCheck check{-1.0, -1, -1, -1, -1};
         const int32_t status = veltrane_trajectory_check_limits(
             t, velocity.data(), acceleration.data(), jerk.data(), outputs, &check);
         *wrote = outputs[0] != -1.0 || check.worst_joint != -1;
         return status;
     },
     0},
    {"simplify_retime",
     [](const VeltraneTrajectory*, bool* wrote) {
         // A recorded arc with a pause: a polyline pass and rounds of putting rows back.
         static const std::vector<double> recorded = {
             0.0,  0.0,  0.0,  0.0,  0.0,  0.0,  0.05, 0.01, 0.0,  0.2,  0.05,
             0.01, 0.45, 0.12, 0.02, 0.7,  0.22, 0.04, 0.9,  0.35, 0.06, 1.0,
             0.5,  0.08, 1.0,  0.5,  0.08, 0.95, 0.65, 0.1,  0.8,  0.8,  0.1};
         const double tolerance = 2e-3;
         int32_t rows[11] = {-1};
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         const VeltraneRetimeOptions options{0, 6, 0.0, nullptr, 0, 0};
         const int32_t status = veltrane_trajectory_simplify_retime(
             recorded.data(), 11, 3, velocity.data(), acceleration.data(), jerk.data(), &tolerance,
             1, &options, &made, rows, nullptr, nullptr);
         const int32_t taken = take_made(status, wrote);
         *wrote = *wrote || rows[0] != -1;
         return taken;
     },
     0},
    {"retime",
     [](const VeltraneTrajectory*, bool* wrote) {
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         const VeltraneRetimeOptions options{0, 6, 0.0, knots.data(), 5, 0};
         const int32_t status =
             veltrane_trajectory_retime(waypoints.data(), 5, 3, velocity.data(),
                                        acceleration.data(), jerk.data(), &options, &made);
         return take_made(status, wrote);
     },
     0},
    {"retime_rest_to_rest_on_periods",
     [](const VeltraneTrajectory*, bool* wrote) {
         made = reinterpret_cast<VeltraneTrajectory*>(outputs);
         const VeltraneRetimeOptions options{1, 6, 0.01, knots.data(), 5, 0};
         const int32_t status =
             veltrane_trajectory_retime(waypoints.data(), 5, 3, velocity.data(),
                                        acceleration.data(), jerk.data(), &options, &made);
         return take_made(status, wrote);
     },
     0},
    // A limits file of each shape, long enough that the reader's arrays grow, and one refused.
    {"read_limits_moveit",
     [](const VeltraneTrajectory*, bool* wrote) {
         return read_limits(moveit_file(), "j39", wrote);
     },
     0},
    {"read_limits_urdf",
     [](const VeltraneTrajectory*, bool* wrote) { return read_limits(urdf_file(), "j39", wrote); },
     0},
    {"read_limits_missing_joint",
     [](const VeltraneTrajectory*, bool* wrote) {
         return read_limits(moveit_file(), "wrist", wrote);
     },
     VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED},
};

// Sampling writes straight into the caller's arrays: it takes no heap block at all.
const Call samplers[] = {
    {"sample",
     [](const VeltraneTrajectory* t, bool* wrote) {
         outputs[0] = -1.0;
         const int32_t status =
             veltrane_trajectory_sample(t, 0.5, outputs, nullptr, nullptr, nullptr);
         *wrote = outputs[0] != -1.0;
         return status;
     },
     0},
    {"sample_many",
     [](const VeltraneTrajectory* t, bool* wrote) {
         outputs[0] = -1.0;
         const int32_t status = veltrane_trajectory_sample_many(t, times.data(), 5, outputs,
                                                                nullptr, nullptr, nullptr);
         *wrote = outputs[0] != -1.0;
         return status;
     },
     0},
    {"sample_grid",
     [](const VeltraneTrajectory* t, bool* wrote) {
         outputs[0] = -1.0;
         const int32_t status = veltrane_trajectory_sample_grid(t, 0.1, 17, nullptr, outputs,
                                                                nullptr, nullptr, nullptr);
         *wrote = outputs[0] != -1.0;
         return status;
     },
     0},
};

struct Outcome {
    int32_t status;
    bool wrote;
    std::uint64_t attempts;
};

Outcome watched_call(const Call& call, const VeltraneTrajectory* t, std::uint64_t refused = 0,
                     Refusal refusal = Refusal::Once) {
    Outcome outcome{};
    {
        const HeapWatch watch(refused, refusal);
        outcome.status = call.run(t, &outcome.wrote);
        outcome.attempts = watch.attempts();
    }
    return outcome;
}

// A successful call leaves the static empty message, so the thread holds no message block. It
// runs watched, so that releasing a block taken by a watched call is counted.
void settle_message(const VeltraneTrajectory* trajectory) {
    const HeapWatch watch;
    ASSERT_EQ(veltrane_trajectory_time_knots(trajectory, outputs), 0);
    ASSERT_STREQ(veltrane_trajectory_last_error_message(), "");
}

class TrajectoryHeapExhaustion : public ::testing::TestWithParam<Call> {};

TEST_P(TrajectoryHeapExhaustion, EveryRefusedAllocationFailsCleanly) {
    const Call& call = GetParam();
    VeltraneTrajectory* trajectory = nullptr;
    ASSERT_EQ(veltrane_trajectory_create(waypoints.data(), 5, 3, knots.data(), 5, &trajectory), 0);
    settle_message(trajectory);
    const std::int64_t base = live_blocks();

    const Outcome reference = watched_call(call, trajectory);
    ASSERT_EQ(reference.status, call.status) << veltrane_trajectory_last_error_message();
    ASSERT_EQ(reference.wrote, reference.status == 0);
    const std::uint64_t total = reference.attempts;
    ASSERT_GT(total, 0u);
    settle_message(trajectory);
    ASSERT_EQ(live_blocks(), base);

    for (const Refusal refusal : {Refusal::Once, Refusal::FromThereOn}) {
        for (std::uint64_t k = 1; k <= total; ++k) {
            SCOPED_TRACE((refusal == Refusal::Once ? "once at allocation " : "from allocation ") +
                         std::to_string(k) + " of " + std::to_string(total));
            const Outcome failed = watched_call(call, trajectory, k, refusal);
            EXPECT_EQ(failed.status, 2);
            EXPECT_STREQ(veltrane_trajectory_last_error_message(), out_of_memory);
            EXPECT_FALSE(failed.wrote);
            // A failing call's last allocation is its message; refusing it leaves the static
            // out-of-memory text. Only a message whose own allocation went through remains.
            const bool refused_message = reference.status != 0 && k == total;
            const bool message_owned = refusal == Refusal::Once && !refused_message;
            EXPECT_EQ(live_blocks(), base + (message_owned ? 1 : 0));

            const Outcome again = watched_call(call, trajectory);
            EXPECT_EQ(again.status, reference.status);
            EXPECT_EQ(again.attempts, total);
            settle_message(trajectory);
            EXPECT_EQ(live_blocks(), base);
            // A successful call releases the message again, for the tests that follow.
            double bound = 0.0;
            ASSERT_EQ(veltrane_trajectory_lower_bound(waypoints.data(), 5, 3, velocity.data(),
                                                      acceleration.data(), jerk.data(), &bound),
                      0);
            if (HasFailure()) {
                veltrane_trajectory_free(trajectory);
                return;
            }
        }
    }
    veltrane_trajectory_free(trajectory);
    std::printf("[ figures  ] %s: %llu allocations per call\n", call.label,
                static_cast<unsigned long long>(total));
}

INSTANTIATE_TEST_SUITE_P(Calls, TrajectoryHeapExhaustion, ::testing::ValuesIn(calls),
                         [](const auto& info) { return std::string(info.param.label); });

// With every allocation refused, sampling still succeeds and asks the heap for nothing.
TEST(TrajectorySampling, TakesNoHeapBlock) {
    VeltraneTrajectory* trajectory = nullptr;
    ASSERT_EQ(veltrane_trajectory_create(waypoints.data(), 5, 3, knots.data(), 5, &trajectory), 0);
    settle_message(trajectory);
    const std::int64_t base = live_blocks();
    for (const Call& call : samplers) {
        SCOPED_TRACE(call.label);
        const Outcome outcome = watched_call(call, trajectory, 1, Refusal::FromThereOn);
        EXPECT_EQ(outcome.status, call.status) << veltrane_trajectory_last_error_message();
        EXPECT_TRUE(outcome.wrote);
        EXPECT_EQ(outcome.attempts, 0u);
        EXPECT_EQ(live_blocks(), base);
    }
    veltrane_trajectory_free(trajectory);
}

// A long call stopped by its progress function at any report leaves no block behind.
TEST(TrajectoryProgress, AStoppedCallLeavesNoBlockBehind) {
    struct Stopper {
        int32_t reports = 0;
        int32_t stop_at = 0;
    };
    const auto stop = [](const VeltraneProgress* progress, void* user_data) {
        auto* stopper = static_cast<Stopper*>(user_data);
        const bool simplify_round = progress->stage == VELTRANE_PROGRESS_SIMPLIFY;
        return int32_t{++stopper->reports > stopper->stop_at || simplify_round};
    };
    const double tolerance = 1e-3;
    for (const bool simplify : {false, true}) {
        for (const int32_t stop_at : {0, 3, 200}) {
            SCOPED_TRACE(std::to_string(stop_at) + (simplify ? " simplify" : " retime"));
            Stopper stopper{0, stop_at};
            VeltraneTimingOptions options{};
            options.size = sizeof(options);
            options.rest_to_rest = 1;
            options.tolerance = simplify ? &tolerance : nullptr;
            options.tolerance_count = simplify ? 1 : 0;
            options.progress = stop;
            options.progress_user_data = &stopper;
            const auto call = [&] {
                stopper.reports = 0;
                VeltraneTrajectory* out = nullptr;
                const int32_t status =
                    simplify ? veltrane_trajectory_simplify_retime_ex(
                                   waypoints.data(), 5, 3, velocity.data(), acceleration.data(),
                                   jerk.data(), &options, &out, nullptr, nullptr, nullptr)
                             : veltrane_trajectory_retime_ex(waypoints.data(), 5, 3,
                                                             velocity.data(), acceleration.data(),
                                                             jerk.data(), &options, &out);
                EXPECT_EQ(status, VELTRANE_TRAJECTORY_STATUS_STOPPED);
                EXPECT_EQ(out, nullptr);
                EXPECT_STREQ(veltrane_trajectory_last_error_message(), "已停止：进度回调要求停止");
            };
            // The first call leaves the thread's message, a block of its own, that the next
            // call replaces with one of the same text: any other block would be a leak.
            const HeapWatch watch;
            call();
            const std::int64_t base = live_blocks();
            const std::uint64_t before = watch.attempts();
            call();
            EXPECT_GT(watch.attempts(), before + 1) << "the call made its work before it stopped";
            EXPECT_EQ(live_blocks(), base);
            // A successful call releases the message again, for the tests that follow.
            double bound = 0.0;
            ASSERT_EQ(veltrane_trajectory_lower_bound(waypoints.data(), 5, 3, velocity.data(),
                                                      acceleration.data(), jerk.data(), &bound),
                      0);
        }
    }
}

}  // namespace

// A batch measures every planned path on this library's heap, in work the first path makes and
// the next ones reuse. A planner that hands out one fixed record stands in for the planning
// library, which this program does not link: a refused allocation must fail only that path, in
// its row, with the out-of-memory message, and leave no block behind; the next path makes the
// work again.
namespace batch {

double record_knots[] = {0.0, 0.3, 0.7, 1.0, 1.6};
double record_durations[] = {0.3, 0.4, 0.3, 0.6};
double record_scales[] = {0.9, 1.0, 0.8, 0.7};
IcspResult record{record_knots, 5, record_durations, 4, record_scales, 4, 7, 0.25};

int32_t plan(const double*, int32_t, int32_t, const double*, const double*, const double*,
             const IcspOptions*, IcspResult** result) {
    *result = &record;
    return 0;
}
void release(IcspResult*) {}
const char* no_message() {
    return "";
}

TEST(TrajectoryHeapExhaustion, ABatchRecordsARefusedAllocationInThePathsRow) {
    const VeltranePlanner planner{plan, release, no_message};
    const std::vector<double> two_paths = [] {
        std::vector<double> both = waypoints;
        both.insert(both.end(), waypoints.begin(), waypoints.end());
        return both;
    }();
    const int64_t offsets[] = {0, 5, 10};
    const VeltraneBatchPaths paths{two_paths.data(),
                                   offsets,
                                   2,
                                   3,
                                   velocity.data(),
                                   acceleration.data(),
                                   jerk.data(),
                                   0,
                                   VELTRANE_BATCH_CHECK_LIMITS};
    int32_t statuses[2];
    VeltraneLimitCheck checks[2];
    char messages[2 * 64];
    VeltraneBatchResults results{};
    results.statuses = statuses;
    results.checks = checks;
    results.messages = messages;
    results.message_stride = 64;
    const auto run = [&](std::uint64_t refused) {
        const HeapWatch watch(refused);
        EXPECT_EQ(veltrane_trajectory_plan_batch(&planner, &paths, nullptr, &results), 0);
        return watch.attempts();
    };
    const std::int64_t base = live_blocks();
    const std::uint64_t total = run(0);
    ASSERT_GT(total, 0u);
    ASSERT_EQ(statuses[0], 0);
    ASSERT_EQ(statuses[1], 0);
    const VeltraneLimitCheck measured = checks[0];
    ASSERT_EQ(live_blocks(), base);
    for (std::uint64_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
        run(k);
        // The second path of equal size reuses the first one's work: every allocation is the
        // first path's.
        const std::size_t failed = 0;
        EXPECT_EQ(statuses[failed], 2);
        EXPECT_STREQ(messages + (failed * 64), out_of_memory);
        EXPECT_EQ(checks[failed].within_limits, 0);
        EXPECT_EQ(statuses[1 - failed], 0);
        EXPECT_EQ(checks[1 - failed].worst_ratio, measured.worst_ratio);
        EXPECT_STREQ(veltrane_trajectory_last_error_message(), "");
        EXPECT_EQ(live_blocks(), base);
    }
    // Stopped after the first path, whose check made the work block: released all the same.
    VeltraneTimingOptions options{};
    options.size = sizeof(options);
    options.progress = [](const VeltraneProgress*, void*) -> int32_t { return 1; };
    EXPECT_EQ(veltrane_trajectory_plan_batch_ex(&planner, &paths, nullptr, &options, &results),
              VELTRANE_TRAJECTORY_STATUS_STOPPED);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], VELTRANE_TRAJECTORY_STATUS_STOPPED);
    EXPECT_EQ(live_blocks(), base);
}

}  // namespace batch
