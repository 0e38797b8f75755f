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
#include "icsp/cube_root.hpp"

#include <bit>
#include <cstdint>

namespace veltrane::icsp {
namespace {

using u64 = std::uint64_t;

constexpr u64 kSignMask = 0x8000000000000000ULL;
constexpr u64 kExponentMask = 0x7ff0000000000000ULL;
constexpr u64 kFractionMask = 0x000fffffffffffffULL;
constexpr u64 kSmallestNormalBits = 0x0010000000000000ULL;
constexpr u64 kOneBits = 0x3ff0000000000000ULL;
constexpr int kFractionBits = 52;

// The 27 low fraction bits dropped so that 26 significant bits remain (1 implicit + 25 stored).
constexpr u64 kLow27Bits = (u64{1} << 27) - 1;

constexpr int kNodeBits = 6;

double from_bits(u64 b) noexcept {
    return std::bit_cast<double>(b);
}
u64 to_bits(double v) noexcept {
    return std::bit_cast<u64>(v);
}

// Node i of the first approximation sits at n_i = 1 + (i + 1/2)/64, the centre of the i-th 64th
// of [1, 2). It holds the double nearest 1/n_i and, for k = 0, 1, 2, the double nearest
// cbrt(2^k·n_i).
struct Node {
    double inverse;
    double root[3];
};

constexpr Node kNodes[u64{1} << kNodeBits] = {
    {0x1.fc07f01fc07f0p-1, {0x1.00aa396152144p+0, 0x1.4360a7a7d5067p+0, 0x1.976e211b4a5fep+0}},
    {0x1.f44659e4a4271p-1, {0x1.01fc0d20e677fp+0, 0x1.450a4a59c283ap+0, 0x1.9986657fedfe5p+0}},
    {0x1.ecc07b301ecc0p-1, {0x1.034a750df17adp+0, 0x1.46af9d941ce07p+0, 0x1.9b993b9c86ef1p+0}},
    {0x1.e573ac901e574p-1, {0x1.049587001c4b2p+0, 0x1.4850bcdbf139fp+0, 0x1.9da6c61d4a876p+0}},
    {0x1.de5d6e3f8868ap-1, {0x1.05dd57f33930cp+0, 0x1.49edc2a151b49p+0, 0x1.9faf265174ed7p+0}},
    {0x1.d77b654b82c34p-1, {0x1.0721fc12f9cbfp+0, 0x1.4b86c84e1709bp+0, 0x1.a1b27c3de082cp+0}},
    {0x1.d0cb58f6ec074p-1, {0x1.086386c5dcf0ep+0, 0x1.4d1be653a59c1p+0, 0x1.a3b0e6ae5f371p+0}},
    {0x1.ca4b3055ee191p-1, {0x1.09a20ab76428fp+0, 0x1.4ead3437ca46ep+0, 0x1.a5aa8345ef361p+0}},
    {0x1.c3f8f01c3f8f0p-1, {0x1.0add99e19f64dp+0, 0x1.503ac8a0c13b1p+0, 0x1.a79f6e8de207ep+0}},
    {0x1.bdd2b899406f7p-1, {0x1.0c1645961c169p+0, 0x1.51c4b9607790bp+0, 0x1.a98fc4040b1d2p+0}},
    {0x1.b7d6c3dda338bp-1, {0x1.0d4c1e8643b88p+0, 0x1.534b1b7f16b11p+0, 0x1.ab7b9e2808db9p+0}},
    {0x1.b2036406c80d9p-1, {0x1.0e7f34cb34b42p+0, 0x1.54ce0344e7657p+0, 0x1.ad631687b98d1p+0}},
    {0x1.ac5701ac5701bp-1, {0x1.0faf97ed1fa58p+0, 0x1.564d8443991f9p+0, 0x1.af4645caec0abp+0}},
    {0x1.a6d01a6d01a6dp-1, {0x1.10dd56ea3219bp+0, 0x1.57c9b15ef8f92p+0, 0x1.b12543be5a9e6p+0}},
    {0x1.a16d3f97a4b02p-1, {0x1.1208803d171f4p+0, 0x1.59429cd522ebep+0, 0x1.b300275dfd579p+0}},
    {0x1.9c2d14ee4a102p-1, {0x1.133121e3154adp+0, 0x1.5ab8584636e06p+0, 0x1.b4d706debff10p+0}},
    {0x1.970e4f80cb872p-1, {0x1.14574961d12e0p+0, 0x1.5c2af4bb9a646p+0, 0x1.b6a9f7b7a662ap+0}},
    {0x1.920fb49d0e229p-1, {0x1.157b03ccbaad6p+0, 0x1.5d9a82aecf1dfp+0, 0x1.b8790eaa6a4f5p+0}},
    {0x1.8d3018d3018d3p-1, {0x1.169c5dca2b191p+0, 0x1.5f07120fe56a3p+0, 0x1.ba445fcb9aab9p+0}},
    {0x1.886e5f0abb04ap-1, {0x1.17bb639839755p+0, 0x1.6070b24b91fb7p+0, 0x1.bc0bfe8a46375p+0}},
    {0x1.83c977ab2beddp-1, {0x1.18d8211149ef1p+0, 0x1.61d77250ecc08p+0, 0x1.bdcffdb738b6ap+0}},
    {0x1.7f405fd017f40p-1, {0x1.19f2a1b05d172p+0, 0x1.633b6096dee03p+0, 0x1.bf906f8bd2368p+0}},
    {0x1.7ad2208e0ecc3p-1, {0x1.1b0af09523200p+0, 0x1.649c8b2145209p+0, 0x1.c14d65b07f181p+0}},
    {0x1.767dce434a9b1p-1, {0x1.1c211887d70a0p+0, 0x1.65faff85cba8fp+0, 0x1.c306f142d71a4p+0}},
    {0x1.724287f46debcp-1, {0x1.1d3523fce55adp+0, 0x1.6756caf087adap+0, 0x1.c4bd22db691f3p+0}},
    {0x1.6e1f76b4337c7p-1, {0x1.1e471d1861b9cp+0, 0x1.68affa28533c4p+0, 0x1.c6700a9338fdbp+0}},
    {0x1.6a13cd1537290p-1, {0x1.1f570db14e896p+0, 0x1.6a069992ef109p+0, 0x1.c81fb808f449fp+0}},
    {0x1.661ec6a5122f9p-1, {0x1.2064ff54b95e0p+0, 0x1.6b5ab538ee0efp+0, 0x1.c9cc3a65e2a31p+0}},
    {0x1.623fa77016240p-1, {0x1.2170fb48aef9cp+0, 0x1.6cac58c96dbfep+0, 0x1.cb75a06295c0fp+0}},
    {0x1.5e75bb8d015e7p-1, {0x1.227b0a8f09477p+0, 0x1.6dfb8f9d9ee8ep+0, 0x1.cd1bf84b5d2c4p+0}},
    {0x1.5ac056b015ac0p-1, {0x1.238335e8199f6p+0, 0x1.6f4864bc21276p+0, 0x1.cebf50048147fp+0}},
    {0x1.571ed3c506b3ap-1, {0x1.248985d53178cp+0, 0x1.7092e2dc343e2p+0, 0x1.d05fb50e490d6p+0}},
    {0x1.5390948f40febp-1, {0x1.258e029b0b840p+0, 0x1.71db1468c1953p+0, 0x1.d1fd3488cda32p+0}},
    {0x1.5015015015015p-1, {0x1.2690b4441706ep+0, 0x1.732103834040ep+0, 0x1.d397db379ebd2p+0}},
    {0x1.4cab88725af6ep-1, {0x1.2791a2a2a733bp+0, 0x1.7464ba0675bbdp+0, 0x1.d52fb5853a832p+0}},
    {0x1.49539e3b2d067p-1, {0x1.2890d55308176p+0, 0x1.75a6418915597p+0, 0x1.d6c4cf865b891p+0}},
    {0x1.460cbc7f5cf9ap-1, {0x1.298e53bd7a9d4p+0, 0x1.76e5a36040554p+0, 0x1.d85734fd1f3c0p+0}},
    {0x1.42d6625d51f87p-1, {0x1.2a8a2518190fdp+0, 0x1.7822e8a1e8425p+0, 0x1.d9e6f15c06fb9p+0}},
    {0x1.3fb013fb013fbp-1, {0x1.2b845068a5651p+0, 0x1.795e1a271580fp+0, 0x1.db740fc8d5f48p+0}},
    {0x1.3c995a47babe7p-1, {0x1.2c7cdc86428fap+0, 0x1.7a97408e1344cp+0, 0x1.dcfe9b1f4dac7p+0}},
    {0x1.3991c2c187f63p-1, {0x1.2d73d01b19fa6p+0, 0x1.7bce643c829dap+0, 0x1.de869df3cb120p+0}},
    {0x1.3698df3de0748p-1, {0x1.2e6931a5ee400p+0, 0x1.7d038d6155dc5p+0, 0x1.e00c2295c5c2bp+0}},
    {0x1.33ae45b57bcb2p-1, {0x1.2f5d077b9c210p+0, 0x1.7e36c3f6b5972p+0, 0x1.e18f331233216p+0}},
    {0x1.30d190130d190p-1, {0x1.304f57c88aa80p+0, 0x1.7f680fc3d07f0p+0, 0x1.e30fd935ceb9cp+0}},
    {0x1.2e025c04b8097p-1, {0x1.314028920b5fdp+0, 0x1.8097785e9720fp+0, 0x1.e48e1e8f495a0p+0}},
    {0x1.2b404ad012b40p-1, {0x1.322f7fb7ab6e9p+0, 0x1.81c5052d64a09p+0, 0x1.e60a0c7160326p+0}},
    {0x1.288b01288b013p-1, {0x1.331d62f4765e5p+0, 0x1.82f0bd6895669p+0, 0x1.e783abf4dd37ep+0}},
    {0x1.25e22708092f1p-1, {0x1.3409d7e02b4dfp+0, 0x1.841aa81c0caefp+0, 0x1.e8fb05fa81f3fp+0}},
    {0x1.23456789abcdfp-1, {0x1.34f4e3f0653b1p+0, 0x1.8542cc28a9d61p+0, 0x1.ea70232cddd87p+0}},
    {0x1.20b470c67c0d9p-1, {0x1.35de8c79b70a7p+0, 0x1.86693045ae34bp+0, 0x1.ebe30c0211201p+0}},
    {0x1.1e2ef3b3fb874p-1, {0x1.36c6d6b0bbec0p+0, 0x1.878ddb0214507p+0, 0x1.ed53c8bd7d31ep+0}},
    {0x1.1bb4a4046ed29p-1, {0x1.37adc7ab1cac0p+0, 0x1.88b0d2c5d9194p+0, 0x1.eec2617163733p+0}},
    {0x1.19453808ca29cp-1, {0x1.389364608a7dep+0, 0x1.89d21dd337e3cp+0, 0x1.f02ede0073622p+0}},
    {0x1.16e0689427379p-1, {0x1.3977b1abafc18p+0, 0x1.8af1c247d9c38p+0, 0x1.f199461f48c9ap+0}},
    {0x1.1485f0e0acd3bp-1, {0x1.3a5ab44b17406p+0, 0x1.8c0fc61df8e28p+0, 0x1.f301a155dad26p+0}},
    {0x1.12358e75d3033p-1, {0x1.3b3c70e20a54fp+0, 0x1.8d2c2f2d7866dp+0, 0x1.f467f700dca8dp+0}},
    {0x1.0fef010fef011p-1, {0x1.3c1cebf9666bep+0, 0x1.8e47032cf1725p+0, 0x1.f5cc4e5310681p+0}},
    {0x1.0db20a88f4696p-1, {0x1.3cfc2a006a45dp+0, 0x1.8f6047b2b5be4p+0, 0x1.f72eae568ced0p+0}},
    {0x1.0b7e6ec259dc8p-1, {0x1.3dda2f4d7b5cap+0, 0x1.90780235c84f1p+0, 0x1.f88f1dedf72f0p+0}},
    {0x1.0953f39010954p-1, {0x1.3eb7001ee3c8ap+0, 0x1.918e380eccb53p+0, 0x1.f9eda3d5afb09p+0}},
    {0x1.073260a47f7c6p-1, {0x1.3f92a09b88fdep+0, 0x1.92a2ee78ed4a0p+0, 0x1.fb4a46a4f493ap+0}},
    {0x1.05197f7d73404p-1, {0x1.406d14d39bb44p+0, 0x1.93b62a92b8d06p+0, 0x1.fca50ccef8d62p+0}},
    {0x1.03091b51f5e1ap-1, {0x1.414660c14149bp+0, 0x1.94c7f15ef7ddfp+0, 0x1.fdfdfca3f132dp+0}},
    {0x1.0101010101010p-1, {0x1.421e884936e8dp+0, 0x1.95d847c57a699p+0, 0x1.ff551c52171ddp+0}},
};

// Rounds to the nearest value with 26 significant bits (ties away from zero); a carry into the
// exponent field is the correct result.
double round_to_26_bits(double v) noexcept {
    return from_bits((to_bits(v) + (u64{1} << 26)) & ~kLow27Bits);
}

// The leading 26 significant bits; the rest is v minus this, exactly.
double leading_26_bits(double v) noexcept {
    return from_bits(to_bits(v) & ~kLow27Bits);
}

// Bound on |(y0 + delta) − c| in the fast path below, with a safety factor of 64 over the worst
// case of the error terms, 2^-74 (see the comments in cube_root_of_reduced).
constexpr double kMidpointMargin = 0x1p-68;
constexpr double kHalfGrid = 0x1p-53;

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
    constexpr double kSafe = kHalfGrid - kMidpointMargin;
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

}  // namespace veltrane::icsp
