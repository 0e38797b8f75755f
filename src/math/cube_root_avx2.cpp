// cube_root in four lanes with AVX2 (this file is compiled with -mavx2).
#include "math/cube_root_lanes_kernel.hpp"
#include "math/lanes/avx2.hpp"

namespace veltrane::math {

void cube_root_many_avx2(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<lanes::Avx2>(x, y, n);
}

}  // namespace veltrane::math
