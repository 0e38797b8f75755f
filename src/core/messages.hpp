// The messages of both libraries, by name: core::messages::WaypointsNotFinite and so on, one
// constant per entry of messages.def, which holds each text once (with its explanation for
// hosts, which only the trajectory library's message_explain.cpp reads).
#pragma once

#include <cstdint>
#include <string_view>

namespace veltrane::core {

// What a failure is, and so its status and its prefix at the C boundary.
enum class PlanErrorKind : std::uint8_t {
    InvalidInput,        // status 1
    NumericalFailure,    // status 2
    NotConverged,        // status 3
    IterationsOverflow,  // status 4, no prefix
    Stopped,             // status 5: a long call of the trajectory library asked to stop
};

// A message of the catalogue: its kind and its text, whose "{}" the numbers fill.
struct Message {
    PlanErrorKind kind;
    std::string_view pattern;
};

namespace messages {

#define VELTRANE_MESSAGE(name, kind, pattern, cause, remedy) \
    inline constexpr Message name{PlanErrorKind::kind, pattern};
#include "core/messages.def"
#undef VELTRANE_MESSAGE

}  // namespace messages
}  // namespace veltrane::core
