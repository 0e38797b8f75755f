// The segment checks in four lanes; compiled with -mavx2.
#include "math/lanes/avx2.hpp"
#include "segment_checks_kernel.hpp"

namespace veltrane::trajectory {

SegmentCheckLanes segment_checks_avx2() noexcept {
    return segment_check_lanes<math::lanes::Avx2>();
}

}  // namespace veltrane::trajectory
