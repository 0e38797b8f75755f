// The fast path of cube_root (cube_root.cpp explains each step and its error bounds) written once
// for a pack of lanes. Each instruction set's translation unit instantiates it with the lane type
// of that set (math/lanes/<set>.hpp, in an unnamed namespace), so every instantiation stays
// inside the unit that was compiled for its instruction set.
//
// Of a lane type L it uses:
//   kWidth                  the number of lanes;
//   Real, Bits              GCC vectors of kWidth doubles and of kWidth std::uint64_t;
//   lane_bits(mask)         bit j set where lane j of a comparison result is true;
//   multiply_low_halves(a, b)  the 64-bit product of the low 32 bits of a's and b's lanes;
// and may provide classify(magnitude, special, normal), the masks of the lanes below in its own
// way, where the instruction set lacks 64-bit comparisons.
//
// Every lane performs the scalar operations in the scalar order, and +, −, ×, ÷ round lane by
// lane exactly as their scalar forms do, so a lane that passes the same midpoint test as the
// scalar path holds the same bits. The lanes that do not, and the subnormal inputs, are recomputed
// by cube_root.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "math/cube_root.hpp"
#include "math/cube_root_parts.hpp"

namespace veltrane::math::cube_root_lanes {

using cube_root_parts::u64;

// A node's four doubles, as the lanes address them: the inverse, then the roots for k = 0, 1, 2.
inline constexpr u64 kWordsPerNode = 4;
static_assert(sizeof(cube_root_parts::Node) == kWordsPerNode * sizeof(double));

// words[index[j]] in lane j. One load per lane: on AMD Zen 4 that is faster than the gather
// instructions (bench/cube_root_bench.cpp).
template <class L>
[[gnu::always_inline]] inline typename L::Real gather(const double* words,
                                                      typename L::Bits index) noexcept {
    return [&]<std::size_t... j>(std::index_sequence<j...>) {
        return typename L::Real{words[index[j]]...};
    }
    (std::make_index_sequence<L::kWidth>());
}

// The biased exponent plus 177 (the scalar path's `shifted`) is below 2300, where
// (shifted · 43691) >> 17 is shifted / 3 exactly. Both factors fit 32 bits, so one unsigned
// 32-bit multiply per lane gives the product (compilers otherwise build a 64-bit one from shifts
// and adds, or from several multiplies).
inline constexpr u64 kThirdMultiplier = 43691;
inline constexpr int kThirdShift = 17;

// y[j] = cube_root(x[j]) for the lanes j whose bit in `fast` is clear. Out of line: it is rarely
// needed, and the loop around the fast path stays free of calls.
template <class L>
[[gnu::noinline]] void finish_rare_lanes(const double* x, double* y, unsigned fast) noexcept {
    for (std::size_t j = 0; j < L::kWidth; ++j) {
        if ((fast >> j & 1U) == 0) {
            y[j] = cube_root(x[j]);
        }
    }
}

// y = cube_root(x) for kWidth consecutive values; y may be x.
template <class L>
[[gnu::always_inline]] inline void cube_root_pack(const double* x, double* y) noexcept {
    using namespace cube_root_parts;
    using Real = typename L::Real;
    using Bits = typename L::Bits;
    constexpr int kNodeShift = kFractionBits - kNodeBits;

    Real input;
    std::memcpy(&input, x, sizeof input);

    // Reduction, for normal inputs; the others get meaningless lanes that are replaced below.
    const Bits bits = std::bit_cast<Bits>(input);
    const Bits sign = bits & kSignMask;
    const Bits magnitude = bits ^ sign;
    const Bits fraction = magnitude & kFractionMask;
    const Bits shifted = (magnitude >> kFractionBits) + 177U;
    const Bits third = L::multiply_low_halves(shifted, Bits{} + kThirdMultiplier) >> kThirdShift;
    const Bits k = shifted - third * 3U;

    const Real a =
        std::bit_cast<Real>(fraction | ((kOneBits >> kFractionBits) + k) << kFractionBits);
    const Real m = std::bit_cast<Real>(fraction | kOneBits);

    // First approximation, from the node nearest m. For every input, special ones included,
    // index < 64 and k <= 2, so the loads stay inside the table.
    const Bits index = fraction >> kNodeShift;
    const double* const words = reinterpret_cast<const double*>(kNodes);
    const Real node_root = gather<L>(words, index * kWordsPerNode + 1U + k);
    const Real centre =
        std::bit_cast<Real>(kOneBits | (index << kNodeShift) | (u64{1} << (kNodeShift - 1)));
    // The table's inverse is the double nearest 1/n_i, which is what the correctly rounded
    // division gives; one division costs less than a load per lane.
    const Real inverse = 1.0 / centre;
    const Real t = (m - centre) * inverse;
    const Real series = 1.0 + t * (1.0 / 3.0 + t * (-1.0 / 9.0 + t * (5.0 / 81.0)));
    const Real y1 = node_root * series;
    const Real y0 = std::bit_cast<Real>((std::bit_cast<Bits>(y1) + (u64{1} << 26)) & ~kLow27Bits);

    // The residual a − y0³ from the exact split of y0³, and the second-order correction.
    const Real square = y0 * y0;
    const Real square_high = std::bit_cast<Real>(std::bit_cast<Bits>(square) & ~kLow27Bits);
    const Real square_low = square - square_high;
    const Real a1 = square_high * y0;
    const Real a2 = square_low * y0;
    const Real residual = (a - a1) - a2;
    const Real inverse_three_cubes = 1.0 / (3.0 * (square * y0));
    const Real v = residual * inverse_three_cubes;
    const Real z = y0 * v;
    const Real delta = z - z * v;
    const Real s = y0 + delta;
    const Real tail = delta - (s - y0);

    // s·2^q with the input's sign; q = third − 400 enters the exponent field modulo 2^64.
    const Bits scaled = (std::bit_cast<Bits>(s) + ((third - 400U) << kFractionBits)) | sign;

    // Zero, infinity and NaN are their own cube roots; x + x, as in cube_root, also quiets a
    // signalling NaN. They are common enough (a joint that does not move has no jerk) to stay in
    // the lanes. Subnormal inputs and roots near a midpoint take the scalar path. The inputs are
    // told apart by their bits, as in cube_root: a comparison of doubles would take subnormals
    // for zero where the host has set the processor to treat them so.
    Bits special;
    Bits normal;
    if constexpr (requires { L::classify(magnitude, special, normal); }) {
        L::classify(magnitude, special, normal);
    } else {
        special = std::bit_cast<Bits>(magnitude - 1U >= kExponentMask - 1U);
        normal = std::bit_cast<Bits>(magnitude - kSmallestNormalBits <
                                     kExponentMask - kSmallestNormalBits);
    }
    const Bits certain = std::bit_cast<Bits>((tail < kSafe) & (tail > -kSafe));
    const Bits root = (std::bit_cast<Bits>(input + input) & special) | (scaled & ~special);
    const unsigned fast = L::lane_bits((normal & certain) | special);
    constexpr unsigned kAllLanes = (1U << L::kWidth) - 1U;
    if (fast == kAllLanes) [[likely]] {
        std::memcpy(y, &root, sizeof root);
    } else {
        // The input first, as storing the roots may overwrite it.
        double saved[L::kWidth];
        std::memcpy(saved, &input, sizeof saved);
        std::memcpy(y, &root, sizeof root);
        finish_rare_lanes<L>(saved, y, fast);
    }
}

// y[i] = cube_root(x[i]) for i < n: two packs a step (their long chains of dependent operations
// overlap), then single packs, then the rest through a padded pack.
template <class L>
void cube_root_many(const double* x, double* y, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; n - i >= 2 * L::kWidth; i += 2 * L::kWidth) {
        cube_root_pack<L>(x + i, y + i);
        cube_root_pack<L>(x + i + L::kWidth, y + i + L::kWidth);
    }
    for (; n - i >= L::kWidth; i += L::kWidth) {
        cube_root_pack<L>(x + i, y + i);
    }
    if (i < n) {
        double rest[L::kWidth];
        for (std::size_t j = 0; j < L::kWidth; ++j) {
            rest[j] = i + j < n ? x[i + j] : 1.0;
        }
        cube_root_pack<L>(rest, rest);
        std::memcpy(y + i, rest, (n - i) * sizeof(double));
    }
}

}  // namespace veltrane::math::cube_root_lanes
