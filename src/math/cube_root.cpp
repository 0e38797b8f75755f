// Correctly rounded cube root from IEEE arithmetic and bit manipulation only.
//
// x = ±m·2^E with m in [1, 2). With E = 3q + k (k in {0, 1, 2}) and a = m·2^k in [1, 8), the cube
// root is ±c·2^q where c = cbrt(a) lies in [1, 2). Every double in [1, 2] is a multiple of 2^-52,
// so rounding c is rounding to that fixed grid, and the scaling by 2^q is exact because cube roots
// of doubles are never subnormal.
//
// 1. A first approximation y0 of c from a 64-node table and a cubic in the offset from the node,
//    rounded to 26 significant bits. With 26 bits, y0² and the two halves of y0³ are exact
//    doubles, so the residual a − y0³ is obtained with a single rounding and no FMA.
// 2. One correction step from that residual, carried to second order, gives c to within 2^-74.
// 3. If that approximation lies farther than kMidpointMargin from a midpoint of the grid, its
//    nearest grid point is the answer. Otherwise (about one input in 2^15) the candidates are
//    decided exactly with integer arithmetic.
#include "math/cube_root.hpp"
#include "math/cube_root_parts.hpp"

#include <bit>
#include <cstdint>

namespace veltrane::math {
namespace {

using namespace cube_root_parts;

double from_bits(u64 b) noexcept {
    return std::bit_cast<double>(b);
}
u64 to_bits(double v) noexcept {
    return std::bit_cast<u64>(v);
}

// Rounds to the nearest value with 26 significant bits (ties away from zero); a carry into the
// exponent field is the correct result.
double round_to_26_bits(double v) noexcept {
    return from_bits((to_bits(v) + (u64{1} << 26)) & ~kLow27Bits);
}

// The leading 26 significant bits; the rest is v minus this, exactly.
double leading_26_bits(double v) noexcept {
    return from_bits(to_bits(v) & ~kLow27Bits);
}

// ---- Exact decision, in integers ------------------------------------------------------------

// 192-bit unsigned integer, least significant limb first.
struct Wide {
    u64 limb[3];
};

// Full 128-bit product of two 64-bit integers, from 32-bit halves.
void multiply_64(u64 x, u64 y, u64& high, u64& low) noexcept {
    const u64 x0 = x & 0xffffffffULL, x1 = x >> 32;
    const u64 y0 = y & 0xffffffffULL, y1 = y >> 32;
    const u64 p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
    const u64 middle = (p00 >> 32) + (p01 & 0xffffffffULL) + (p10 & 0xffffffffULL);
    low = (middle << 32) | (p00 & 0xffffffffULL);
    high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

// n³ for n < 2^55 (n³ < 2^165).
Wide cube(u64 n) noexcept {
    u64 square_high = 0;
    u64 square_low = 0;
    multiply_64(n, n, square_high, square_low);
    u64 h0 = 0;
    u64 l0 = 0;
    u64 h1 = 0;
    u64 l1 = 0;
    multiply_64(square_low, n, h0, l0);
    multiply_64(square_high, n, h1, l1);
    Wide w{};
    w.limb[0] = l0;
    w.limb[1] = h0 + l1;
    w.limb[2] = h1 + (w.limb[1] < h0 ? 1 : 0);
    return w;
}

// -1, 0 or 1 as x <, =, > y.
int compare(const Wide& x, const Wide& y) noexcept {
    for (int i = 2; i >= 0; --i) {
        if (x.limb[i] != y.limb[i]) {
            return x.limb[i] < y.limb[i] ? -1 : 1;
        }
    }
    return 0;
}

// The grid point nearest c = cbrt(a), a = significand·2^(k−52) with a 53-bit integer significand,
// starting from a candidate within a few grid steps. With c rounded to N·2^-52, N is correct
// exactly when (2N − 1)³ < a·2^159 < (2N + 1)³. a·2^159 = significand·2^(107+k) is even and the
// cubes are odd, so equality never holds: no input lies on a midpoint.
[[gnu::noinline]] double decide_exactly(u64 significand, unsigned k, double candidate) noexcept {
    Wide scaled_a = {{0, 0, 0}};
    const unsigned shift = 107 + k - 64;  // 43 to 45: the significand straddles limbs 1 and 2
    scaled_a.limb[1] = significand << shift;
    scaled_a.limb[2] = significand >> (64 - shift);

    u64 n = static_cast<u64>(candidate * 0x1p52);
    while (compare(cube(2 * n + 1), scaled_a) < 0) {
        ++n;
    }
    while (compare(cube(2 * n - 1), scaled_a) > 0) {
        --n;
    }
    return static_cast<double>(n) * 0x1p-52;
}

// ---- Fast path ------------------------------------------------------------------------------

// cbrt(a) rounded to the 2^-52 grid, for a = m·2^k in [1, 8), m = 1 + fraction·2^-52.
double cube_root_of_reduced(u64 fraction, unsigned k) noexcept {
    const double a = from_bits(fraction | ((kOneBits >> kFractionBits) + k) << kFractionBits);
    const double m = from_bits(fraction | kOneBits);

    // First approximation: cbrt(m·2^k) = cbrt(n_i·2^k)·(1 + t)^(1/3) with t = (m − n_i)/n_i,
    // |t| <= 2^-7. m − n_i is exact (both in [1, 2), 2^-7 apart at most). The Taylor series to
    // the cubic term leaves (10/243)·t⁴ <= 2^-32.6; with the rounded table entries and
    // coefficients y1 is within 2^-32 of c relatively, and y0 within 2^-25.9 after rounding.
    const u64 index = fraction >> (kFractionBits - kNodeBits);
    const Node& node = kNodes[index];
    const double centre = from_bits(kOneBits | (index << (kFractionBits - kNodeBits)) |
                                    (u64{1} << (kFractionBits - kNodeBits - 1)));
    const double t = (m - centre) * node.inverse;
    const double series = 1.0 + t * (1.0 / 3.0 + t * (-1.0 / 9.0 + t * (5.0 / 81.0)));
    const double y1 = node.root[k] * series;
    const double y0 = round_to_26_bits(y1);

    // y0³ = a1 + a2 exactly: y0² has at most 52 bits, its leading 26 bits and the rest times the
    // 26-bit y0 each fit a double. a1 is within a factor 2 of a, so a − a1 is exact (Sterbenz),
    // and the residual carries a single rounding: |error| <= 2^-53·|residual|.
    const double square = y0 * y0;
    const double square_high = leading_26_bits(square);
    const double square_low = square - square_high;
    const double a1 = square_high * y0;
    const double a2 = square_low * y0;
    const double residual = (a - a1) - a2;

    // With ε = a/y0³ − 1 and v = ε/3, c = y0·(1 + ε)^(1/3) = y0·(1 + v − v² + (5/3)v³ − …), and
    // |v| <= 2^-25.9. Stopping after v² leaves below 2·(5/3)·|v|³ < 2^-75.9. v = residual/(3·y0³)
    // has a relative error below 5·2^-53 from the roundings of the residual, y0³, 3·y0³, the
    // quotient and the product: 2^-76.6 absolutely, 2^-75.6 after the factor y0 <= 2. The
    // roundings of z and delta add 2^-78 each. In all |y0 + delta − c| < 2^-74.
    const double inverse_three_cubes = 1.0 / (3.0 * (square * y0));
    const double v = residual * inverse_three_cubes;
    const double z = y0 * v;
    const double delta = z - z * v;

    // y0 + delta = s + tail exactly (|delta| < |y0|), |tail| <= half the spacing at s. As
    // y0 + delta > c − 2^-74 >= 1 − 2^-74, s is at least 1 and so on the grid; s = 2 only with
    // tail <= 0, as c < 2. Then c = s + tail ± margin is nearer s than any other grid point
    // unless |tail| comes within the margin of 2^-53.
    const double s = y0 + delta;
    const double tail = delta - (s - y0);
    if (!(tail < kSafe && tail > -kSafe)) {
        return decide_exactly(fraction | (u64{1} << kFractionBits), k, s);
    }
    return s;
}

}  // namespace

double cube_root(double x) noexcept {
    const u64 bits = to_bits(x);
    const u64 sign = bits & kSignMask;
    u64 magnitude = bits ^ sign;
    // Zero, infinity and NaN are their own cube roots (x + x quiets a signalling NaN).
    if (magnitude - 1 >= kExponentMask - 1) {
        return x + x;
    }

    // |x| = (1 + fraction·2^-52)·2^E with E from −1074 to 1023; shifted = E + 1200 is positive
    // and leaves the same remainder k modulo 3 as E, as 1200 = 3·400.
    u64 fraction = 0;
    unsigned shifted = 0;
    if (magnitude >= kSmallestNormalBits) {
        fraction = magnitude & kFractionMask;
        shifted = static_cast<unsigned>(magnitude >> kFractionBits) + 177U;
    } else {
        // Subnormal, f·2^-1074: shifting f until its leading bit is bit 52 gives the significand,
        // with E = −1022 − shift. Integer work avoids the slow subnormal floating-point path.
        const int shift = std::countl_zero(magnitude) - 11;
        fraction = (magnitude << shift) & kFractionMask;
        shifted = 178U - static_cast<unsigned>(shift);
    }
    const unsigned third = shifted / 3U;
    const unsigned k = shifted - 3U * third;
    const int q = static_cast<int>(third) - 400;

    const double root = cube_root_of_reduced(fraction, k);
    // root is in [1, 2]; adding q to its exponent field scales it by 2^q, q from −358 to 341.
    const u64 scaled =
        to_bits(root) + (static_cast<u64>(static_cast<std::int64_t>(q)) << kFractionBits);
    return from_bits(scaled | sign);
}

}  // namespace veltrane::math
