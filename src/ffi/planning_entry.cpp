// The C boundary: raw arguments in, a status and the calling thread's message out. No C++ type
// and no exception crosses it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ffi/last_error.hpp"
#include "ffi/result_record.hpp"
#include "ffi/veltrane_native_planning.h"
#include "icsp/icsp_plan.hpp"
#include "icsp/lane_dispatch.hpp"
#include "platform/library_load.hpp"

extern "C" VELTRANE_API int32_t veltrane_icsp_plan(const double* waypoints, int32_t waypoint_count,
                                                   int32_t dof, const double* velocity_limits,
                                                   const double* acceleration_limits,
                                                   const double* jerk_limits,
                                                   const IcspOptions* options,
                                                   IcspResult** result) {
    using namespace veltrane;
    ffi::set_last_error("", 0);
    if (result == nullptr) {
        return ffi::report_failure("result 输出指针不能为空", VELTRANE_STATUS_INVALID_INPUT);
    }
    *result = nullptr;
    if (waypoints == nullptr) {
        return ffi::report_failure("waypoints 输入指针不能为空", VELTRANE_STATUS_INVALID_INPUT);
    }
    if (velocity_limits == nullptr || acceleration_limits == nullptr || jerk_limits == nullptr) {
        return ffi::report_failure("velocity/acceleration/jerk 限值指针不能为空",
                                   VELTRANE_STATUS_INVALID_INPUT);
    }
    if (options == nullptr) {
        return ffi::report_failure("options 输入指针不能为空", VELTRANE_STATUS_INVALID_INPUT);
    }
    if (waypoint_count < 4 || dof < 1) {
        return ffi::report_failure("waypoint_count 必须至少为 4，dof 必须大于零",
                                   VELTRANE_STATUS_INVALID_INPUT);
    }
    // Each option field is read exactly once, and only the iteration cap before it has passed.
    const int32_t max_iterations = options->max_iterations;
    if (max_iterations < 0) {
        return ffi::report_failure("max_iterations 不能为负数", VELTRANE_STATUS_INVALID_INPUT);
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
        return ffi::report_plan_error(planned.error());
    }
    return ffi::deliver_iterate(std::move(planned.value()), result);
}

// At load the library probes the processor and chooses its lanes, so that no planning call waits
// for the probe (each cpuid is a costly exit to the hypervisor on a virtual machine).
void veltrane::platform::prepare_library() noexcept {
    veltrane::icsp::choose_lane_kernel_at_load();
}

extern "C" VELTRANE_API const char* veltrane_last_error_message(void) {
    return veltrane::ffi::last_error();
}
