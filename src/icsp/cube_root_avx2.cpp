// cube_root in four lanes with AVX2 (this file is compiled with -mavx2).
#include <immintrin.h>

#include <cstdint>

#include "icsp/cube_root_lanes.hpp"
#include "icsp/cube_root_lanes_kernel.hpp"

namespace veltrane::icsp {
namespace {

struct Avx2Lanes {
    static constexpr std::size_t kWidth = 4;
    using Real = double __attribute__((vector_size(32)));
    using Bits = std::uint64_t __attribute__((vector_size(32)));

    // Lane by lane, the full product of the low 32 bits of a and of b.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept {
        return reinterpret_cast<Bits>(
            _mm256_mul_epu32(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
    }
    template <class Mask>
    static unsigned lane_bits(Mask mask) noexcept {
        return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(mask)));
    }
};

}  // namespace

void cube_root_many_avx2(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<Avx2Lanes>(x, y, n);
}

}  // namespace veltrane::icsp
