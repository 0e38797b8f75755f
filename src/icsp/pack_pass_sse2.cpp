// The pack pass on two lanes (SSE2, which every x86-64 processor has).
#include "icsp/pack_kernel.hpp"
#include "math/lanes/sse2.hpp"

namespace veltrane::icsp {

std::size_t pack_pass_sse2(const PackPass& pass) noexcept {
    return run_pack_pass<math::lanes::Sse2>(pass);
}

}  // namespace veltrane::icsp
