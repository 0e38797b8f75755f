// Statuses and the calling thread's last message, as a C boundary hands them out. Both libraries
// compile this module into themselves, each over its own copy of the platform layer's message
// slot, so one library's messages never mix with the other's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/messages.hpp"
#include "core/plan_error.hpp"

namespace veltrane::core {

// The status a failure of this kind returns.
constexpr std::int32_t status_of(PlanErrorKind kind) noexcept {
    switch (kind) {
        case PlanErrorKind::InvalidInput:
            return 1;
        case PlanErrorKind::NumericalFailure:
            return 2;
        case PlanErrorKind::NotConverged:
            return 3;
        case PlanErrorKind::IterationsOverflow:
            return 4;
        case PlanErrorKind::Stopped:
            return 5;
    }
    return 2;
}

// The text before a failure of this kind at the C boundary.
constexpr std::string_view prefix_of(PlanErrorKind kind) noexcept {
    switch (kind) {
        case PlanErrorKind::InvalidInput:
            return messages::PrefixInvalidInput.pattern;
        case PlanErrorKind::NumericalFailure:
            return messages::PrefixNumericalFailure.pattern;
        case PlanErrorKind::NotConverged:
            return messages::PrefixNotConverged.pattern;
        case PlanErrorKind::IterationsOverflow:
            return {};
        case PlanErrorKind::Stopped:
            return messages::PrefixStopped.pattern;
    }
    return {};
}

// How a library's C boundary words its failures.
struct Wording {
    // Whether an argument the C boundary rejects itself reaches the host behind its kind's prefix,
    // as every failure inside the library does, or as its text stands.
    bool prefix_rejected_arguments;
    // How the doubles in the messages are written.
    NumberStyle numbers;
};

// This library's wording, which each library defines once, beside its C boundary.
Wording library_wording() noexcept;

// Every call that returns a status starts by clearing the calling thread's message.
void clear_message() noexcept;

// Stores `length` bytes as the calling thread's message, NUL bytes replaced by spaces (a NUL
// inside would cut the message short for every C reader). If the copy cannot be allocated, the
// message becomes the fixed out-of-memory text instead and the result is false.
bool store_message(const char* bytes, std::size_t length) noexcept;

// An argument the C boundary rejects: the message's text, behind its kind's prefix where the
// library's wording asks for one, and its kind's status.
std::int32_t reject_argument(const Message& message) noexcept;

// A failure inside the library: its message behind its kind's prefix, its numbers written in the
// library's style, and its kind's status. When the message cannot be stored, the thread gets the
// fixed out-of-memory text and the call returns the out-of-memory status instead.
std::int32_t report_error(const PlanError& error) noexcept;

// The calling thread's message; never null.
const char* last_message() noexcept;

}  // namespace veltrane::core
