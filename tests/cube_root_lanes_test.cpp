// The lane versions of cube_root against cube_root itself, bit for bit, on the inputs that test
// the scalar one (whose correct rounding cube_root_test.cpp establishes): random bit patterns,
// subnormals and binade boundaries, powers of two, perfect cubes and their neighbours, inputs
// near a rounding midpoint and the special values, each placed in every lane, with every length
// of the tail, out of place and in place, and under the host's denormal modes. A version this
// processor cannot run is skipped, and the skip says so.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cube_root_cases.hpp"
#include "icsp/lane_dispatch.hpp"
#include "math/cube_root.hpp"
#include "math/cube_root_lanes.hpp"
#include "math/cube_root_parts.hpp"

namespace {

using veltrane::cube_root_cases::environment_number;
using veltrane::math::cube_root;
using u64 = std::uint64_t;

using Many = void (*)(const double*, double*, std::size_t) noexcept;

struct Path {
    const char* name;
    Many many;
    bool (*supported)();
};

void PrintTo(const Path& path, std::ostream* out) {
    *out << path.name;
}

bool has_sse2() {
    return true;  // part of x86-64
}
// The planner's own answer, so that a path the planner would not choose is not tested either.
bool has_avx2() {
    return veltrane::icsp::lane_path_supported(veltrane::icsp::LanePath::Avx2);
}
bool has_avx512() {
    return veltrane::icsp::lane_path_supported(veltrane::icsp::LanePath::Avx512);
}

const Path kPaths[] = {
    {"sse2", veltrane::math::cube_root_many_sse2, has_sse2},
    {"avx2", veltrane::math::cube_root_many_avx2, has_avx2},
    {"avx512", veltrane::math::cube_root_many_avx512, has_avx512},
};

// Every lane position of every version: a value placed at each offset below this sits in each
// lane once.
constexpr std::size_t kWidestPack = 8;

double from_bits(u64 b) {
    return std::bit_cast<double>(b);
}
u64 to_bits(double v) {
    return std::bit_cast<u64>(v);
}

std::string describe(std::size_t i, double x, double got, double expected) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "[%zu] x = %a (0x%016llx): lanes %a, cube_root %a", i, x,
                  static_cast<unsigned long long>(to_bits(x)), got, expected);
    return buffer;
}

// Whether y holds cube_root(x[i]) in every place, bit for bit; names the first few that do not.
testing::AssertionResult same_bits(std::span<const double> x, std::span<const double> y) {
    int mismatches = 0;
    testing::AssertionResult result = testing::AssertionSuccess();
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double expected = cube_root(x[i]);
        if (to_bits(y[i]) != to_bits(expected)) {
            if (mismatches == 0) {
                result = testing::AssertionFailure();
            }
            if (++mismatches <= 8) {
                result << describe(i, x[i], y[i], expected) << "\n";
            }
        }
    }
    if (mismatches > 8) {
        result << "... " << mismatches << " mismatches of " << x.size() << "\n";
    }
    return result;
}

// The path over the whole of x, into a separate array and in place.
testing::AssertionResult matches_scalar(const Path& path, std::span<const double> x) {
    std::vector<double> y(x.size(), 0.0);
    path.many(x.data(), y.data(), x.size());
    if (auto separate = same_bits(x, y); !separate)
        return separate << "(into a separate array)";
    std::vector<double> in_place(x.begin(), x.end());
    path.many(in_place.data(), in_place.data(), in_place.size());
    if (auto same = same_bits(x, in_place); !same)
        return same << "(in place)";
    return testing::AssertionSuccess();
}

// As matches_scalar, with x shifted behind 0 to kWidestPack − 1 ordinary values, so that every
// value of x is seen in every lane and the array starts unaligned.
testing::AssertionResult matches_scalar_in_every_lane(const Path& path, std::span<const double> x) {
    for (std::size_t offset = 0; offset < kWidestPack; ++offset) {
        std::vector<double> shifted;
        shifted.reserve(offset + x.size());
        for (std::size_t j = 0; j < offset; ++j)
            shifted.push_back(1.5 + static_cast<double>(j));
        shifted.insert(shifted.end(), x.begin(), x.end());
        if (auto result = matches_scalar(path, shifted); !result)
            return result << " behind " << offset << " ordinary values";
    }
    return testing::AssertionSuccess();
}

