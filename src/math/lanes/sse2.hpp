// Two lanes with SSE2, which every x86-64 processor has. Include it only from a translation unit
// named *_sse2.cpp.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/cube_root_lanes.hpp"

namespace veltrane::math::lanes {
namespace {

// In an unnamed namespace, so that each unit including it keeps the code of its instruction set
// to itself: no inline function compiled for a wider set can stand in for a narrower one's.
struct Sse2 {
    static constexpr std::size_t kWidth = 2;

    // Intrinsic types, for the pack passes.
    using V = __m128d;
    using Mask = __m128d;
    // GCC vector types, for the cube root's integer work on the bits of doubles.
    using Real = double __attribute__((vector_size(16)));
    using Bits = std::uint64_t __attribute__((vector_size(16)));

    static V load(const double* from) noexcept { return _mm_loadu_pd(from); }
    static V load_first(const double* from, std::size_t count) noexcept {
        return count == kWidth ? _mm_loadu_pd(from) : _mm_load_sd(from);
    }
    static void store(double* to, V v) noexcept { _mm_storeu_pd(to, v); }
    static V splat(double x) noexcept { return _mm_set1_pd(x); }
    static V add(V a, V b) noexcept { return _mm_add_pd(a, b); }
    static V sub(V a, V b) noexcept { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) noexcept { return _mm_mul_pd(a, b); }
    static V div(V a, V b) noexcept { return _mm_div_pd(a, b); }
    static V sqrt(V a) noexcept { return _mm_sqrt_pd(a); }
    static V abs(V a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static V neg(V a) noexcept { return _mm_xor_pd(_mm_set1_pd(-0.0), a); }
    static V max(V a, V b) noexcept { return _mm_max_pd(a, b); }
    static Mask gt(V a, V b) noexcept { return _mm_cmpgt_pd(a, b); }
    static Mask lt(V a, V b) noexcept { return _mm_cmplt_pd(a, b); }
    static Mask unordered(V a, V b) noexcept { return _mm_cmpunord_pd(a, b); }
    // Lanes where a is not at most b, NaN included.
    static Mask not_at_most(V a, V b) noexcept { return _mm_cmpnle_pd(a, b); }
    static Mask mask_or(Mask a, Mask b) noexcept { return _mm_or_pd(a, b); }
    static Mask mask_and(Mask a, Mask b) noexcept { return _mm_and_pd(a, b); }
    static V select(Mask m, V if_set, V if_clear) noexcept {
        return _mm_or_pd(_mm_and_pd(m, if_set), _mm_andnot_pd(m, if_clear));
    }
    static bool any(Mask m) noexcept { return _mm_movemask_pd(m) != 0; }
    static double hmax(V v) noexcept { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
    // hmax of kWidth packs stored one after the other, lane k the largest lane of pack k.
    static V hmax_each(const double* packs) noexcept {
        const V first = _mm_loadu_pd(packs);
        const V second = _mm_loadu_pd(packs + 2);
        return _mm_max_pd(_mm_unpacklo_pd(first, second), _mm_unpackhi_pd(first, second));
    }
    static void cube_roots(const double* x, double* y, std::size_t count) noexcept {
        cube_root_many_sse2(x, y, count);
    }

    // Lane by lane, the full product of the low 32 bits of a and of b.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(
            _mm_mul_epu32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
    }
    template <class BitMask>
    static unsigned lane_bits(BitMask mask) noexcept {
        return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(mask)));
    }

    // SSE2 compares 32-bit words only; a compiler turns a 64-bit comparison into scalar code.
    // With the sign cleared, the high word alone tells a normal magnitude (0x00100000 to
    // 0x7fefffff) and infinity or NaN (from 0x7ff00000); zero needs both words zero.
    static void classify(Bits magnitude, Bits& special, Bits& normal) noexcept {
        const __m128i words = reinterpret_cast<__m128i>(magnitude);
        const __m128i high = _mm_shuffle_epi32(words, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i low = _mm_shuffle_epi32(words, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i zero = _mm_cmpeq_epi32(_mm_or_si128(high, low), _mm_setzero_si128());
        const __m128i infinite_or_nan = _mm_cmpgt_epi32(high, _mm_set1_epi32(0x7fefffff));
        const __m128i at_least_normal = _mm_cmpgt_epi32(high, _mm_set1_epi32(0x000fffff));
        special = reinterpret_cast<Bits>(_mm_or_si128(zero, infinite_or_nan));
        normal = reinterpret_cast<Bits>(_mm_andnot_si128(infinite_or_nan, at_least_normal));
    }
};

}  // namespace
}  // namespace veltrane::math::lanes
