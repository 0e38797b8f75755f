// The retime's searches measure a path at rest without extra waypoints through the planner's pack
// passes instead of one segment at a time: each segment's need must be the exact peaks' need of
// the motion at the same knots, bit for bit, for joint counts that leave a pack part empty, fill
// several packs and take more than one pass, over uneven durations (and the same path measured
// again over other durations, so that nothing of the first measure is left over).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "limits.hpp"
#include "timed_path.hpp"
#include "trajectory_fixtures.hpp"

namespace {

namespace trajectory = veltrane::trajectory;

// Knots from 0 with durations drawn between 0.02 and 0.5, and the durations as their differences
// (which is what a motion at those knots is fitted over).
std::vector<double> uneven_knots(std::mt19937_64& generator, int32_t count) {
    std::uniform_real_distribution<double> spread(0.02, 0.5);
    std::vector<double> knots{0.0};
    for (int32_t i = 1; i < count; ++i) {
        knots.push_back(knots.back() + spread(generator));
    }
    return knots;
}

TEST(TimedPath, PassMeasuredNeedsAreTheExactPeaksNeeds) {
    std::mt19937_64 generator(2028);
    for (const int32_t dof : {1, 3, 7, 8, 9, 17, 40}) {
        for (const int32_t count : {4, 5, 37, 300}) {
            SCOPED_TRACE(::testing::Message() << dof << " joints, " << count << " waypoints");
            trajectory_fixtures::Path path =
                trajectory_fixtures::smooth_random_path(generator(), count, dof);
            for (int32_t j = 0; j < dof; ++j) {
                const auto k = static_cast<std::size_t>(j);
                path.velocity[k] = 0.5 + (0.25 * j);
                path.acceleration[k] = 9.0 - (0.2 * j);
                path.jerk[k] = 20.0 + (3.0 * j);
            }
            const trajectory::Limits limits{path.velocity, path.acceleration, path.jerk};
            auto timed = trajectory::TimedPath::create(
                path.waypoints, static_cast<std::size_t>(dof), limits, trajectory::Extras{});
            ASSERT_TRUE(timed);
            for (int round = 0; round < 2; ++round) {
                const std::vector<double> knots = uneven_knots(generator, count);
                std::vector<double> h(knots.size() - 1);
                for (std::size_t i = 0; i < h.size(); ++i) {
                    h[i] = knots[i + 1] - knots[i];
                }
                std::vector<double> need(h.size());
                ASSERT_TRUE(timed.value().evaluate(h, need));
                auto motion =
                    trajectory::Motion::fit(path.waypoints, static_cast<std::size_t>(dof), knots);
                ASSERT_TRUE(motion);
                std::vector<trajectory::SegmentNeed> exact(h.size());
                trajectory::segment_needs(motion.value(), limits, exact);
                for (std::size_t i = 0; i < h.size(); ++i) {
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(need[i]),
                              std::bit_cast<std::uint64_t>(exact[i].need))
                        << "round " << round << ", segment " << i << ": " << need[i] << " against "
                        << exact[i].need;
                }
            }
        }
    }
}

}  // namespace
