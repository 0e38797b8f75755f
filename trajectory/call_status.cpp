#include "call_status.hpp"

#include <cstring>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"
#include "veltrane_trajectory.h"

namespace veltrane::trajectory {
namespace {

// Static texts cost no allocation: every call begins with the empty message, and a thread whose
// heap ran out must still be told so.
constexpr char empty_message[] = "";
constexpr char out_of_memory_message[] = "数值计算失败：内存不足";

// Stores `prefix` followed by `text` and returns `status`, or stores the fixed out-of-memory text
// and returns status 2 when the copy cannot be kept.
std::int32_t store(std::string_view prefix, std::string_view text, std::int32_t status) noexcept {
    const std::size_t length = prefix.size() + text.size();
    auto* const copy = static_cast<char*>(platform::heap_allocate(length + 1));
    if (copy != nullptr) {
        // An empty view may have no data at all, which memcpy must not be given.
        if (!prefix.empty()) {
            std::memcpy(copy, prefix.data(), prefix.size());
        }
        if (!text.empty()) {
            std::memcpy(copy + prefix.size(), text.data(), text.size());
        }
        copy[length] = '\0';
        if (platform::replace_thread_message(copy, true)) {
            return status;
        }
    }
    (void)platform::replace_thread_message(out_of_memory_message, false);
    return VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE;
}

}  // namespace

void clear_message() noexcept {
    (void)platform::replace_thread_message(empty_message, false);
}

std::int32_t reject_argument(std::string_view message) noexcept {
    return store({}, message, VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
}

std::int32_t report_error(const core::PlanError& error) noexcept {
    // The core of this library fails only with these two kinds.
    if (error.kind() == core::PlanErrorKind::InvalidInput) {
        return store("输入非法：", error.message(), VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    }
    return store("数值计算失败：", error.message(), VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE);
}

VeltraneLimitCheck limit_check_record(const LimitReport& report) noexcept {
    return VeltraneLimitCheck{
        .worst_ratio = report.worst_ratio,
        .worst_joint = static_cast<int32_t>(report.worst_joint),
        .worst_segment = static_cast<int32_t>(report.worst_segment),
        .worst_quantity = static_cast<int32_t>(report.worst_quantity),
        .within_limits = report.within_limits ? 1 : 0,
    };
}

const char* last_message() noexcept {
    const char* const text = platform::thread_message();
    return text == nullptr ? empty_message : text;
}

}  // namespace veltrane::trajectory
