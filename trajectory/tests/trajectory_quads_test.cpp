// The checks and stretches four joints at a time (AVX2) against the same without them: the quads
// only decide what the pairs would, so every report, factor and failure must be the same, bit for
// bit. Over paths of several joint counts (the quads' last group overlapping the one before),
// extreme scales, coefficients that overflow and ties that make the first joint lead.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "limits.hpp"
#include "segment/lane_choice.hpp"
#include "trajectory_fixtures.hpp"

namespace {

using trajectory_fixtures::Path;
using trajectory_fixtures::smooth_random_path;
using veltrane::segment::LanePath;
using veltrane::trajectory::feasible_stretch;
using veltrane::trajectory::fit_and_measure;
using veltrane::trajectory::LimitReport;
using veltrane::trajectory::Limits;
using veltrane::trajectory::Motion;

// One path with a time for each of its waypoints. The name goes into the trace, so a failure tells
// which path it came from.
struct Case {
    std::string name;
    Path path;
    std::vector<double> knots;
};

// Builds the paths for each joint count. Taken four at a time, 4 and 8 joints fill their groups,
// while a last group moved back to fit shares three joints with the one before at 5 and 9 joints,
// and one joint at 7.
std::vector<Case> cases() {
    std::vector<Case> all;
    for (const int32_t dof : {4, 5, 7, 8, 9}) {
        // {seed, waypoints, position scale, spacing, limit scale}
        const struct {
            std::uint64_t seed;
            int32_t count;
            double scale, spacing, limit_scale;
        } shapes[] = {
            {1, 60, 1.0, 0.2, 1.0},      {2, 2, 1.0, 0.5, 1.0},    {3, 40, 1.0, 0.05, 1.0},
            {4, 9, 1e-300, 1e-3, 1.0},   {5, 9, 1e300, 1e-6, 1.0}, {6, 9, 1.0, 0.2, 1e-310},
            {7, 12, 1e150, 1e-150, 1.0}, {8, 90, 3.0, 0.05, 1e3},
        };
        // The rows reach the ends of the double range. Seed 2 has a single segment. Positions near
        // 1e300 over steps near 1e-6 put accelerations near 1e312, beyond the largest double, and
        // 1e-310 is below the smallest normal one.
        for (const auto& shape : shapes) {
            Case c{"dof " + std::to_string(dof) + ", seed " + std::to_string(shape.seed),
                   smooth_random_path(shape.seed, shape.count, dof),
                   {}};
            for (double& w : c.path.waypoints) {
                w *= shape.scale;
            }
            for (auto* limits : {&c.path.velocity, &c.path.acceleration, &c.path.jerk}) {
                for (double& limit : *limits) {
                    limit *= shape.limit_scale;
                }
            }
            // Uneven but strictly increasing times. The sine term changes by less than 0.29
            // between neighbours, so each gap stays between 0.71 and 1.29 times the spacing; at
            // 0.2 that is about 0.14 to 0.26.
            for (int32_t i = 0; i < shape.count; ++i) {
                c.knots.push_back(shape.spacing *
                                  (i + (0.3 * std::sin(static_cast<double>(i + shape.seed)))));
            }
            all.push_back(c);
        }
        // Every joint the same: ties, which the first joint wins.
        Case twins{"dof " + std::to_string(dof) + ", twins", smooth_random_path(9, 30, dof), {}};
        for (std::size_t k = 0; k < twins.path.waypoints.size(); ++k) {
            // Copies the waypoint's first joint over the others. With 5 joints, k = 13 reads index
            // 13 - 3 = 10. The first joint is copied onto itself, so working in place is harmless.
            twins.path.waypoints[k] = twins.path.waypoints[k - (k % static_cast<std::size_t>(dof))];
        }
        for (int32_t i = 0; i < 30; ++i) {
            twins.knots.push_back(0.1 * i);
        }
        all.push_back(twins);
    }
    return all;
}

std::uint64_t bits(double x) {
    return std::bit_cast<std::uint64_t>(x);
}

// What one check or stretch gave, to compare as a whole.
std::string outcome(const veltrane::core::Expected<LimitReport>& report) {
    // Failures are compared by their text, so both ways must fail for the same reason.
    if (!report) {
        return "failed: " + std::string(report.error().message().text());
    }
    const LimitReport& r = report.value();
    // The doubles go in as bit patterns, because std::to_string of a double prints six decimals
    // and would hide a difference in the last bits.
    return std::to_string(bits(r.worst_ratio)) + " " + std::to_string(r.worst_joint) + " " +
           std::to_string(r.worst_segment) + " " +
           std::to_string(static_cast<int>(r.worst_quantity)) + " " +
           std::to_string(bits(r.largest_need)) + " " + std::to_string(r.within_limits);
}

std::string outcome(const veltrane::core::Expected<double>& factor) {
    return factor ? std::to_string(bits(factor.value()))
                  : "failed: " + std::string(factor.error().message().text());
}

class PeakQuads : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!veltrane::segment::processor_runs(LanePath::Avx2)) {
            GTEST_SKIP() << "this processor has no AVX2";
        }
    }
    // The test ends with the SSE2 path forced. Teardown also runs after a failed assertion has
    // left the body early, so the forced choice is dropped either way.
    void TearDown() override { veltrane::segment::forget_lane_path(); }
};

TEST_F(PeakQuads, ChecksAndStretchesAreThoseWithoutThem) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Path& p = c.path;
        const Limits limits{p.velocity, p.acceleration, p.jerk};
        const auto dof = static_cast<std::size_t>(p.dof);
        std::string with[3];
        std::string without[3];
        for (const bool quads : {true, false}) {
            // The path is forced before anything is fitted, so the fit, the check and the
            // stretches of one pass all run under the same choice.
            ASSERT_TRUE(
                veltrane::segment::force_lane_path(quads ? LanePath::Avx2 : LanePath::Sse2));
            std::string* into = quads ? with : without;
            auto work = veltrane::spline::SplineSet::create(2, 1);
            ASSERT_TRUE(work);
            into[0] = outcome(fit_and_measure(work.value(), p.waypoints, dof, c.knots, limits));
            // The extreme paths may fail to fit, which leaves both stretch results empty. An
            // outcome is never an empty string, so a fit that failed in just one of the passes
            // still shows as a difference.
            const auto motion = Motion::fit(p.waypoints, dof, c.knots);
            if (motion) {
                into[1] = outcome(feasible_stretch(motion.value(), limits, 0.0));
                into[2] = outcome(feasible_stretch(motion.value(), limits, 0.001));
            }
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(with[k], without[k]) << (k == 0 ? "check" : "stretch");
        }
    }
}

}  // namespace
