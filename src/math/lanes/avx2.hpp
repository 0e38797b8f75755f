// Four lanes with AVX2. Include it only from a translation unit named *_avx2.cpp, which is
// compiled with -mavx2.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "math/cube_root_lanes.hpp"

namespace veltrane::math::lanes {
namespace {

// In an unnamed namespace, so that each unit including it keeps the code of its instruction set
// to itself: no inline function compiled for a wider set can stand in for a narrower one's.
struct Avx2 {
    static constexpr std::size_t kWidth = 4;

    // Intrinsic types, for the pack passes.
    using V = __m256d;
    using Mask = __m256d;
    // GCC vector types, for the cube root's integer work on the bits of doubles.
    using Real = double __attribute__((vector_size(32)));
    using Bits = std::uint64_t __attribute__((vector_size(32)));

    static V load(const double* from) noexcept { return _mm256_loadu_pd(from); }
    static V load_first(const double* from, std::size_t count) noexcept {
        const __m256i lanes = _mm256_setr_epi64x(0, 1, 2, 3);
        const __m256i below =
            _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(count)), lanes);
        return _mm256_maskload_pd(from, below);
    }
    static void store(double* to, V v) noexcept { _mm256_storeu_pd(to, v); }
    static V splat(double x) noexcept { return _mm256_set1_pd(x); }
    static V add(V a, V b) noexcept { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) noexcept { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) noexcept { return _mm256_mul_pd(a, b); }
    static V div(V a, V b) noexcept { return _mm256_div_pd(a, b); }
    static V sqrt(V a) noexcept { return _mm256_sqrt_pd(a); }
    static V abs(V a) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static V neg(V a) noexcept { return _mm256_xor_pd(_mm256_set1_pd(-0.0), a); }
    static V max(V a, V b) noexcept { return _mm256_max_pd(a, b); }
    static Mask gt(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Mask lt(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static Mask unordered(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_UNORD_Q); }
    // Lanes where a is not at most b, NaN included.
    static Mask not_at_most(V a, V b) noexcept { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
    static Mask mask_or(Mask a, Mask b) noexcept { return _mm256_or_pd(a, b); }
    static Mask mask_and(Mask a, Mask b) noexcept { return _mm256_and_pd(a, b); }
    static V select(Mask m, V if_set, V if_clear) noexcept {
        return _mm256_blendv_pd(if_clear, if_set, m);
    }
    static bool any(Mask m) noexcept { return _mm256_movemask_pd(m) != 0; }
    static double hmax(V v) noexcept {
        const __m128d halves = _mm_max_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
        return _mm_cvtsd_f64(_mm_max_sd(halves, _mm_unpackhi_pd(halves, halves)));
    }
    // hmax of kWidth packs stored one after the other, lane k the largest lane of pack k: the
    // pairs of lanes first, then the halves.
    static V hmax_each(const double* packs) noexcept {
        const V p0 = _mm256_loadu_pd(packs);
        const V p1 = _mm256_loadu_pd(packs + 4);
        const V p2 = _mm256_loadu_pd(packs + 8);
        const V p3 = _mm256_loadu_pd(packs + 12);
        const V pairs01 = _mm256_max_pd(_mm256_unpacklo_pd(p0, p1), _mm256_unpackhi_pd(p0, p1));
        const V pairs23 = _mm256_max_pd(_mm256_unpacklo_pd(p2, p3), _mm256_unpackhi_pd(p2, p3));
        return _mm256_max_pd(_mm256_permute2f128_pd(pairs01, pairs23, 0x20),
                             _mm256_permute2f128_pd(pairs01, pairs23, 0x31));
    }
    static void cube_roots(const double* x, double* y, std::size_t count) noexcept {
        cube_root_many_avx2(x, y, count);
    }

    // Lane by lane, the full product of the low 32 bits of a and of b.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(
            _mm256_mul_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
    }
    template <class BitMask>
    static unsigned lane_bits(BitMask mask) noexcept {
        return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(mask)));
    }
};

}  // namespace
}  // namespace veltrane::math::lanes
