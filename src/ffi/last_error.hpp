// The calling thread's last message, as the C interface stores and hands it out.
#pragma once

#include <cstddef>

#include "core/plan_error.hpp"

namespace veltrane::ffi {

// Stores `length` bytes as the calling thread's message, NUL bytes replaced by spaces. If the copy
// cannot be allocated, the thread's message becomes the fixed out-of-memory text instead.
void set_last_error(const char* bytes, std::size_t length) noexcept;

// The calling thread's message; never null.
const char* last_error() noexcept;

// Stores the error behind its kind's prefix and returns the kind's status code.
int report_plan_error(const core::PlanError& error) noexcept;

}  // namespace veltrane::ffi
