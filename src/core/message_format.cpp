#include "core/message_format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace veltrane::core {
namespace {

// NaN has no sign in messages and infinities read "inf"; the library's own spelling is fixed here
// rather than left to the run time's.
std::size_t write_non_finite(char* out, double value) noexcept {
    if (std::isnan(value)) {
        std::copy_n("NaN", 3, out);
        return 3;
    }
    std::size_t length = 0;
    if (std::signbit(value)) {
        out[length++] = '-';
    }
    std::copy_n("inf", 3, out + length);
    return length + 3;
}

}  // namespace

std::size_t write_index(char* out, std::uint64_t index) noexcept {
    return static_cast<std::size_t>(std::to_chars(out, out + max_number_length, index).ptr - out);
}

std::size_t write_shortest(char* out, double value) noexcept {
    if (!std::isfinite(value)) {
        return write_non_finite(out, value);
    }
    // Fixed format without a precision is the shortest round-trip digit string, laid out
    // positionally; a negative zero keeps its sign.
    const auto written =
        std::to_chars(out, out + max_number_length, value, std::chars_format::fixed);
    return static_cast<std::size_t>(written.ptr - out);
}

std::size_t write_six_decimals(char* out, double value) noexcept {
    if (!std::isfinite(value)) {
        return write_non_finite(out, value);
    }
    // The exact binary value rounded to six decimals, ties to the even digit; the sign stays
    // even when every digit rounds to zero.
    const auto written =
        std::to_chars(out, out + max_number_length, value, std::chars_format::fixed, 6);
    return static_cast<std::size_t>(written.ptr - out);
}

}  // namespace veltrane::core
