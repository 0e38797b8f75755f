// The calling thread's last message, as the C interface stores and hands it out.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/plan_error.hpp"

namespace veltrane::ffi {

// Stores `length` bytes as the calling thread's message, NUL bytes replaced by spaces. If the copy
// cannot be allocated, the thread's message becomes the fixed out-of-memory text instead and the
// result is false: the call then reports the exhausted heap, not the failure it meant to report.
bool set_last_error(const char* bytes, std::size_t length) noexcept;

// Stores `message` and returns `status`, or the out-of-memory status when the message could not be
// stored.
int report_failure(std::string_view message, int status) noexcept;

// The calling thread's message; never null.
const char* last_error() noexcept;

// Stores the error behind its kind's prefix and returns the kind's status code (or the
// out-of-memory status when the message could not be stored).
int report_plan_error(const core::PlanError& error) noexcept;

}  // namespace veltrane::ffi
