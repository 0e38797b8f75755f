/*
 * Turns a finished plan into the C record a host owns, and later frees it. Delivery first checks
 * that the iteration number fits, then allocates the record and moves the three arrays into it,
 * and publishes the pointer last. From then on the host holds the only reference, and the free
 * function returns the arrays and the record to the same platform heap.
 */
#include "ffi/result_record.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/call_status.hpp"
#include "platform/heap.hpp"

// Hosts compile against this layout; it must never move.
static_assert(sizeof(IcspOptions) == 24);
static_assert(offsetof(IcspOptions, convergence_threshold) == 0);
static_assert(offsetof(IcspOptions, max_iterations) == 8);
static_assert(offsetof(IcspOptions, enforce_final_scale) == 12);
static_assert(offsetof(IcspOptions, final_scale_tolerance) == 16);
// These offsets assume 8-byte pointers: a 4-byte count at 8 is padded up to the next pointer at
// 16, while the last count at 40 and iterations at 44 share one 8-byte slot.
static_assert(sizeof(IcspResult) == 56);
static_assert(offsetof(IcspResult, time_knots) == 0);
static_assert(offsetof(IcspResult, time_knot_count) == 8);
static_assert(offsetof(IcspResult, segment_durations) == 16);
static_assert(offsetof(IcspResult, segment_duration_count) == 24);
static_assert(offsetof(IcspResult, segment_scales) == 32);
static_assert(offsetof(IcspResult, segment_scale_count) == 40);
static_assert(offsetof(IcspResult, iterations) == 44);
static_assert(offsetof(IcspResult, convergence_metric) == 48);

namespace veltrane::ffi {
namespace {

int32_t saturated_count(std::size_t length) noexcept {
    // Clamping keeps an oversized count positive, which the free function requires before it
    // releases an array.
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

}  // namespace

IcspResult* build_result_record(icsp::IcspIterate iterate) noexcept {
    auto* const record = static_cast<IcspResult*>(platform::heap_allocate(sizeof(IcspResult)));
    if (record == nullptr) {
        // No release() has run yet, so the iterate still owns its arrays.
        return nullptr;
    }
    // The arrays were created at their final length, so they pass over as they are.
    record->time_knot_count = saturated_count(iterate.time_knots.size());
    // The size is read before release() gives the array up; keep that order for all three.
    record->time_knots = iterate.time_knots.release();
    record->segment_duration_count = saturated_count(iterate.segment_durations.size());
    record->segment_durations = iterate.segment_durations.release();
    record->segment_scale_count = saturated_count(iterate.segment_scales.size());
    record->segment_scales = iterate.segment_scales.release();
    record->iterations = static_cast<int32_t>(iterate.iterations);
    record->convergence_metric = iterate.convergence_metric;
    return record;
}

int32_t deliver_iterate(icsp::IcspIterate iterate, IcspResult** result) noexcept {
    // With max_iterations at 2147483647, iteration 2147483648 is possible and ends here.
    if (iterate.iterations > static_cast<std::uint64_t>(INT32_MAX)) {
        return core::report_error(core::PlanError(core::messages::IterationsOverflow));
    }
    IcspResult* const record = build_result_record(std::move(iterate));
    if (record == nullptr) {
        return core::report_error(core::out_of_memory());
    }
    *result = record;
    return VELTRANE_STATUS_OK;
}

}  // namespace veltrane::ffi

extern "C" VELTRANE_API void veltrane_icsp_result_free(IcspResult* result) {
    if (result == nullptr) {
        return;
    }
    if (result->time_knots != nullptr && result->time_knot_count > 0) {
        veltrane::platform::heap_release(result->time_knots);
    }
    if (result->segment_durations != nullptr && result->segment_duration_count > 0) {
        veltrane::platform::heap_release(result->segment_durations);
    }
    if (result->segment_scales != nullptr && result->segment_scale_count > 0) {
        veltrane::platform::heap_release(result->segment_scales);
    }
    // The record goes last because the array pointers are read from it.
    veltrane::platform::heap_release(result);
}
