// cube_root in eight lanes with AVX-512 (this file is compiled with -mavx512f, dq, vl and bw).
#include "math/cube_root_lanes_kernel.hpp"
#include "math/lanes/avx512.hpp"

namespace veltrane::math {

void cube_root_many_avx512(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<lanes::Avx512>(x, y, n);
}

}  // namespace veltrane::math
