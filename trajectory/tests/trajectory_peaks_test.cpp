// The peaks of one segment's cubic, as the limit check and the stretch search form them: without
// branches, for one joint and for two side by side in vector lanes. Both must give the bits of the
// plain definition (the larger end velocity, the turning point's velocity when it lies inside,
// std::fmax throughout) for every finite row, and the two lanes the bits of one joint alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "motion.hpp"

namespace {

using veltrane::trajectory::PeakPair;
using veltrane::trajectory::peaks_of;
using veltrane::trajectory::PeaksOf;

struct Cubic {
    double a, b, c, h;
};

// The definition, branch by branch.
PeaksOf<double> plain_peaks(const Cubic& row) {
    const double a3 = row.a * 3.0;
    const double b2 = row.b * 2.0;
    const double a6 = row.a * 6.0;
    double velocity =
        std::fmax(std::fabs(row.c), std::fabs((((a3 * row.h) * row.h) + (b2 * row.h)) + row.c));
    if (row.a != 0.0) {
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

TEST(SegmentPeaks, WithoutBranchesAndInLanesGiveTheDefinitionsBits) {
    const double big = std::numeric_limits<double>::max();
    const std::vector<Cubic> rows = {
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
    for (const Cubic& first : rows) {
        expect_same(peaks_of(first.a, first.b, first.c, first.h), plain_peaks(first), "alone");
        for (const Cubic& second : rows) {
            const PeaksOf<PeakPair> pair =
                peaks_of(PeakPair{first.a, second.a}, PeakPair{first.b, second.b},
                         PeakPair{first.c, second.c}, PeakPair{first.h, second.h});
            expect_same({pair.velocity[0], pair.acceleration[0], pair.jerk[0]}, plain_peaks(first),
                        "first lane");
            expect_same({pair.velocity[1], pair.acceleration[1], pair.jerk[1]}, plain_peaks(second),
                        "second lane");
        }
    }
}

}  // namespace
