#include "core/plan_error.hpp"

#include <cstring>

namespace veltrane::core {

ErrorMessage PlanError::message(NumberStyle numbers) const noexcept {
    ErrorMessage message;
    const auto append = [&message](std::string_view text) noexcept {
        const std::size_t room = ErrorMessage::capacity - message.length_;
        const std::size_t count = text.size() < room ? text.size() : room;
        std::memcpy(message.text_ + message.length_, text.data(), count);
        message.length_ += count;
    };
    // The part of the pattern from `from` to `to`; string_view::substr would bring in the
    // exception run time for a range check made here already.
    const auto slice = [this](std::size_t from, std::size_t to) noexcept {
        return std::string_view(pattern_.data() + from, to - from);
    };
    std::size_t next = 0;
    for (std::size_t k = 0; k < argument_count_; ++k) {
        // The pattern up to its next placeholder, then the argument in its place.
        const std::size_t placeholder = pattern_.find("{}", next);
        if (placeholder == std::string_view::npos) {
            break;
        }
        append(slice(next, placeholder));
        next = placeholder + 2;
        if (ErrorMessage::capacity - message.length_ < max_number_length) {
            continue;
        }
        char* const out = message.text_ + message.length_;
        const Argument& argument = arguments_[k];
        switch (argument.form) {
            case Form::Index:
                message.length_ += write_index(out, argument.index);
                break;
            case Form::Shortest:
            case Form::SixDecimals:
                if (numbers == NumberStyle::RoundTrip) {
                    message.length_ += write_round_trip(out, argument.number);
                } else if (argument.form == Form::Shortest) {
                    message.length_ += write_shortest(out, argument.number);
                } else {
                    message.length_ += write_six_decimals(out, argument.number);
                }
                break;
        }
    }
    append(slice(next, pattern_.size()));
    return message;
}

}  // namespace veltrane::core
