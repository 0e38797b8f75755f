// veltrane_trajectory_explain_message: a message of either library recognised against the
// catalogue (core/messages.def), the one place that holds the texts, their identifiers and their
// English explanations.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/call_status.hpp"
#include "core/message_catalogue.hpp"
#include "veltrane_trajectory.h"

static_assert(sizeof(VeltraneMessageValue) == 24);
static_assert(sizeof(VeltraneMessageExplanation) == 80);
static_assert(offsetof(VeltraneMessageExplanation, identifier) == 8);
static_assert(offsetof(VeltraneMessageExplanation, values) == 32);

namespace {

namespace core = veltrane::core;
using core::CatalogueEntry;
using core::PlanErrorKind;

constexpr std::string_view placeholder = "{}";

// The views' own substr, compare and ends_with check their positions and may throw; these take
// positions that are known to lie inside.
std::string_view tail(std::string_view text, std::size_t from) noexcept {
    return {text.data() + from, text.size() - from};
}

std::string_view head(std::string_view text, std::size_t length) noexcept {
    return {text.data(), length < text.size() ? length : text.size()};
}

bool begins_with(std::string_view text, std::string_view start) noexcept {
    return head(text, start.size()) == start;
}

bool finishes_with(std::string_view text, std::string_view end) noexcept {
    return text.size() >= end.size() && tail(text, text.size() - end.size()) == end;
}

// The catalogue's views are of string literals, so each is followed by its terminator and hosts
// can take its data() as a C string.
bool is_prefix(const CatalogueEntry& entry) noexcept {
    return begins_with(entry.name, "Prefix");
}

// The kind a status stands for; false for a status no failure returns.
bool kind_of(int32_t status, PlanErrorKind& kind) noexcept {
    for (const PlanErrorKind candidate :
         {PlanErrorKind::InvalidInput, PlanErrorKind::NumericalFailure, PlanErrorKind::NotConverged,
          PlanErrorKind::IterationsOverflow, PlanErrorKind::Stopped}) {
        if (core::status_of(candidate) == status) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

std::size_t digits_at(std::string_view text, std::size_t at) noexcept {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) {
        ++end;
    }
    return end - at;
}

// The length of the number at the start of `text` as the libraries write numbers (0: none):
// NaN, or an optional minus and inf, or digits with optional decimals and an optional exponent.
std::size_t number_length(std::string_view text) noexcept {
    if (begins_with(text, "NaN")) {
        return 3;
    }
    std::size_t at = begins_with(text, "-") ? 1 : 0;
    if (begins_with(tail(text, at), "inf")) {
        return at + 3;
    }
    const std::size_t whole = digits_at(text, at);
    if (whole == 0) {
        return 0;
    }
    at += whole;
    if (at < text.size() && text[at] == '.') {
        const std::size_t decimals = digits_at(text, at + 1);
        if (decimals > 0) {
            at += 1 + decimals;
        }
    }
    if (at < text.size() && text[at] == 'e') {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        const std::size_t power = digits_at(text, exponent);
        if (power > 0) {
            at = exponent + power;
        }
    }
    return at;
}

// A whole number's value, -1 for any other number or one above INT64_MAX.
int64_t index_of(std::string_view number) noexcept {
    constexpr auto largest = static_cast<uint64_t>(INT64_MAX);
    uint64_t value = 0;
    for (const char c : number) {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (!is_digit(c) || value > (largest - digit) / 10) {
            return -1;
        }
        value = (value * 10) + digit;
    }
    return static_cast<int64_t>(value);
}

// What the number between `before` and `after` in a pattern stands for.
int32_t role_of(std::string_view before, std::string_view after) noexcept {
    if (finishes_with(before, "段 ")) {
        return VELTRANE_MESSAGE_VALUE_SEGMENT;
    }
    if (finishes_with(before, "路点 ") || finishes_with(before, "节点 ")) {
        return VELTRANE_MESSAGE_VALUE_WAYPOINT;
    }
    if (finishes_with(before, "关节 ")) {
        return VELTRANE_MESSAGE_VALUE_JOINT;
    }
    if (finishes_with(before, "第 ") && begins_with(after, " 条路径")) {
        return VELTRANE_MESSAGE_VALUE_PATH;
    }
    return VELTRANE_MESSAGE_VALUE_NUMBER;
}

// Whether `text` (which starts `offset` bytes into the message) is `pattern` with its numbers
// filled in; the numbers go to `explanation`.
bool matches(std::string_view pattern, std::string_view text, std::size_t offset,
             VeltraneMessageExplanation& explanation) noexcept {
    const std::string_view whole = pattern;
    int32_t count = 0;
    std::size_t at = 0;
    while (true) {
        const std::size_t hole = pattern.find(placeholder);
        const std::string_view literal = head(pattern, hole);
        if (!begins_with(tail(text, at), literal)) {
            return false;
        }
        at += literal.size();
        if (hole == std::string_view::npos) {
            explanation.value_count = count;
            return at == text.size();
        }
        pattern.remove_prefix(hole + placeholder.size());
        const std::size_t length = number_length(tail(text, at));
        if (length == 0 || count == 2) {
            return false;
        }
        const std::string_view before = head(whole, whole.size() - pattern.size() - 2);
        explanation.values[count] = VeltraneMessageValue{
            .role = role_of(before, pattern),
            .offset = static_cast<int32_t>(offset + at),
            .length = static_cast<int32_t>(length),
            .reserved = 0,
            .index = index_of(head(tail(text, at), length)),
        };
        ++count;
        at += length;
    }
}

// The longest message an entry makes: its text and prefix, and two of the longest numbers.
constexpr std::size_t longest_message = 4096;

void explain(int32_t status, std::string_view message,
             VeltraneMessageExplanation& explanation) noexcept {
    explanation.value_count = 0;
    explanation.identifier = nullptr;
    explanation.cause = nullptr;
    explanation.remedy = nullptr;
    explanation.values[0] = {};
    explanation.values[1] = {};
    PlanErrorKind kind{};
    if (!kind_of(status, kind)) {
        return;
    }
    // The status's meaning, known whatever the text.
    for (const CatalogueEntry& entry : core::kMessageCatalogue) {
        if (is_prefix(entry) && entry.message.kind == kind) {
            explanation.cause = entry.cause.data();
            explanation.remedy = entry.remedy.data();
        }
    }
    if (message.size() > longest_message) {
        return;
    }
    // A failure inside a library comes behind its kind's prefix; an argument the planning
    // library's C boundary rejects, and the iteration count that does not fit, come without.
    std::size_t offset = 0;
    const std::string_view prefix = core::prefix_of(kind);
    if (!prefix.empty() && begins_with(message, prefix)) {
        offset = prefix.size();
    }
    const std::string_view body = tail(message, offset);
    // No two entries of a kind fill in to the same text, so the first match is the only one.
    for (const CatalogueEntry& entry : core::kMessageCatalogue) {
        VeltraneMessageExplanation found = explanation;
        if (!is_prefix(entry) && entry.message.kind == kind &&
            matches(entry.message.pattern, body, offset, found)) {
            found.identifier = entry.name.data();
            found.cause = entry.cause.data();
            found.remedy = entry.remedy.data();
            explanation = found;
            return;
        }
    }
}

}  // namespace

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_explain_message(int32_t status, const char* message, size_t message_length,
                                    VeltraneMessageExplanation* explanation) {
    // The thread's message is left as it is, since the text explained is often that very one:
    // only a refused call replaces it.
    if (explanation == nullptr) {
        return core::reject_argument(core::messages::NullExplanation);
    }
    if (explanation->size != sizeof(VeltraneMessageExplanation)) {
        return core::report_error(
            core::PlanError(core::messages::ExplanationSize, sizeof(VeltraneMessageExplanation)));
    }
    if (message == nullptr && message_length != 0) {
        return core::reject_argument(core::messages::NullMessageText);
    }
    explain(status,
            message == nullptr ? std::string_view() : std::string_view(message, message_length),
            *explanation);
    return VELTRANE_TRAJECTORY_STATUS_OK;
}
