// Value-or-error, the return type of every planner and spline operation. The library is built
// without exceptions: a failure travels up as a PlanError, unchanged, to the C boundary.
#pragma once

#include <new>
#include <utility>

#include "core/plan_error.hpp"

namespace veltrane::core {

template <class T>
class [[nodiscard]] Expected {
  public:
    Expected(T value) noexcept : has_value_(true) { new (&value_) T(std::move(value)); }
    Expected(const PlanError& error) noexcept : has_value_(false) {
        new (&error_) PlanError(error);
    }

    Expected(Expected&& other) noexcept : has_value_(other.has_value_) {
        if (has_value_) {
            new (&value_) T(std::move(other.value_));
        } else {
            new (&error_) PlanError(other.error_);
        }
    }
    Expected(const Expected&) = delete;
    Expected& operator=(const Expected&) = delete;
    Expected& operator=(Expected&&) = delete;

    ~Expected() {
        if (has_value_) {
            value_.~T();
        } else {
            error_.~PlanError();
        }
    }

    explicit operator bool() const noexcept { return has_value_; }
    T& value() noexcept { return value_; }
    const T& value() const noexcept { return value_; }
    const PlanError& error() const noexcept { return error_; }

  private:
    bool has_value_;
    union {
        T value_;
        PlanError error_;
    };
};

// Success without a value, or the failure.
template <>
class [[nodiscard]] Expected<void> {
  public:
    Expected() noexcept : has_value_(true) {}
    Expected(const PlanError& error) noexcept : has_value_(false), error_(error) {}

    explicit operator bool() const noexcept { return has_value_; }
    const PlanError& error() const noexcept { return error_; }

  private:
    bool has_value_;
    union {
        char nothing_ = 0;
        PlanError error_;
    };
};

}  // namespace veltrane::core
