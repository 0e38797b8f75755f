#include "ffi/last_error.hpp"

#include <cstring>
#include <string_view>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"

namespace veltrane::ffi {
namespace {

// Static texts cost no allocation: every call begins by storing the empty message, and a thread
// whose heap ran out must still be told so.
constexpr char empty_message[] = "";
constexpr char out_of_memory_message[] = "数值计算失败：内存不足";

std::string_view prefix_of(core::PlanErrorKind kind) noexcept {
    switch (kind) {
        case core::PlanErrorKind::InvalidInput:
            return "输入非法：";
        case core::PlanErrorKind::NumericalFailure:
            return "数值计算失败：";
        case core::PlanErrorKind::NotConverged:
            return "ICSP 未收敛：";
    }
    return {};
}

int status_of(core::PlanErrorKind kind) noexcept {
    switch (kind) {
        case core::PlanErrorKind::InvalidInput:
            return 1;
        case core::PlanErrorKind::NumericalFailure:
            return 2;
        case core::PlanErrorKind::NotConverged:
            return 3;
    }
    return 2;
}

void store_static(const char* text) noexcept {
    (void)platform::replace_thread_message(text, false);
}

constexpr int out_of_memory_status = 2;

// Stores the concatenation of `parts` as one message; false when the fixed out-of-memory text had
// to take its place.
template <std::size_t N>
bool store_joined(const std::string_view (&parts)[N]) noexcept {
    std::size_t length = 0;
    for (const std::string_view part : parts) {
        length += part.size();
    }
    if (length == 0) {
        store_static(empty_message);
        return true;
    }
    auto* const copy = static_cast<char*>(platform::heap_allocate(length + 1));
    if (copy == nullptr) {
        store_static(out_of_memory_message);
        return false;
    }
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        std::memcpy(copy + at, part.data(), part.size());
        at += part.size();
    }
    // A NUL inside would cut the message short for every C reader.
    for (std::size_t i = 0; i < length; ++i) {
        if (copy[i] == '\0') {
            copy[i] = ' ';
        }
    }
    copy[length] = '\0';
    if (!platform::replace_thread_message(copy, true)) {
        store_static(out_of_memory_message);
        return false;
    }
    return true;
}

}  // namespace

bool set_last_error(const char* bytes, std::size_t length) noexcept {
    const std::string_view parts[] = {{bytes, length}};
    return store_joined(parts);
}

int report_failure(std::string_view message, int status) noexcept {
    return set_last_error(message.data(), message.size()) ? status : out_of_memory_status;
}

const char* last_error() noexcept {
    const char* const text = platform::thread_message();
    return text == nullptr ? empty_message : text;
}

int report_plan_error(const core::PlanError& error) noexcept {
    const core::ErrorMessage message = error.message();
    const std::string_view parts[] = {prefix_of(error.kind()), message};
    return store_joined(parts) ? status_of(error.kind()) : out_of_memory_status;
}

}  // namespace veltrane::ffi
