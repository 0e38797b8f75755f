// cube_root in eight lanes with AVX-512 (this file is compiled with -mavx512f, dq, vl and bw).
#include <immintrin.h>

#include <cstdint>

#include "icsp/cube_root_lanes.hpp"
#include "icsp/cube_root_lanes_kernel.hpp"

namespace veltrane::icsp {
namespace {

struct Avx512Lanes {
    static constexpr std::size_t kWidth = 8;
    using Real = double __attribute__((vector_size(64)));
    using Bits = std::uint64_t __attribute__((vector_size(64)));

    // The operands always fit 32 bits, so AVX-512 DQ's 64-bit multiply gives the same product.
    static Bits multiply_low_halves(Bits a, Bits b) noexcept { return a * b; }
    template <class Mask>
    static unsigned lane_bits(Mask mask) noexcept {
        return static_cast<unsigned>(_mm512_movepi64_mask(reinterpret_cast<__m512i>(mask)));
    }
};

}  // namespace

void cube_root_many_avx512(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<Avx512Lanes>(x, y, n);
}

}  // namespace veltrane::icsp