// x and −x for each x.
std::vector<double> with_both_signs(const std::vector<double>& values) {
    std::vector<double> both;
    both.reserve(2 * values.size());
    for (const double v : values) {
        both.push_back(v);
        both.push_back(-v);
    }
    return both;
}

class CubeRootLanes : public testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        if (!GetParam().supported())
            GTEST_SKIP() << "this processor cannot run the " << GetParam().name
                         << " cube root: that version is not tested here";
    }
};

TEST_P(CubeRootLanes, SpecialValuesInEveryLane) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> specials = {
        0.0,
        -0.0,
        inf,
        -inf,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::signaling_NaN(),
        from_bits(0x7ff0000000000001ULL),
        from_bits(0xfff8000000000123ULL),
        from_bits(0x7fffffffffffffffULL),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        from_bits(0x800fffffffffffffULL),
        std::numeric_limits<double>::min(),
        -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::max(),
    };
    // Each alone among ordinary values, and all of them side by side.
    for (const double s : specials) {
        const double one[] = {s};
        EXPECT_TRUE(matches_scalar_in_every_lane(GetParam(), one));
    }
    EXPECT_TRUE(matches_scalar_in_every_lane(GetParam(), specials));
}

TEST_P(CubeRootLanes, RandomBitPatterns) {
    const u64 seed = environment_number("VNP_CBRT_SEED", 20240611);
    const u64 count = environment_number("VNP_CBRT_COUNT", 2000000);
    std::mt19937_64 generator(seed);
    std::vector<double> x(static_cast<std::size_t>(count));
    for (double& v : x)
        v = from_bits(generator());  // NaNs, infinities and subnormals included
    EXPECT_TRUE(matches_scalar(GetParam(), x)) << "seed " << seed;
}

TEST_P(CubeRootLanes, RandomSignificandsInEveryReducedRange) {
    std::mt19937_64 generator(environment_number("VNP_CBRT_SEED", 20240611) + 1);
    std::vector<double> x;
    for (int i = 0; i < 200000; ++i) {
        const u64 fraction = generator() & 0x000fffffffffffffULL;
        const u64 exponent = generator() % 2046 + 1;
        x.push_back(from_bits(fraction | exponent << 52));
    }
    EXPECT_TRUE(matches_scalar(GetParam(), with_both_signs(x)));
}

TEST_P(CubeRootLanes, PowersOfTwoSubnormalsAndTheirNeighbours) {
    // Every power of two from 2^-1074 to 2^1023 and its neighbours: every exponent, every
    // subnormal binade, the smallest normal and the largest finite value.
    std::vector<double> x;
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        x.push_back(p);
        x.push_back(std::nextafter(p, 0.0));
        x.push_back(std::nextafter(p, std::numeric_limits<double>::infinity()));
    }
    x.push_back(from_bits(0x000ffffffffffffeULL));
    x.push_back(from_bits(0x7fefffffffffffffULL - 1));
    EXPECT_TRUE(matches_scalar_in_every_lane(GetParam(), with_both_signs(x)));
}

TEST_P(CubeRootLanes, PerfectCubesAndTheirNeighbours) {
    std::vector<double> x;
    for (u64 k = 1; k <= (u64{1} << 17); ++k) {
        const double cube = static_cast<double>(k * k * k);  // below 2^52: exact
        x.push_back(cube);
        x.push_back(std::nextafter(cube, 0.0));
        x.push_back(std::nextafter(cube, 2 * cube));
        // Scaled by 2^(3j) the root stays exact, down into the subnormals.
        x.push_back(std::ldexp(cube, -1074 + static_cast<int>(k % 3)));
        x.push_back(std::ldexp(cube, 3 * (static_cast<int>(k % 661) - 330)));
    }
    EXPECT_TRUE(matches_scalar(GetParam(), with_both_signs(x)));
}

