// Turning the planner's kept iterate into the C result record a host owns.
#pragma once

#include "ffi/veltrane_native_planning.h"
#include "icsp/icsp_plan.hpp"

namespace veltrane::ffi {

// Hands the iterate's arrays over to a new record without copying them. Returns null, with the
// iterate's arrays released, when the record itself cannot be allocated. The iterate's number
// must fit int32_t.
IcspResult* build_result_record(icsp::IcspIterate iterate) noexcept;

}  // namespace veltrane::ffi
