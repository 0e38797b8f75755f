// A value or the reason there is none: how every step of the command line program fails.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace veltrane::cli {

// What went wrong, in words for the user; the caller adds the program's name.
struct Failure {
    std::string message;
    // A library's memory ran out: the program's own exhaustion, whatever step it was in.
    bool out_of_memory = false;
};

template <typename T>
class Outcome {
  public:
    Outcome(T value) : state_(std::move(value)) {}            // NOLINT(google-explicit-constructor)
    Outcome(Failure failure) : state_(std::move(failure)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return std::holds_alternative<T>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<T>(state_); }
    [[nodiscard]] T&& value() && { return std::get<T>(std::move(state_)); }
    [[nodiscard]] const std::string& error() const { return std::get<Failure>(state_).message; }
    [[nodiscard]] const Failure& failure() const { return std::get<Failure>(state_); }

  private:
    std::variant<T, Failure> state_;
};

}  // namespace veltrane::cli
