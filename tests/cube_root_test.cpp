// cube_root against exact arithmetic: a result r is accepted only if |x| lies strictly between the
// cubes of the midpoints that separate r from its neighbouring doubles, decided with integers.
#include "math/cube_root.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cube_root_cases.hpp"

namespace {

using veltrane::cube_root_cases::environment_number;
using veltrane::math::cube_root;
namespace cube_root_cases = veltrane::cube_root_cases;
using u64 = std::uint64_t;

// ---- Exact arithmetic ------------------------------------------------------------------------

// Unsigned integer of 10 limbs of 32 bits (320 bits), least significant limb first. The values
// compared below stay under 2^180.
struct Big {
    static constexpr int kLimbs = 10;
    std::array<std::uint32_t, kLimbs> limb{};
};

Big big_from(u64 v) {
    Big b;
    b.limb[0] = static_cast<std::uint32_t>(v);
    b.limb[1] = static_cast<std::uint32_t>(v >> 32);
    return b;
}

// Number of limbs up to the most significant nonzero one.
int used_limbs(const Big& x) {
    int n = Big::kLimbs;
    while (n > 0 && x.limb[n - 1] == 0)
        --n;
    return n;
}

// Product; `exact` is cleared if it does not fit.
Big multiply(const Big& x, const Big& y, bool& exact) {
    const int nx = used_limbs(x), ny = used_limbs(y);
    if (nx + ny > Big::kLimbs + 1)
        exact = false;
    std::array<u64, 2 * Big::kLimbs + 1> acc{};
    for (int i = 0; i < nx; ++i) {
        u64 carry = 0;
        for (int j = 0; j < ny; ++j) {
            const u64 cur = acc[i + j] + static_cast<u64>(x.limb[i]) * y.limb[j] + carry;
            acc[i + j] = cur & 0xffffffffULL;
            carry = cur >> 32;
        }
        acc[i + ny] = carry;
    }
    Big r;
    for (int i = 0; i < Big::kLimbs; ++i)
        r.limb[i] = static_cast<std::uint32_t>(acc[i]);
    if (acc[Big::kLimbs] != 0)
        exact = false;
    return r;
}

int bit_length(const Big& x) {
    for (int i = Big::kLimbs - 1; i >= 0; --i) {
        if (x.limb[i] != 0)
            return 32 * i + 32 - std::countl_zero(x.limb[i]);
    }
    return 0;
}

// x·2^shift; `exact` is cleared if it does not fit.
Big shift_left(const Big& x, int shift, bool& exact) {
    if (bit_length(x) + shift > 32 * Big::kLimbs)
        exact = false;
    Big r;
    const int words = shift / 32, bits = shift % 32;
    for (int i = Big::kLimbs - 1; i >= words; --i) {
        u64 v = static_cast<u64>(x.limb[i - words]) << bits;
        if (i - words - 1 >= 0 && bits != 0)
            v |= x.limb[i - words - 1] >> (32 - bits);
        r.limb[i] = static_cast<std::uint32_t>(v);
    }
    return r;
}

// x + d for a small d, x + d >= 0, with carry or borrow through the limbs.
Big add_signed(const Big& x, std::int64_t d) {
    Big r = x;
    std::int64_t carry = d;
    for (int i = 0; i < Big::kLimbs && carry != 0; ++i) {
        const std::int64_t v = static_cast<std::int64_t>(r.limb[i]) + carry;
        r.limb[i] = static_cast<std::uint32_t>(v & 0xffffffff);
        carry = (v - static_cast<std::int64_t>(r.limb[i])) / (std::int64_t{1} << 32);
    }
    return r;
}

int compare(const Big& x, const Big& y) {
    for (int i = Big::kLimbs - 1; i >= 0; --i) {
        if (x.limb[i] != y.limb[i])
            return x.limb[i] < y.limb[i] ? -1 : 1;
    }
    return 0;
}

// A non-negative dyadic rational significand·2^exponent.
struct Dyadic {
    u64 significand;
    int exponent;
};

// The exact value of a positive finite double.
Dyadic dyadic_of(double d) {
    const u64 bits = std::bit_cast<u64>(d);
    const u64 fraction = bits & 0x000fffffffffffffULL;
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0)
        return {fraction, -1074};
    return {fraction | (u64{1} << 52), biased - 1075};
}

// The neighbouring grid points of a positive finite double, as exact values. Above the largest
// double the next point of the grid (2^1024) is what rounding compares against; below a power of
// two the spacing halves, except at the smallest normal, below which the subnormals keep it.
Dyadic up_neighbour(double d) {
    const Dyadic v = dyadic_of(d);
    return {v.significand + 1, v.exponent};
}
Dyadic down_neighbour(double d) {
    const Dyadic v = dyadic_of(d);
    if (v.significand == (u64{1} << 52) && v.exponent > -1074) {
        return {2 * v.significand - 1, v.exponent - 1};
    }
    return {v.significand - 1, v.exponent};
}

