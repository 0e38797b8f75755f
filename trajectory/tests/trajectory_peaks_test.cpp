// The peaks of one segment's cubic, as the segment kernel forms them without branches under its
// two rules: the exact rule (the limit check, the stretch search, the retime) must give the bits of
// the plain definition (the larger end velocity, the turning point's velocity when it lies inside,
// std::fmax throughout) for every finite row; the planner's rule differs from it only by passing
// over the turning point of a cubic coefficient at most the floor. That the lanes give one
// joint's bits the lane-path tests and trajectory_lanes_tests check.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"

namespace {

using L = veltrane::math::lanes::Scalar;
using veltrane::segment::kCubicCoefficientFloor;
using veltrane::segment::kExactRule;
using veltrane::segment::kScaleRule;
using veltrane::segment::PeakRule;
using veltrane::segment::Row;

template <class T>
struct PeaksOf {
    T velocity;
    T acceleration;
    T jerk;
};

struct Cubic {
    double a, b, c, h;
};

// The definition, branch by branch.
PeaksOf<double> plain_peaks(const Cubic& row, double floor = 0.0) {
    const double a3 = row.a * 3.0;
    const double b2 = row.b * 2.0;
    const double a6 = row.a * 6.0;
    double velocity =
        std::fmax(std::fabs(row.c), std::fabs((((a3 * row.h) * row.h) + (b2 * row.h)) + row.c));
    if (std::fabs(row.a) > floor) {
        const double t_star = (-row.b) / a3;
        if (t_star > 0.0 && t_star < row.h) {
            velocity =
                std::fmax(velocity, std::fabs((((a3 * t_star) * t_star) + (b2 * t_star)) + row.c));
        }
    }
    return {velocity, std::fmax(std::fabs(b2), std::fabs((a6 * row.h) + b2)), std::fabs(a6)};
}

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

void expect_same(const PeaksOf<double>& got, const PeaksOf<double>& want, const char* what) {
    EXPECT_EQ(bits(got.velocity), bits(want.velocity)) << what;
    EXPECT_EQ(bits(got.acceleration), bits(want.acceleration)) << what;
    EXPECT_EQ(bits(got.jerk), bits(want.jerk)) << what;
}

TEST(SegmentPeaks, BothRulesGiveTheDefinitionsBits) {
    const double big = std::numeric_limits<double>::max();
    const std::vector<Cubic> rows = {
        {5e-13, -1e-12, 1.0, 3.0},        // a turn inside, below the planner's floor
        {-2.0, 3.0, 0.0, 1.0},            // turns at the end exactly
        {1.0, -1.5, 0.25, 1.0},           // turns inside
        {1.0, -4.5, 0.25, 1.0},           // turns after the end
        {1.0, 1.5, -0.25, 1.0},           // turns before the start
        {0.0, 0.7, -0.3, 0.5},            // no cubic term: no turning point
        {0.0, 0.0, 0.0, 2.0},             // at rest
        {-0.0, -0.0, -0.0, 1e-3},         // signed zeros
        {1e-300, -1e-300, 1e-300, 0.75},  // tiny, yet a cubic
        {big, -big, 1.0, 1e-3},           // 3a and 2b overflow
        {big / 2.0, big / 4.0, big, 1e300},
        {-5e-17, 1e-16, 3.0, 4.0},
    };
    for (const Cubic& row : rows) {
        const auto peaks = [&row](auto rule) {
            const auto got = veltrane::segment::peaks_of<L, decltype(rule)::value>(
                Row<L>{row.a, row.b, row.c}, row.h);
            return PeaksOf<double>{got.velocity, got.acceleration, got.jerk};
        };
        expect_same(peaks(std::integral_constant<PeakRule, kExactRule>{}), plain_peaks(row),
                    "exact");
        // The planner's rule is the same but for the floor; a NaN there is in its mask instead.
        const auto scale =
            veltrane::segment::peaks_of<L, kScaleRule>(Row<L>{row.a, row.b, row.c}, row.h);
        const PeaksOf<double> want = plain_peaks(row, kCubicCoefficientFloor);
        if (!scale.broke_down) {
            expect_same(peaks(std::integral_constant<PeakRule, kScaleRule>{}), want, "scale");
        }
    }
}

}  // namespace
