// The iteration driver against its own building blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "icsp/icsp_plan.hpp"
#include "reference/scalar_steps.hpp"
#include "reference/segment_scales.hpp"
#include "spline/cubic_spline.hpp"

namespace {

using veltrane::core::HeapArray;
using veltrane::icsp::icsp_plan;
using veltrane::icsp::IcspIterate;
using veltrane::icsp::PlanInputs;
using veltrane::icsp::PlanOptions;

// Equality on the bit pattern is stricter than on the value: 0.0 and -0.0 compare as different,
// and the slightest rounding difference fails the test.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

struct Problem {
    std::vector<double> waypoints;
    std::size_t waypoint_count;
    std::size_t dof;
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;

    PlanInputs inputs() const {
        return {waypoints, waypoint_count, dof, velocity, acceleration, jerk};
    }
};

// Six waypoints of two joints, stored waypoint by waypoint: joint j of waypoint i is element i * 2
// + j, so waypoint 1 is (0.4, -0.3) and lies 0.5 from the origin.
Problem two_joint_problem() {
    return {{0.0, 0.0, 0.4, -0.3, 1.1, 0.2, 1.5, 1.0, 2.4, 0.9, 3.0, 0.0},
            6,
            2,
            {1.0, 1.5},
            {2.0, 3.0},
            {10.0, 12.0}};
}

TEST(IcspPlan, FirstIterationIsTheMeasureOfTheInitialDurations) {
    const Problem problem = two_joint_problem();
    // A cap of 0 still allows one pass, because the cap is compared after a pass has run. The kept
    // iterate must therefore be the measure of the unstretched durations.
    const PlanOptions options{1e-3, 0, false, 0.0};
    auto planned = icsp_plan(problem.inputs(), options);
    ASSERT_TRUE(planned);
    const IcspIterate& kept = planned.value();
    EXPECT_EQ(kept.iterations, 1u);

    auto durations = veltrane::reference::initial_durations(problem.waypoints, 6, 2);
    ASSERT_TRUE(durations);
    auto axis = veltrane::reference::build_time_axis(durations.value().span());
    ASSERT_TRUE(axis);
    auto positions = veltrane::reference::JointPositions::gather(problem.waypoints, 6, 2);
    ASSERT_TRUE(positions);
    std::vector<veltrane::spline::CubicSpline> splines;
    for (std::size_t j = 0; j < 2; ++j) {
        auto fitted =
            veltrane::spline::fit_clamped_spline(axis.value().span(), positions.value().joint(j));
        ASSERT_TRUE(fitted);
        splines.push_back(std::move(fitted.value()));
    }
    // The splines were pushed in joint order, which is what pairs each one with its own velocity,
    // acceleration and jerk limit.
    auto scales = veltrane::reference::evaluate_segment_scales(splines, problem.velocity,
                                                               problem.acceleration, problem.jerk);
    ASSERT_TRUE(scales);

    // Floating-point addition depends on order, so the sum starts at 0.0 and runs in segment
    // order; another order could change the last bits and fail the comparison below.
    double metric = 0.0;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(bits(kept.segment_durations[i]), bits(durations.value()[i]));
        EXPECT_EQ(bits(kept.segment_scales[i]), bits(scales.value()[i]));
        metric = metric + std::fabs(scales.value()[i] - 1.0);
    }
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bits(kept.time_knots[i]), bits(axis.value()[i]));
    }
    EXPECT_EQ(bits(kept.convergence_metric), bits(metric));
}

// Raising the cap can only keep the same iterate or find a strictly better one, and a better one
// is always the newly allowed last iteration.
TEST(IcspPlan, KeepsTheIterationWithTheSmallestMetric) {
    const Problem problem = two_joint_problem();
    // Any finite metric beats infinity, so cap 0 takes the improvement branch and sets the
    // baseline for the later caps.
    double previous_metric = INFINITY;
    std::uint64_t previous_iterations = 0;
    int improvements = 0;
    for (std::uint64_t cap = 0; cap < 40; ++cap) {
        // A sum of distances from 1.0 is either exactly zero or far above 1e-300, so this
        // threshold ends a run early only on a perfect metric. Otherwise the cap decides how many
        // passes run.
        auto planned = icsp_plan(problem.inputs(), PlanOptions{1e-300, cap, false, 0.0});
        ASSERT_TRUE(planned) << cap;
        const IcspIterate& kept = planned.value();
        if (kept.convergence_metric < previous_metric) {
            EXPECT_EQ(kept.iterations, cap + 1) << cap;
            ++improvements;
        } else {
            EXPECT_EQ(bits(kept.convergence_metric), bits(previous_metric)) << cap;
            EXPECT_EQ(kept.iterations, previous_iterations) << cap;
        }
        previous_metric = kept.convergence_metric;
        previous_iterations = kept.iterations;
    }
    // Cap 0 already counts as one improvement over infinity, so more than one proves that some
    // later pass beat the first.
    EXPECT_GT(improvements, 1);
}

}  // namespace
