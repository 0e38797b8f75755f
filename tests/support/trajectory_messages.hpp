// The form every failure message of the trajectory library takes, for the tests and the fuzzers
// that hold its calls to their contract.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "veltrane_trajectory.h"

namespace trajectory_messages {

// What every failure of this library leaves, whichever call failed: the text of its status first
// ("输入非法：" for status 1, also for an argument the C boundary refuses itself; "数值计算失败："
// for status 2), and every number no longer than the shortest text that reads back to its value,
// which std::to_chars writes. Plain digits, up to 20 of them, may be an index (written in plain
// decimal, up to 2^64 - 1) and are let through. Returns the first fault, or "".
inline std::string message_fault(int32_t status, std::string_view message) {
    const std::string_view prefix =
        status == VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT       ? "输入非法："
        : status == VELTRANE_TRAJECTORY_STATUS_NUMERICAL_FAILURE ? "数值计算失败："
        : status == VELTRANE_TRAJECTORY_STATUS_STOPPED           ? "已停止："
                                                                 : "";
    if (prefix.empty() || !message.starts_with(prefix)) {
        return "status " + std::to_string(status) + " with \"" + std::string(message) + "\"";
    }
    const auto is_digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const auto in_word = [&](std::size_t at) {
        const char c = message[at];
        return is_digit(c) || std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' ||
               c == '.';
    };
    for (std::size_t at = 0; at < message.size(); ++at) {
        const bool starts =
            is_digit(message[at]) ||
            (message[at] == '-' && at + 1 < message.size() && is_digit(message[at + 1]));
        if (!starts || (at > 0 && in_word(at - 1))) {
            continue;
        }
        // -d[.d][e±d]: the longest number that starts here.
        std::size_t end = at + 1;
        const auto digits = [&] {
            while (end < message.size() && is_digit(message[end])) {
                ++end;
            }
        };
        digits();
        if (end + 1 < message.size() && message[end] == '.' && is_digit(message[end + 1])) {
            ++end;
            digits();
        }
        if (end + 2 < message.size() && message[end] == 'e' &&
            (message[end + 1] == '+' || message[end + 1] == '-') && is_digit(message[end + 2])) {
            end += 2;
            digits();
        }
        const std::string number(message.substr(at, end - at));
        const bool may_be_index =
            number.size() <= 20 && number.find_first_not_of("0123456789") == std::string::npos;
        // from_chars reads correctly rounded everywhere; mingw's strtod misreads a few doubles.
        double value = 0.0;
        (void)std::from_chars(number.data(), number.data() + number.size(), value);
        char shortest[32];
        const auto written = std::to_chars(shortest, shortest + sizeof shortest, value);
        if (!may_be_index && number.size() > static_cast<std::size_t>(written.ptr - shortest)) {
            return "\"" + number + "\" is longer than \"" + std::string(shortest, written.ptr) +
                   "\" in \"" + std::string(message) + "\"";
        }
        at = end;
    }
    return "";
}

}  // namespace trajectory_messages
