/*
 * Turns a library status and its message into text for the user, or into an identifier that other
 * code can compare. The three public functions each ask the library afresh through one helper and
 * keep no state between calls. A message without an explanation gives an empty string, so callers
 * can append the result unchecked.
 */
#include "message_explain.hpp"

#include "veltrane_trajectory.h"

namespace veltrane::cli {
namespace {

// The library's explanation; identifier and cause stay NULL when the call itself is refused.
VeltraneMessageExplanation explained(std::int32_t status, std::string_view message) {
    VeltraneMessageExplanation explanation{};
    explanation.size = sizeof(explanation);
    if (veltrane_trajectory_explain_message(status, message.data(), message.size(), &explanation) !=
        VELTRANE_TRAJECTORY_STATUS_OK) {
        // Drops whatever a refused call left behind, so the null tests in the callers hold.
        explanation = VeltraneMessageExplanation{};
    }
    return explanation;
}

std::string where_in_file(const VeltraneMessageValue& value, const WaypointLine& line_of) {
    const bool segment = value.role == VELTRANE_MESSAGE_VALUE_SEGMENT;
    // The sign is tested before the cast below, which would turn -1 into a huge index.
    if ((!segment && value.role != VELTRANE_MESSAGE_VALUE_WAYPOINT) || value.index < 0) {
        return {};
    }
    const auto index = static_cast<std::size_t>(value.index);
    const std::size_t first = line_of(index);
    if (first == 0) {
        return {};
    }
    const std::string number = std::to_string(index);
    if (segment) {
        const std::size_t second = line_of(index + 1);
        return "  segment " + number + " runs from the waypoint on line " + std::to_string(first) +
               (second == 0 ? std::string() : " to the one on line " + std::to_string(second)) +
               " of the path file\n";
    }
    return "  waypoint " + number + " is on line " + std::to_string(first) + " of the path file\n";
}

}  // namespace

std::string explain_message(std::int32_t status, std::string_view message,
                            const WaypointLine& line_of, std::string_view remedy) {
    const VeltraneMessageExplanation explanation = explained(status, message);
    // Building a std::string from a null pointer is undefined, so this test comes first.
    if (explanation.cause == nullptr) {
        return {};
    }
    std::string out = "  in English: " + std::string(explanation.cause) + "\n  remedy: " +
                      (remedy.empty() ? std::string(explanation.remedy) : std::string(remedy)) +
                      "\n";
    for (std::int32_t k = 0; k < explanation.value_count; ++k) {
        out += where_in_file(explanation.values[k], line_of);
    }
    return out;
}

std::string message_in_english(std::int32_t status, std::string_view message,
                               std::string_view remedy) {
    const VeltraneMessageExplanation explanation = explained(status, message);
    if (explanation.cause == nullptr) {
        return {};
    }
    return std::string(explanation.cause) +
           " Remedy: " + (remedy.empty() ? std::string(explanation.remedy) : std::string(remedy));
}

std::string message_identifier(std::int32_t status, std::string_view message) {
    const VeltraneMessageExplanation explanation = explained(status, message);
    // Empty equals no identifier name, so comparisons simply fail.
    return explanation.identifier == nullptr ? std::string() : explanation.identifier;
}

}  // namespace veltrane::cli
