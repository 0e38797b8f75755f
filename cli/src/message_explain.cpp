/*
 * Explains a library message in English by recognising which catalogue pattern produced it. A
 * leading prefix is cut off first, the rest is matched against the patterns, and the numbers found
 * in the placeholders are then traced to lines of the path file through the caller's `line_of`.
 * When no pattern fits, the prefix's own explanation is used, and without a prefix the result is
 * empty.
 */
#include "message_explain.hpp"

#include <optional>
#include <vector>

#include "core/message_catalogue.hpp"

namespace veltrane::cli {
namespace {

constexpr std::string_view placeholder = "{}";

// Tests single characters, not the form of a number: it admits what 1e-05, -inf and nan are made
// of.
bool number_character(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E' ||
           c == 'i' || c == 'n' || c == 'f' || c == 'a';
}

// The numbers that fill the pattern's placeholders when `text` is the whole pattern filled in.
std::optional<std::vector<std::string_view>> match(std::string_view pattern,
                                                   std::string_view text) {
    // These are views into `text`, so they are valid only as long as the message is. The pattern
    // "a {} b {}" with the text "a 3 b 0.5" gives "3" and "0.5".
    std::vector<std::string_view> numbers;
    while (true) {
        const auto hole = pattern.find(placeholder);
        const std::string_view literal = pattern.substr(0, hole);
        if (text.substr(0, literal.size()) != literal) {
            return std::nullopt;
        }
        text.remove_prefix(literal.size());
        if (hole == std::string_view::npos) {
            // After the last literal nothing may be left over, otherwise a pattern that is merely
            // the start of a longer message would match.
            return text.empty() ? std::optional(numbers) : std::nullopt;
        }
        pattern.remove_prefix(hole + placeholder.size());
        // A placeholder takes the longest run of number characters and gives none back, so the
        // literal right after it must not begin with one of them.
        std::size_t length = 0;
        while (length < text.size() && number_character(text[length])) {
            ++length;
        }
        if (length == 0) {
            return std::nullopt;
        }
        numbers.push_back(text.substr(0, length));
        text.remove_prefix(length);
    }
}

// What an index before a placeholder names: a segment (between two waypoints) or one waypoint.
enum class IndexKind { none, segment, waypoint };

// Compares the end of the text byte by byte, including the space after each word. A knot shares
// its waypoint's index, so both give the same kind.
IndexKind index_kind(std::string_view before) {
    constexpr std::string_view segment = "段 ";
    constexpr std::string_view waypoint = "路点 ";
    constexpr std::string_view knot = "节点 ";
    const auto ends_with = [&](std::string_view tail) {
        return before.size() >= tail.size() && before.substr(before.size() - tail.size()) == tail;
    };
    if (ends_with(segment)) {
        return IndexKind::segment;
    }
    if (ends_with(waypoint) || ends_with(knot)) {
        return IndexKind::waypoint;
    }
    return IndexKind::none;
}

// Relies on match() having returned one number per placeholder: both are walked in step, so each
// search finds its hole.
std::string where_in_file(std::string_view pattern, const std::vector<std::string_view>& numbers,
                          const WaypointLine& line_of) {
    std::string out;
    std::size_t from = 0;
    for (const std::string_view number : numbers) {
        const auto hole = pattern.find(placeholder, from);
        const IndexKind kind = index_kind(pattern.substr(0, hole));
        from = hole + placeholder.size();
        std::size_t index = 0;
        bool whole = !number.empty();
        for (const char c : number) {
            // Once a character is not a digit, `whole` stays false and the number is no index:
            // "12" gives 1, then 12, while "0.5" is dropped at the point.
            whole = whole && c >= '0' && c <= '9';
            index = whole ? index * 10 + static_cast<std::size_t>(c - '0') : index;
        }
        if (!whole || kind == IndexKind::none) {
            continue;
        }
        const std::size_t first = line_of(index);
        // Zero from `line_of` means that no line is known for this index.
        if (first == 0) {
            continue;
        }
        if (kind == IndexKind::segment) {
            const std::size_t second = line_of(index + 1);
            out += "  segment " + std::string(number) + " runs from the waypoint on line " +
                   std::to_string(first) +
                   (second == 0 ? std::string() : " to the one on line " + std::to_string(second)) +
                   " of the path file\n";
        } else {
            out += "  waypoint " + std::string(number) + " is on line " + std::to_string(first) +
                   " of the path file\n";
        }
    }
    return out;
}

}  // namespace

std::string explain_message(std::string_view message, const WaypointLine& line_of) {
    std::string out;
    std::string_view rest = message;  // what follows the prefix, if any
    std::string_view prefix_cause;
    std::string_view prefix_remedy;
    // A failure inside a library comes behind its kind's prefix.
    for (const auto& entry : core::kMessageCatalogue) {
        if (entry.name.substr(0, 6) == "Prefix" &&
            rest.substr(0, entry.message.pattern.size()) == entry.message.pattern) {
            rest.remove_prefix(entry.message.pattern.size());
            prefix_cause = entry.cause;
            prefix_remedy = entry.remedy;
            // At most one prefix is removed, the first in catalogue order that fits.
            break;
        }
    }
    for (const auto& entry : core::kMessageCatalogue) {
        // A bare placeholder would match any message that is just a number, and a prefix tells
        // only the kind of failure, so neither may count as the explanation here.
        if (entry.message.pattern == placeholder || entry.name.substr(0, 6) == "Prefix") {
            continue;
        }
        if (const auto numbers = match(entry.message.pattern, rest)) {
            out += "  in English: " + std::string(entry.cause) +
                   "\n  remedy: " + std::string(entry.remedy) + "\n";
            // The first matching entry ends the search, so catalogue order decides if two patterns
            // fit the same text.
            out += where_in_file(entry.message.pattern, *numbers, line_of);
            return out;
        }
    }
    // Only the kind is known: its explanation is all there is.
    if (!prefix_cause.empty()) {
        out += "  in English: " + std::string(prefix_cause) +
               "\n  remedy: " + std::string(prefix_remedy) + "\n";
    }
    return out;
}

}  // namespace veltrane::cli
