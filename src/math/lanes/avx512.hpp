// Eight lanes with AVX-512 F, DQ, VL and BW. Include it only from a translation unit named
// *_avx512.cpp, which is compiled with those instruction sets.
//
// GCC 12's AVX-512 headers start many operations from _mm512_undefined_pd(), a deliberately
// self-initialised register that its own flow analysis then reports as (maybe) uninitialised.
// The report comes where the code is inlined, so the including unit keeps the setting.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/cube_root_lanes.hpp"

namespace veltrane::math::lanes {
namespace {

// In an unnamed namespace, so that each unit including it keeps the code of its instruction set
// to itself: no inline function compiled for a wider set can stand in for a narrower one's.
struct Avx512 {
    static constexpr std::size_t kWidth = 8;

    // Intrinsic types, for the pack passes.
    using V = __m512d;
    using Mask = __mmask8;
    // GCC vector types, for the cube root's integer work on the bits of doubles.
    using Real = double __attribute__((vector_size(64)));
    using Bits = std::uint64_t __attribute__((vector_size(64)));

    static V load(const double* from) noexcept { return _mm512_loadu_pd(from); }
    static V load_first(const double* from, std::size_t count) noexcept {
        return _mm512_maskz_loadu_pd(static_cast<__mmask8>((1U << count) - 1U), from);
    }
    static void store(double* to, V v) noexcept { _mm512_storeu_pd(to, v); }
    static V splat(double x) noexcept { return _mm512_set1_pd(x); }
    static V add(V a, V b) noexcept { return _mm512_add_pd(a, b); }
    static V sub(V a, V b) noexcept { return _mm512_sub_pd(a, b); }
    static V mul(V a, V b) noexcept { return _mm512_mul_pd(a, b); }
    static V div(V a, V b) noexcept { return _mm512_div_pd(a, b); }
    static V sqrt(V a) noexcept { return _mm512_sqrt_pd(a); }
    static V abs(V a) noexcept { return _mm512_abs_pd(a); }
    static V neg(V a) noexcept { return _mm512_xor_pd(_mm512_set1_pd(-0.0), a); }
    static V max(V a, V b) noexcept { return _mm512_max_pd(a, b); }
    static Mask gt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask lt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static Mask unordered(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_UNORD_Q); }
    // Lanes where a is not at most b, NaN included.
    static Mask not_at_most(V a, V b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_NLE_UQ); }
    static Mask mask_or(Mask a, Mask b) noexcept { return static_cast<Mask>(a | b); }
    static Mask mask_and(Mask a, Mask b) noexcept { return static_cast<Mask>(a & b); }
    static V select(Mask m, V if_set, V if_clear) noexcept {
        return _mm512_mask_blend_pd(m, if_clear, if_set);
    }
    static bool any(Mask m) noexcept { return m != 0; }
    static double hmax(V v) noexcept {
        const __m256d halves =
            _mm256_max_pd(_mm512_castpd512_pd256(v), _mm512_extractf64x4_pd(v, 1));
        const __m128d quarters =
            _mm_max_pd(_mm256_castpd256_pd128(halves), _mm256_extractf128_pd(halves, 1));
        return _mm_cvtsd_f64(_mm_max_sd(quarters, _mm_unpackhi_pd(quarters, quarters)));
    }
    // hmax of kWidth packs stored one after the other, lane k the largest lane of pack k: the
    // pairs of lanes first, then the quarters, then the halves.
    static V hmax_each(const double* packs) noexcept {
        V pairs[4];
        for (std::size_t k = 0; k < 4; ++k) {
            const V even = _mm512_loadu_pd(packs + 16 * k);
            const V odd = _mm512_loadu_pd(packs + 16 * k + 8);
            pairs[k] = _mm512_max_pd(_mm512_unpacklo_pd(even, odd), _mm512_unpackhi_pd(even, odd));
        }
        // Quarter j of pairs[k] holds packs 2k and 2k + 1, each the largest of its lanes 2j and
        // 2j + 1.
        const V halves0123 =
            _mm512_max_pd(_mm512_shuffle_f64x2(pairs[0], pairs[1], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_f64x2(pairs[0], pairs[1], _MM_SHUFFLE(3, 1, 3, 1)));
        const V halves4567 =
            _mm512_max_pd(_mm512_shuffle_f64x2(pairs[2], pairs[3], _MM_SHUFFLE(2, 0, 2, 0)),
                          _mm512_shuffle_f64x2(pairs[2], pairs[3], _MM_SHUFFLE(3, 1, 3, 1)));
        // Quarter 0 and 1 of halves0123 hold packs 0 and 1 over lanes 0 to 3 and 4 to 7,
        // quarters 2 and 3 packs 2 and 3.
        return _mm512_max_pd(_mm512_shuffle_f64x2(halves0123, halves4567, _MM_SHUFFLE(2, 0, 2, 0)),
                             _mm512_shuffle_f64x2(halves0123, halves4567, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    static void cube_roots(const double* x, double* y, std::size_t count) noexcept {
        cube_root_many_avx512(x, y, count);
    }

    // The operands always fit 32 bits, so AVX-512 DQ's 64-bit multiply gives the same product.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept { return a * b; }
    template <class BitMask>
    static unsigned lane_bits(BitMask mask) noexcept {
        return static_cast<unsigned>(_mm512_movepi64_mask(reinterpret_cast<__m512i>(mask)));
    }
};

}  // namespace
}  // namespace veltrane::math::lanes
