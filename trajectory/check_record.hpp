// A limit measurement as the C record hands it out.
#pragma once

#include <cstdint>

#include "limits.hpp"
#include "veltrane_trajectory.h"

namespace veltrane::trajectory {

inline VeltraneLimitCheck limit_check_record(const LimitReport& report) noexcept {
    return VeltraneLimitCheck{
        .worst_ratio = report.worst_ratio,
        .worst_joint = static_cast<int32_t>(report.worst_joint),
        .worst_segment = static_cast<int32_t>(report.worst_segment),
        .worst_quantity = static_cast<int32_t>(report.worst_quantity),
        .within_limits = report.within_limits ? 1 : 0,
    };
}

}  // namespace veltrane::trajectory
