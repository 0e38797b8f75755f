// cube_root in two lanes with SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include <cstdint>

#include "icsp/cube_root_lanes.hpp"
#include "icsp/cube_root_lanes_kernel.hpp"

namespace veltrane::icsp {
namespace {

struct Sse2Lanes {
    static constexpr std::size_t kWidth = 2;
    using Real = double __attribute__((vector_size(16)));
    using Bits = std::uint64_t __attribute__((vector_size(16)));

    // Lane by lane, the full product of the low 32 bits of a and of b.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(
            _mm_mul_epu32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
    }
    template <class Mask>
    static unsigned lane_bits(Mask mask) noexcept {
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

void cube_root_many_sse2(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<Sse2Lanes>(x, y, n);
}

}  // namespace veltrane::icsp