TEST_P(CubeRootLanes, InputsNearMidpointsInEveryLane) {
    std::vector<double> x;
    for (const double a : veltrane::cube_root_cases::kNearMidpointReduced) {
        for (int j = -340; j <= 341; j += 3) {
            const double scaled = std::ldexp(a, 3 * j);
            if (scaled >= std::numeric_limits<double>::min() && std::isfinite(scaled))
                x.push_back(scaled);
        }
    }
    ASSERT_GT(x.size(), 24U * 200U);
    EXPECT_TRUE(matches_scalar_in_every_lane(GetParam(), with_both_signs(x)));
}

TEST_P(CubeRootLanes, DenormalModesChangeNothing) {
    // A host may run with subnormal inputs read as zero and subnormal results flushed to zero
    // (MXCSR DAZ and FTZ); the roots must still be those of the default mode.
    std::vector<double> x;
    for (int e = -1074; e <= -1020; ++e) {
        x.push_back(std::ldexp(1.0, e));
        x.push_back(std::ldexp(1.0, e) * 1.75);
    }
    x.push_back(0x1.fffffffffffffp-1023);
    x.push_back(1.0);
    x = with_both_signs(x);
    std::vector<double> expected(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        expected[i] = cube_root(x[i]);

    constexpr unsigned kDenormalsAreZero = 0x0040;
    constexpr unsigned kFlushToZero = 0x8000;
    std::vector<double> y(x.size());
    const unsigned mode = _mm_getcsr();
    _mm_setcsr(mode | kDenormalsAreZero | kFlushToZero);
    GetParam().many(x.data(), y.data(), x.size());
    _mm_setcsr(mode);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_EQ(to_bits(y[i]), to_bits(expected[i])) << describe(i, x[i], y[i], expected[i]);
}

TEST_P(CubeRootLanes, EveryLengthLeavesTheRestAlone) {
    // Lengths 0 to three packs and more, so every length modulo the lane width ends a call; the
    // places behind the last value keep what they held.
    const Path& path = GetParam();
    std::mt19937_64 generator(7);
    std::vector<double> source(4 * kWidestPack + 3);
    for (double& v : source)
        v = std::ldexp(1.0 + static_cast<double>(generator() % 1000) / 7.0,
                       static_cast<int>(generator() % 200) - 100);
    source[5] = -0.0;
    source[11] = std::numeric_limits<double>::quiet_NaN();
    source[17] = 0x1p-1070;
    constexpr double kUntouched = -12345.0;
    for (std::size_t n = 0; n <= source.size(); ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::vector<double> y(source.size() + kWidestPack, kUntouched);
        path.many(source.data(), y.data(), n);
        EXPECT_TRUE(same_bits(std::span(source).first(n), std::span(y).first(n)));
        for (std::size_t i = n; i < y.size(); ++i)
            EXPECT_EQ(y[i], kUntouched) << "place " << i << " was written";

        std::vector<double> in_place(source);
        path.many(in_place.data(), in_place.data(), n);
        EXPECT_TRUE(same_bits(std::span(source).first(n), std::span(in_place).first(n)));
        for (std::size_t i = n; i < source.size(); ++i)
            EXPECT_EQ(to_bits(in_place[i]), to_bits(source[i])) << "place " << i << " was written";
    }
    path.many(nullptr, nullptr, 0);  // nothing to read or write
}

// The lanes divide by the node's centre where the scalar path reads the node's inverse; the two
// are the same operation only while every stored inverse is the correctly rounded 1/n_i.
TEST(CubeRootLaneTable, InversesAreTheRoundedQuotients) {
    const auto& nodes = veltrane::math::cube_root_parts::kNodes;
    for (std::size_t i = 0; i < std::size(nodes); ++i) {
        const double centre = 1.0 + (static_cast<double>(i) + 0.5) / 64.0;  // exact
        EXPECT_EQ(to_bits(nodes[i].inverse), to_bits(1.0 / centre)) << "node " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, CubeRootLanes, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<Path>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
