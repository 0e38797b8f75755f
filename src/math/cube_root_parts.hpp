// The pieces of the correctly rounded cube root that its lane versions share with the scalar one:
// the bit layout of the argument, the table of the first approximation and the margin that
// separates the fast path from the exact decision (see cube_root.cpp for how they fit together).
#pragma once

#include <cstdint>

namespace veltrane::math::cube_root_parts {

using u64 = std::uint64_t;

// cube_root and the lane kernel XOR this bit out before any arithmetic and OR it back into the
// finished root, so a negative argument takes the same path as its absolute value and gives the
// same bits apart from the sign.
inline constexpr u64 kSignMask = 0x8000000000000000ULL;
// This is also the bit pattern of +infinity, so magnitude − 1 >= kExponentMask − 1, compared
// unsigned, catches three cases at once: zero wraps round to the largest integer, and infinity and
// NaN lie at or above the bound. The largest finite double falls one short of it.
inline constexpr u64 kExponentMask = 0x7ff0000000000000ULL;
// For a subnormal argument, cube_root applies this after shifting the leading bit to bit 52, which
// drops that bit so it can become the implicit one.
inline constexpr u64 kFractionMask = 0x000fffffffffffffULL;
// Unsigned order of magnitudes is the order of the absolute values, so anything non-zero below
// this is subnormal and lacks the implicit leading bit. The lanes subtract it first: subnormals
// and zero wrap to huge values and fail the same single comparison that rejects infinity and NaN.
inline constexpr u64 kSmallestNormalBits = 0x0010000000000000ULL;
// The bits of 1.0, with exponent field 1023. ORing in a fraction gives m, and adding k to the
// field gives a = m·2^k. For x = 20 = 1.25·2^4, shifted is 1204, so third is 401, k is 1 and q is
// 1: a is 2.5, and its root, about 1.357, doubles to 2.714.
inline constexpr u64 kOneBits = 0x3ff0000000000000ULL;
inline constexpr int kFractionBits = 52;

// The 27 low fraction bits dropped so that 26 significant bits remain (1 implicit + 25 stored).
inline constexpr u64 kLow27Bits = (u64{1} << 27) - 1;

// The top 6 fraction bits select the node: m = 1.25 has index 16 and centre 1 + 16.5/64 =
// 1.2578125, an offset of −2^-7, the largest possible. The error bounds of the fast path rest on
// that offset, so a change here needs a new table and new bounds.
inline constexpr int kNodeBits = 6;

// Node i of the first approximation sits at n_i = 1 + (i + 1/2)/64, the centre of the i-th 64th
// of [1, 2). It holds the double nearest 1/n_i and, for k = 0, 1, 2, the double nearest
// cbrt(2^k·n_i).
struct Node {
    // Only the scalar path reads this. The lanes compute 1.0 / centre instead, which matches bit
    // for bit only while the entry is the correctly rounded inverse.
    double inverse;
    // Indexed by k, the exponent's remainder modulo 3. The lanes read it as word index·4 + 1 + k
    // of the flattened table, for example word 67 for node 16 and k = 2, so the inverse must stay
    // first and the roots in this order.
    double root[3];
};

// Nodes must stay in ascending order, because the index comes straight from the fraction bits. A
// wrong entry would spoil the first approximation for a whole 64th of [1, 2), and the single
// correction step is proven only for a start within 2^-25.9.
inline constexpr Node kNodes[u64{1} << kNodeBits] = {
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

// Bound on |(y0 + delta) − c| in the fast path, with a safety factor of 64 over the worst case of
// the error terms, 2^-74 (see the comments in cube_root_of_reduced in cube_root.cpp). A tail
// within kSafe of zero leaves the nearest grid point certain.
inline constexpr double kMidpointMargin = 0x1p-68;
// Half the 2^-52 spacing of doubles in [1, 2), hence the distance from a grid point to the
// midpoint on either side.
inline constexpr double kHalfGrid = 0x1p-53;
// Exactly 32767·2^-68, so the subtraction does not round. A tail of 2^-54 passes at once, while
// 2^-53 − 2^-70 goes to the exact decision. A wider margin would only send more inputs there; one
// below the 2^-74 error bound could let a wrong neighbour through.
inline constexpr double kSafe = kHalfGrid - kMidpointMargin;

}  // namespace veltrane::math::cube_root_parts
