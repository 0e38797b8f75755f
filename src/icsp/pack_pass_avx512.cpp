// The pack pass on eight lanes (AVX-512 F, DQ, VL and BW). Compiled with those instruction sets
// and reached only through the dispatch, on processors that have them.
#include "icsp/pack_kernel.hpp"
#include "math/lanes/avx512.hpp"

namespace veltrane::icsp {

std::size_t pack_pass_avx512(const PackPass& pass) noexcept {
    return run_pack_pass<math::lanes::Avx512>(pass);
}

}  // namespace veltrane::icsp