// (p + q)/2.
Dyadic midpoint(Dyadic p, Dyadic q) {
    const int e = std::min(p.exponent, q.exponent);
    return {(p.significand << (p.exponent - e)) + (q.significand << (q.exponent - e)), e - 1};
}

// Sign of (s·2^e)³ − v; `exact` is cleared if the fixed width was too small.
int compare_cube(const Big& s, int e, Dyadic v, bool& exact) {
    const Big cube = multiply(multiply(s, s, exact), s, exact);
    const int low = std::min(3 * e, v.exponent);
    const Big lhs = shift_left(cube, 3 * e - low, exact);
    const Big rhs = shift_left(big_from(v.significand), v.exponent - low, exact);
    return compare(lhs, rhs);
}

int compare_cube(Dyadic m, Dyadic v, bool& exact) {
    return compare_cube(big_from(m.significand), m.exponent, v, exact);
}

std::string describe(double x, double r) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "x = %a, result = %a", x, r);
    return buffer;
}

// Whether r is the double nearest the real cube root of the finite nonzero x.
testing::AssertionResult correctly_rounded(double x, double r) {
    if (!std::isfinite(r) || r == 0.0 || std::signbit(r) != std::signbit(x)) {
        return testing::AssertionFailure() << describe(x, r) << ": wrong kind or sign";
    }
    const double ax = std::fabs(x), ar = std::fabs(r);
    const Dyadic vx = dyadic_of(ax);
    const Dyadic lower = midpoint(down_neighbour(ar), dyadic_of(ar));
    const Dyadic upper = midpoint(dyadic_of(ar), up_neighbour(ar));
    bool exact = true;
    const int below = compare_cube(lower, vx, exact);
    const int above = compare_cube(upper, vx, exact);
    if (!exact)
        return testing::AssertionFailure() << describe(x, r) << ": checker overflow";
    const bool even = dyadic_of(ar).significand % 2 == 0;
    // On a midpoint the even neighbour wins (never the case for cube roots of doubles).
    const bool ok_low = below < 0 || (below == 0 && even);
    const bool ok_high = above > 0 || (above == 0 && even);
    if (ok_low && ok_high)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << describe(x, r) << ": cube root lies " << (ok_low ? "above" : "below")
           << " the rounding interval of the result";
}

// Whether cbrt(|x|) lies within 2^-shift of a grid spacing from a midpoint between the double
// cube_root(x) and a neighbour: such inputs are the hard ones to round.
bool near_midpoint(double x, int shift) {
    const double r = std::fabs(cube_root(x));
    const Dyadic vx = dyadic_of(std::fabs(x));
    for (const Dyadic m :
         {midpoint(down_neighbour(r), dyadic_of(r)), midpoint(dyadic_of(r), up_neighbour(r))}) {
        // The spacing on either side is 2^(m.exponent + 1): with m = (m.significand·2^shift)
        // ·2^(m.exponent − shift), the window is ±2 in units of 2^(m.exponent − shift).
        bool exact = true;
        const Big scaled = shift_left(big_from(m.significand), shift, exact);
        const Big lo = add_signed(scaled, -2), hi = add_signed(scaled, 2);
        const int e = m.exponent - shift;
        if (compare_cube(lo, e, vx, exact) < 0 && compare_cube(hi, e, vx, exact) > 0 && exact) {
            return true;
        }
    }
    return false;
}

double from_bits(u64 b) {
    return std::bit_cast<double>(b);
}

// Checks x and −x, reporting at most a few failures per test.
void check_both_signs(double x, int& failures) {
    for (const double v : {x, -x}) {
        const double r = cube_root(v);
        const auto result = correctly_rounded(v, r);
        if (!result && ++failures <= 10)
            ADD_FAILURE() << result.message();
    }
}

// ---- The checker itself ----------------------------------------------------------------------

