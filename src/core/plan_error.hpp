// The value by which every planner and spline operation fails. It keeps its pattern (a string
// literal) and the numbers that fill it, and writes the message out only when it is asked for, so
// that creating, moving and reporting an error never touches the heap, a failure while the heap
// is exhausted can still be told, and an error stays a few words long: every operation returns an
// Expected that may hold one, so its size is stack that every call of every operation takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "core/message_format.hpp"
#include "core/messages.hpp"

namespace veltrane::core {

// A double in a message placeholder that is written with exactly six decimals.
struct SixDecimals {
    double value;
};

// The text of an error, written out: its pattern with each "{}" filled by the next number.
class ErrorMessage {
  public:
    // Room for the longest message: two six-decimal doubles in the final-scale message.
    static constexpr std::size_t capacity = 96 + 2 * max_number_length;

    // Views of the text live as long as this value does, as with a std::string.
    std::string_view text() const noexcept { return {text_, length_}; }
    operator std::string_view() const noexcept { return text(); }

    friend bool operator==(const ErrorMessage& message, std::string_view text) noexcept {
        return message.text() == text;
    }
    friend bool operator==(const ErrorMessage& a, const ErrorMessage& b) noexcept {
        return a.text() == b.text();
    }
    // For any stream that writes a string_view (test diagnostics).
    template <class Stream>
    friend Stream& operator<<(Stream& out, const ErrorMessage& message) {
        out << message.text();
        return out;
    }

  private:
    friend class PlanError;
    ErrorMessage() noexcept = default;

    std::size_t length_ = 0;
    char text_[capacity] = {};
};

class PlanError {
  public:
    static constexpr std::size_t max_arguments = 2;

    // Each argument fills the next "{}" of the message's pattern: an index (any unsigned
    // integer), a double in its shortest form, or SixDecimals. The error keeps a view of the
    // pattern, which is a literal of the catalogue (messages.def) or of a test.
    template <class... Args>
    explicit PlanError(const Message& message, Args... args) noexcept
        : kind_(message.kind),
          pattern_(message.pattern),
          argument_count_(sizeof...(Args)),
          arguments_{argument_of(args)...} {
        static_assert(sizeof...(Args) <= max_arguments, "messages take at most two numbers");
    }

    PlanErrorKind kind() const noexcept { return kind_; }
    // The pattern of the message, before the numbers fill it.
    std::string_view pattern() const noexcept { return pattern_; }
    // The text with its doubles written as `numbers` says: positionally, in the form each
    // argument asks for, or each in its shortest round-trip form.
    ErrorMessage message(NumberStyle numbers = NumberStyle::Positional) const noexcept;

  private:
    enum class Form : std::uint8_t { Index, Shortest, SixDecimals };
    struct Argument {
        Form form;
        union {
            std::uint64_t index;
            double number;
        };
    };

    template <class Value>
    static Argument argument_of(Value value) noexcept {
        if constexpr (std::is_same_v<Value, double>) {
            return {Form::Shortest, {.number = value}};
        } else if constexpr (std::is_same_v<Value, SixDecimals>) {
            return {Form::SixDecimals, {.number = value.value}};
        } else {
            static_assert(std::is_unsigned_v<Value>, "indexes in messages are unsigned");
            return {Form::Index, {.index = value}};
        }
    }

    PlanErrorKind kind_;
    std::string_view pattern_;
    std::size_t argument_count_;
    Argument arguments_[max_arguments] = {};
};

// Every Expected has room for one, on every call of every operation.
static_assert(sizeof(PlanError) <= 64, "an error stays a few words long");

// The failure of any operation that could not get memory from the heap.
inline PlanError out_of_memory() noexcept {
    return PlanError(messages::OutOfMemory);
}

}  // namespace veltrane::core
