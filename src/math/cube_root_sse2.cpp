// cube_root in two lanes with SSE2.
#include "math/cube_root_lanes_kernel.hpp"
#include "math/lanes/sse2.hpp"

namespace veltrane::math {

void cube_root_many_sse2(const double* x, double* y, std::size_t n) noexcept {
    cube_root_lanes::cube_root_many<lanes::Sse2>(x, y, n);
}

}  // namespace veltrane::math