TEST(CubeRootChecker, NeighboursMatchNextafter) {
    const double doubles[] = {
        1.0,
        1.5,
        2.0,
        3.0,
        0x1.fffffffffffffp0,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        0x1p-1073,
        0x0.fffffffffffffp-1022,
        0x1.0000000000001p-1022,
        0x1p-1000,
        0x1p1000,
        0x1.0000000000001p1023,
    };
    for (const double d : doubles) {
        SCOPED_TRACE(describe(d, d));
        const double down = std::nextafter(d, 0.0);
        const double up = std::nextafter(d, std::numeric_limits<double>::infinity());
        const Dyadic dn = down_neighbour(d), dv = dyadic_of(down);
        if (down != 0.0) {
            EXPECT_EQ(dn.significand << (dn.exponent - std::min(dn.exponent, dv.exponent)),
                      dv.significand << (dv.exponent - std::min(dn.exponent, dv.exponent)));
        }
        const Dyadic un = up_neighbour(d);
        if (std::isfinite(up)) {
            const Dyadic uv = dyadic_of(up);
            const int e = std::min(un.exponent, uv.exponent);
            EXPECT_EQ(un.significand << (un.exponent - e), uv.significand << (uv.exponent - e));
        } else {
            EXPECT_EQ(un.significand, u64{1} << 53);  // 2^1024
            EXPECT_EQ(un.exponent, 971);
        }
    }
}

TEST(CubeRootChecker, AcceptsOnlyTheNearestDouble) {
    // Pairs (x, nearest double to cbrt x) known from exact values.
    struct Case {
        double x, root;
    };
    const Case cases[] = {
        {8.0, 2.0},
        {27.0, 3.0},
        {1.0, 1.0},
        {-0.125, -0.5},
        {0x1p-1074, 0x1p-358},
        {0x1p-1073, 0x1.428a2f98d728bp-358},
        {0x1p1022, 0x1.965fea53d6e3dp+340},
        {1e300, 0x1.249ad2594c37dp+332},
        {5.0, 0x1.b5c0fbcfec4d4p+0},
    };
    for (const Case& c : cases) {
        // The roots of the last four, from exact integer cube roots of their scaled inputs.
        EXPECT_TRUE(correctly_rounded(c.x, c.root));
        const double down = std::nextafter(c.root, 0.0);
        const double up = std::nextafter(c.root, 2 * c.root);
        EXPECT_FALSE(correctly_rounded(c.x, down)) << describe(c.x, down);
        EXPECT_FALSE(correctly_rounded(c.x, up)) << describe(c.x, up);
        EXPECT_FALSE(correctly_rounded(c.x, -c.root));
    }
}

// ---- cube_root -------------------------------------------------------------------------------

TEST(CubeRoot, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        double expected;
    };
    const Case cases[] = {{0.0, 0.0}, {-0.0, -0.0}, {inf, inf}, {-inf, -inf}};
    for (const Case& c : cases) {
        const double r = cube_root(c.x);
        EXPECT_EQ(r, c.expected) << describe(c.x, r);
        EXPECT_EQ(std::signbit(r), std::signbit(c.expected)) << describe(c.x, r);
    }
    const double nans[] = {std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN(),
                           from_bits(0x7ff0000000000001ULL), from_bits(0xfff8000000000123ULL)};
    for (const double n : nans)
        EXPECT_TRUE(std::isnan(cube_root(n))) << describe(n, cube_root(n));
}

TEST(CubeRoot, RandomBitPatterns) {
    const u64 seed = environment_number("VNP_CBRT_SEED", 20240611);
    const u64 count = environment_number("VNP_CBRT_COUNT", 2000000);
    std::mt19937_64 generator(seed);
    int failures = 0;
    u64 checked = 0, hard = 0;
    while (checked < count) {
        const double x = from_bits(generator());
        if (!std::isfinite(x) || x == 0.0)
            continue;
        const double r = cube_root(x);
        const auto result = correctly_rounded(x, r);
        if (!result && ++failures <= 10)
            ADD_FAILURE() << result.message() << " (seed " << seed << ")";
        // Count the inputs whose roots lie within 2^-10 of a spacing from a midpoint.
        if (checked % 64 == 0 && near_midpoint(x, 10))
            ++hard;
        ++checked;
    }
    EXPECT_EQ(failures, 0) << "of " << checked << " inputs, seed " << seed;
    std::printf(
        "checked %llu random inputs (seed %llu); %llu of the %llu probed lie near a midpoint\n",
        static_cast<unsigned long long>(checked), static_cast<unsigned long long>(seed),
        static_cast<unsigned long long>(hard), static_cast<unsigned long long>((count + 63) / 64));
}

