// The C boundary: raw arguments in, a status and the calling thread's message out. No C++ type
// and no exception crosses it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/call_status.hpp"
#include "ffi/result_record.hpp"
#include "ffi/veltrane_native_planning.h"
#include "icsp/icsp_plan.hpp"
#include "icsp/lane_dispatch.hpp"
#include "platform/library_load.hpp"

static_assert(veltrane::core::status_of(veltrane::core::PlanErrorKind::InvalidInput) ==
              VELTRANE_STATUS_INVALID_INPUT);
static_assert(veltrane::core::status_of(veltrane::core::PlanErrorKind::NumericalFailure) ==
              VELTRANE_STATUS_NUMERICAL_FAILURE);
static_assert(veltrane::core::status_of(veltrane::core::PlanErrorKind::NotConverged) ==
              VELTRANE_STATUS_NOT_CONVERGED);
static_assert(veltrane::core::status_of(veltrane::core::PlanErrorKind::IterationsOverflow) ==
              VELTRANE_STATUS_ITERATIONS_OVERFLOW);

extern "C" VELTRANE_API int32_t veltrane_icsp_plan(const double* waypoints, int32_t waypoint_count,
                                                   int32_t dof, const double* velocity_limits,
                                                   const double* acceleration_limits,
                                                   const double* jerk_limits,
                                                   const IcspOptions* options,
                                                   IcspResult** result) {
    using namespace veltrane;
    core::clear_message();
    if (result == nullptr) {
        return core::reject_argument(core::messages::NullResult);
    }
    *result = nullptr;
    if (waypoints == nullptr) {
        return core::reject_argument(core::messages::NullWaypoints);
    }
    if (velocity_limits == nullptr || acceleration_limits == nullptr || jerk_limits == nullptr) {
        return core::reject_argument(core::messages::NullLimits);
    }
    if (options == nullptr) {
        return core::reject_argument(core::messages::NullOptions);
    }
    if (waypoint_count < 4 || dof < 1) {
        return core::reject_argument(core::messages::PlanCounts);
    }
    // Each option field is read exactly once, and only the iteration cap before it has passed.
    const int32_t max_iterations = options->max_iterations;
    if (max_iterations < 0) {
        return core::reject_argument(core::messages::NegativeIterations);
    }
    const icsp::PlanOptions plan_options{
        .convergence_threshold = options->convergence_threshold,
        .max_iterations = static_cast<std::uint64_t>(max_iterations),
        .enforce_final_scale = options->enforce_final_scale != 0,
        .final_scale_tolerance = options->final_scale_tolerance,
    };

    const auto waypoint_total = static_cast<std::size_t>(waypoint_count);
    const auto joint_total = static_cast<std::size_t>(dof);
    const icsp::PlanInputs inputs{
        .waypoints = std::span<const double>(waypoints, waypoint_total * joint_total),
        .waypoint_count = waypoint_total,
        .dof = joint_total,
        .velocity_limits = std::span<const double>(velocity_limits, joint_total),
        .acceleration_limits = std::span<const double>(acceleration_limits, joint_total),
        .jerk_limits = std::span<const double>(jerk_limits, joint_total),
    };

    auto planned = icsp::icsp_plan(inputs, plan_options);
    if (!planned) {
        return core::report_error(planned.error());
    }
    return ffi::deliver_iterate(std::move(planned.value()), result);
}

// The planner's argument messages reach the host as they stand and its numbers are positional:
// hosts match these texts byte for byte.
veltrane::core::Wording veltrane::core::library_wording() noexcept {
    return {.prefix_rejected_arguments = false, .numbers = NumberStyle::Positional};
}

// At load the library probes the processor and chooses its lanes, so that no planning call waits
// for the probe (each cpuid is a costly exit to the hypervisor on a virtual machine).
void veltrane::platform::prepare_library() noexcept {
    veltrane::icsp::choose_lane_kernel_at_load();
}

extern "C" VELTRANE_API const char* veltrane_last_error_message(void) {
    return veltrane::core::last_message();
}
