// The value by which every planner and spline operation fails. It carries its message inline, so
// that creating, moving and reporting an error never touches the heap, and a failure while the
// heap is exhausted can still be told.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/message_format.hpp"

namespace veltrane::core {

enum class PlanErrorKind : std::uint8_t { InvalidInput, NumericalFailure, NotConverged };

// A double in a message placeholder that is written with exactly six decimals.
struct SixDecimals {
    double value;
};

class PlanError {
  public:
    // Room for the longest message: two six-decimal doubles in the final-scale message.
    static constexpr std::size_t capacity = 96 + 2 * max_number_length;

    // Fills each "{}" of `pattern` with the next argument: an index (any unsigned integer), a
    // double in its shortest form, or SixDecimals.
    template <class... Args>
    PlanError(PlanErrorKind kind, std::string_view pattern, Args... args) noexcept : kind_(kind) {
        std::size_t next = 0;
        (append_argument(pattern, next, args), ...);
        append_text(slice(pattern, next, pattern.size()));
    }

    PlanError(const PlanError& other) noexcept : kind_(other.kind_), length_(other.length_) {
        std::memcpy(text_, other.text_, length_);
    }
    PlanError& operator=(const PlanError& other) noexcept {
        if (this == &other) {
            return *this;
        }
        kind_ = other.kind_;
        length_ = other.length_;
        std::memcpy(text_, other.text_, length_);
        return *this;
    }
    ~PlanError() = default;

    PlanErrorKind kind() const noexcept { return kind_; }
    std::string_view message() const noexcept { return {text_, length_}; }

  private:
    // The part of `text` from `from` to `to`; string_view::substr would bring in the exception
    // run time for a range check the callers already make.
    static std::string_view slice(std::string_view text, std::size_t from,
                                  std::size_t to) noexcept {
        return {text.data() + from, to - from};
    }

    void append_text(std::string_view text) noexcept {
        const std::size_t room = capacity - length_;
        const std::size_t count = text.size() < room ? text.size() : room;
        std::memcpy(text_ + length_, text.data(), count);
        length_ += count;
    }

    // Copies the pattern up to its next placeholder, then writes `value` in its place.
    template <class Value>
    void append_argument(std::string_view pattern, std::size_t& next, Value value) noexcept {
        const std::size_t placeholder = pattern.find("{}", next);
        if (placeholder == std::string_view::npos) {
            return;
        }
        append_text(slice(pattern, next, placeholder));
        next = placeholder + 2;
        if (capacity - length_ < max_number_length) {
            return;
        }
        if constexpr (std::is_same_v<Value, double>) {
            length_ += write_shortest(text_ + length_, value);
        } else if constexpr (std::is_same_v<Value, SixDecimals>) {
            length_ += write_six_decimals(text_ + length_, value.value);
        } else {
            static_assert(std::is_unsigned_v<Value>, "indexes in messages are unsigned");
            length_ += write_index(text_ + length_, value);
        }
    }

    PlanErrorKind kind_;
    std::size_t length_ = 0;
    char text_[capacity] = {};
};

// The failure of any operation that could not get memory from the heap.
inline PlanError out_of_memory() noexcept {
    return PlanError(PlanErrorKind::NumericalFailure, "内存不足");
}

}  // namespace veltrane::core
