// The segment checks one joint at a time and in two lanes (SSE2, which every x86-64 processor
// has).
#include "math/lanes/scalar.hpp"
#include "math/lanes/sse2.hpp"
#include "segment_checks_kernel.hpp"

namespace veltrane::trajectory {

SegmentCheckLanes segment_checks_scalar() noexcept {
    return segment_check_lanes<math::lanes::Scalar>();
}

SegmentCheckLanes segment_checks_sse2() noexcept {
    return segment_check_lanes<math::lanes::Sse2>();
}

}  // namespace veltrane::trajectory
