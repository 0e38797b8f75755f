// The pack pass on four lanes (AVX2). Compiled with -mavx2 and reached only through the
// dispatch, on processors that have it.
#include "icsp/pack_kernel.hpp"
#include "math/lanes/avx2.hpp"

namespace veltrane::icsp {

std::size_t pack_pass_avx2(const PackPass& pass) noexcept {
    return run_pack_pass<math::lanes::Avx2>(pass);
}

}  // namespace veltrane::icsp