TEST(CubeRoot, RandomSignificandsInEveryReducedRange) {
    // Uniform significands with exponents 0, 1, 2 (the three shapes of the reduced argument) and
    // their images across the whole exponent range.
    std::mt19937_64 generator(environment_number("VNP_CBRT_SEED", 20240611) + 1);
    int failures = 0;
    for (int i = 0; i < 200000; ++i) {
        const u64 fraction = generator() & 0x000fffffffffffffULL;
        const int exponent = static_cast<int>(generator() % 2046) - 1022;
        check_both_signs(from_bits(fraction | (static_cast<u64>(exponent + 1023) << 52)), failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST(CubeRoot, SubnormalAndBinadeBoundaries) {
    std::vector<double> inputs = {
        std::numeric_limits<double>::denorm_min(),  // 2^-1074
        2 * std::numeric_limits<double>::denorm_min(),
        3 * std::numeric_limits<double>::denorm_min(),
        from_bits(0x000fffffffffffffULL),  // largest subnormal
        from_bits(0x000ffffffffffffeULL),
        std::numeric_limits<double>::min(),  // smallest normal
        from_bits(0x0010000000000001ULL),
        std::numeric_limits<double>::max(),
        from_bits(0x7fefffffffffffffULL - 1),
        1.0,
        8.0,
        0x1.fffffffffffffp2,
        0x1.fffffffffffffp0,
        0x1.0000000000001p0,
        0x1.fffffffffffffp-1,
    };
    // Every subnormal binade boundary and its neighbours: 2^-1074 .. 2^-1023, and all-ones below.
    for (int e = -1074; e <= -1023; ++e) {
        const double p = std::ldexp(1.0, e);
        inputs.push_back(p);
        inputs.push_back(std::nextafter(p, 0.0));
        inputs.push_back(std::nextafter(p, 1.0));
    }
    int failures = 0;
    for (const double x : inputs) {
        if (x != 0.0)
            check_both_signs(x, failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST(CubeRoot, PowersOfTwoAndNeighbours) {
    int failures = 0, exact_failures = 0;
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        check_both_signs(p, failures);
        check_both_signs(std::nextafter(p, 0.0) == 0.0 ? p : std::nextafter(p, 0.0), failures);
        check_both_signs(std::nextafter(p, std::numeric_limits<double>::infinity()), failures);
        // Exact: 2^(3j) has cube root 2^j.
        if (e % 3 == 0 && cube_root(p) != std::ldexp(1.0, e / 3) && ++exact_failures <= 10) {
            ADD_FAILURE() << describe(p, cube_root(p));
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(exact_failures, 0);
}

TEST(CubeRoot, PerfectCubesAreExactAndTheirNeighboursRound) {
    int failures = 0, exact_failures = 0;
    for (u64 k = 1; k <= (u64{1} << 17); ++k) {
        const double kd = static_cast<double>(k);
        const double cube = static_cast<double>(k * k * k);  // below 2^52: exact
        for (const double sign : {1.0, -1.0}) {
            if (cube_root(sign * cube) != sign * kd && ++exact_failures <= 10) {
                ADD_FAILURE() << describe(sign * cube, cube_root(sign * cube));
            }
        }
        check_both_signs(std::nextafter(cube, 0.0), failures);
        check_both_signs(std::nextafter(cube, 2 * cube), failures);
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(exact_failures, 0);
}

TEST(CubeRoot, ScaledPerfectCubesAreExact) {
    // (k·2^j)³ over every j that keeps it a double, subnormal ones included.
    const u64 ks[] = {1, 3, 5, 7, 11, 101, 1023, 4097, 65535, 131071, 208063};
    int exact_failures = 0, checked = 0;
    for (const u64 k : ks) {
        ASSERT_LT(k * k * k, u64{1} << 53);  // so that the cube below is exact
        const double cube = static_cast<double>(k * k * k);
        for (int j = -400; j <= 341; ++j) {
            const double x = std::ldexp(cube, 3 * j);
            const double expected = std::ldexp(static_cast<double>(k), j);
            if (x == 0.0 || !std::isfinite(x) || std::ldexp(x, -3 * j) != cube)
                continue;
            ++checked;
            for (const double sign : {1.0, -1.0}) {
                if (cube_root(sign * x) != sign * expected && ++exact_failures <= 10) {
                    ADD_FAILURE() << describe(sign * x, cube_root(sign * x)) << ", expected "
                                  << sign * expected;
                }
            }
        }
    }
    EXPECT_GT(checked, 11 * 600);
    EXPECT_EQ(exact_failures, 0);
}

TEST(CubeRoot, InputsNearMidpoints) {
    // Each hard reduced argument at every scale 2^(3j) that keeps it normal.
    const auto& reduced = cube_root_cases::kNearMidpointReduced;
    int failures = 0;
    for (const double a : reduced) {
        EXPECT_TRUE(near_midpoint(a, 30)) << describe(a, cube_root(a)) << " is not a hard case";
        for (int j = -340; j <= 341; ++j) {
            const double x = std::ldexp(a, 3 * j);
            if (x < std::numeric_limits<double>::min() || !std::isfinite(x))
                continue;
            check_both_signs(x, failures);
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
