// Status codes and the calling thread's last message, as the C interface hands them out. The
// message slot is the platform layer's; this library has its own copy of that layer, so its
// messages never mix with the planning library's.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/plan_error.hpp"
#include "limits.hpp"
#include "veltrane_trajectory.h"

namespace veltrane::trajectory {

// Every call that returns a status starts by clearing the calling thread's message.
void clear_message() noexcept;

// An argument the C interface rejects: its message as it stands, status 1.
std::int32_t reject_argument(std::string_view message) noexcept;

// A failure of the core, behind its kind's prefix: status 1 or 2.
std::int32_t report_error(const core::PlanError& error) noexcept;

// A measurement as the C record hands it out.
VeltraneLimitCheck limit_check_record(const LimitReport& report) noexcept;

// The calling thread's message; never null.
const char* last_message() noexcept;

}  // namespace veltrane::trajectory
