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
};

}  // namespace

void cube_root_many_sse2(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<Sse2Lanes>(x, y, n);
}

}  // namespace veltrane::icsp
