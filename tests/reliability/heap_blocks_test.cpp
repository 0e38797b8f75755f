// A planning call sizes everything it works in before its first iteration: the number of heap
// blocks it takes is the same whether it runs one iteration or thousands, for few joints or many,
// short paths or long ones, and every one of them is back when the record is released.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "problems.hpp"

namespace veltrane::testing {
namespace {

Problem long_path(std::int32_t waypoint_count, std::int32_t dof) {
    Problem p;
    p.name = "long_path_" + std::to_string(waypoint_count) + "x" + std::to_string(dof);
    p.waypoint_count = waypoint_count;
    p.dof = dof;
    for (std::int32_t i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (waypoint_count - 1);
        for (std::int32_t j = 0; j < dof; ++j) {
            p.waypoints.push_back((1.0 + 0.1 * j) * std::sin(5.0 * s + 0.4 * j));
        }
    }
    p.velocity.assign(static_cast<std::size_t>(dof), 2.0);
    p.acceleration.assign(static_cast<std::size_t>(dof), 6.0);
    p.jerk.assign(static_cast<std::size_t>(dof), 50.0);
    return p;
}

TEST(HeapBlocks, DoNotDependOnTheIterationsTheJointsOrThePathLength) {
    const Problem problems[] = {short_line(), arm_sweep(), long_path(1000, 7), long_path(60, 17)};
    std::uint64_t first = 0;
    for (const Problem& base : problems) {
        for (const std::int32_t cap : {0, 1, 2, 40, 2000}) {
            Problem problem = base;
            problem.options = IcspOptions{1e-300, cap, 0, 0.0};  // runs all cap + 1 iterations
            SCOPED_TRACE(problem.name + " capped at " + std::to_string(cap));
            const std::int64_t live = live_blocks();
            const Outcome outcome = run(problem);
            ASSERT_EQ(outcome.status, 0) << outcome.message;
            EXPECT_EQ(live_blocks(), live);
            if (first == 0) {
                first = outcome.allocation_attempts;
            }
            EXPECT_EQ(outcome.allocation_attempts, first);
        }
    }
    std::printf("[ figures  ] %llu heap blocks per call, result record included\n",
                static_cast<unsigned long long>(first));
}

}  // namespace
}  // namespace veltrane::testing
