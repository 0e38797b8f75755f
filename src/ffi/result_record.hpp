// Turning the planner's kept iterate into the C result record a host owns.
#pragma once

#include "ffi/veltrane_native_planning.h"
#include "icsp/icsp_plan.hpp"

namespace veltrane::ffi {

// Hands the iterate's arrays over to a new record without copying them. Returns null, with the
// iterate's arrays released, when the record itself cannot be allocated. The iterate's number
// must fit int32_t.
IcspResult* build_result_record(icsp::IcspIterate iterate) noexcept;

// The last step of a successful planning call: stores the record in `*result` and returns 0, or
// returns 4 (the iteration number does not fit the record) or 2 (no memory for the record) with
// the iterate released, `*result` untouched and the thread's message set.
int32_t deliver_iterate(icsp::IcspIterate iterate, IcspResult** result) noexcept;

}  // namespace veltrane::ffi
