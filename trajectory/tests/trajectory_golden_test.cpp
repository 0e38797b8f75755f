// Cross-platform golden digests: for each stored case, every double the trajectory library hands
// out (knots, peaks, ratios, the worst peak, both stretch factors, the stretched knots and every
// sample of a grid over the stretched motion) is folded, as its bit pattern, into one 64-bit
// FNV-1a digest, and the digest and the stretch factors are compared with stored values that the
// Linux and the Windows build must both reproduce.
//
// A second digest folds the knots and waypoints of the case's path retimed four ways (plain, from
// the case's knots, rest to rest, and rounded to the case's period). The trajectory library holds
// no vector code, so these bits depend on no processor feature; the Linux and the Windows build
// reproduce them.
//
// The paths use no math library function, so the inputs are the same bits on every platform.
// After an intended change of results, run this program with VELTRANE_TRAJECTORY_GOLDEN_PRINT=1
// on Linux, paste the printed rows below, and check the Windows build against them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace {

using namespace trajectory_fixtures;

struct GoldenCase {
    const char* name;
    std::uint64_t seed;
    int32_t waypoint_count;
    int32_t dof;
    double period;
    std::uint64_t factor;          // bits of the least stretch
    std::uint64_t rounded_factor;  // bits of the stretch rounded to whole periods
    std::uint64_t digest;
    std::uint64_t retime_digest;  // knots and waypoints of the retimed trajectories
};

std::ostream& operator<<(std::ostream& out, const GoldenCase& c) {
    return out << c.name;
}

const GoldenCase golden_cases[] = {
#include "trajectory_golden.inc"
};

// A random walk in every joint from integer draws scaled by a power of two, and knots from the
// walk's largest step: only exact conversions, additions and multiplications.
Path walk(const GoldenCase& c, std::vector<double>& knots) {
    std::mt19937_64 generator(c.seed);
    const auto draw = [&] { return static_cast<double>(generator() >> 11) * 0x1p-53; };
    Path path{{}, c.waypoint_count, c.dof, {}, {}, {}};
    for (int32_t j = 0; j < c.dof; ++j) {
        path.velocity.push_back(1.0 + draw());
        path.acceleration.push_back(3.0 + 4.0 * draw());
        path.jerk.push_back(20.0 + 40.0 * draw());
    }
    std::vector<double> position(static_cast<std::size_t>(c.dof), 0.0);
    knots.assign(1, 0.0);
    for (int32_t i = 0; i < c.waypoint_count; ++i) {
        double largest_step = 0.0;
        for (int32_t j = 0; j < c.dof; ++j) {
            const double step = i == 0 ? 0.0 : draw() - 0.5;
            position[static_cast<std::size_t>(j)] += step;
            path.waypoints.push_back(position[static_cast<std::size_t>(j)]);
            largest_step = std::fmax(largest_step, std::fabs(step));
        }
        if (i > 0) {
            knots.push_back(knots.back() + 0.05 + largest_step);
        }
    }
    return path;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, EveryOutputHasTheStoredBits) {
    const GoldenCase& c = GetParam();
    std::vector<double> knots;
    const Path path = walk(c, knots);
    const Trajectory trajectory = create(path, knots);
    ASSERT_NE(trajectory, nullptr) << veltrane_trajectory_last_error_message();
    Digest digest;
    digest.add(knots_of(trajectory.get()));

    const auto peak_count = static_cast<std::size_t>((c.waypoint_count - 1) * c.dof);
    std::vector<double> v(peak_count), a(peak_count), j(peak_count);
    ASSERT_EQ(veltrane_trajectory_segment_peaks(trajectory.get(), v.data(), a.data(), j.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    digest.add(v);
    digest.add(a);
    digest.add(j);

    const Check check = check_limits(trajectory.get(), path);
    ASSERT_EQ(check.status, VELTRANE_TRAJECTORY_STATUS_OK);
    digest.add(check.joint_ratios);
    digest.add(check.summary.worst_ratio);
    digest.add(static_cast<double>(check.summary.worst_joint * 3 + check.summary.worst_quantity));
    digest.add(static_cast<double>(check.summary.worst_segment));

    double factor = 0.0;
    double rounded = 0.0;
    for (const auto& [period, out] : {std::pair{0.0, &factor}, std::pair{c.period, &rounded}}) {
        ASSERT_EQ(veltrane_trajectory_feasible_stretch(trajectory.get(), path.velocity.data(),
                                                       path.acceleration.data(), path.jerk.data(),
                                                       period, out),
                  VELTRANE_TRAJECTORY_STATUS_OK);
        digest.add(*out);
    }
    const Trajectory stretched = stretch(trajectory.get(), rounded);
    ASSERT_NE(stretched, nullptr);
    digest.add(knots_of(stretched.get()));
    int32_t count = 0;
    ASSERT_EQ(veltrane_trajectory_grid_size(stretched.get(), c.period, &count),
              VELTRANE_TRAJECTORY_STATUS_OK);
    const auto size = static_cast<std::size_t>(count) * static_cast<std::size_t>(c.dof);
    std::vector<double> times(static_cast<std::size_t>(count)), p(size), sv(size), sa(size),
        sj(size);
    ASSERT_EQ(veltrane_trajectory_sample_grid(stretched.get(), c.period, count, times.data(),
                                              p.data(), sv.data(), sa.data(), sj.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (const std::vector<double>* values : {&times, &p, &sv, &sa, &sj}) {
        digest.add(*values);
    }

    Digest retimed;
    for (const VeltraneRetimeOptions& options :
         {VeltraneRetimeOptions{0, 0, 0.0, nullptr, 0, 0},
          VeltraneRetimeOptions{0, 200, 0.0, knots.data(), c.waypoint_count, 0},
          VeltraneRetimeOptions{1, 200, 0.0, nullptr, 0, 0},
          VeltraneRetimeOptions{0, 200, c.period, nullptr, 0, 0}}) {
        const Trajectory retimed_trajectory = retime(path, options);
        ASSERT_NE(retimed_trajectory, nullptr) << veltrane_trajectory_last_error_message();
        retimed.add(knots_of(retimed_trajectory.get()));
        retimed.add(waypoints_of(retimed_trajectory.get()));
    }

    if (std::getenv("VELTRANE_TRAJECTORY_GOLDEN_PRINT") != nullptr) {
        std::printf(
            "{\"%s\", %lluu, %d, %d, %.17g, 0x%016llxull, 0x%016llxull, 0x%016llxull, "
            "0x%016llxull},\n",
            c.name, static_cast<unsigned long long>(c.seed), c.waypoint_count, c.dof, c.period,
            static_cast<unsigned long long>(bits(factor)),
            static_cast<unsigned long long>(bits(rounded)),
            static_cast<unsigned long long>(digest.value),
            static_cast<unsigned long long>(retimed.value));
    }
    EXPECT_EQ(bits(factor), c.factor);
    EXPECT_EQ(bits(rounded), c.rounded_factor);
    EXPECT_EQ(digest.value, c.digest);
    EXPECT_EQ(retimed.value, c.retime_digest);
}

INSTANTIATE_TEST_SUITE_P(Stored, Golden, ::testing::ValuesIn(golden_cases), NameField());

}  // namespace
