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

    // The masked form: GCC 12 warns on the undefined register the plain one starts from.
    static Real gather(const double* words, Bits index) noexcept {
        return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, reinterpret_cast<__m512i>(index),
                                        words, sizeof(double));
    }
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
