#include "core/message_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/decimal_digits.hpp"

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

std::size_t write_zeros(char* out, int count) noexcept {
    const auto length = static_cast<std::size_t>(count);
    std::memset(out, '0', length);
    return length;
}

// 0.d1…dn × 10^k without an exponent: the digits and k − n zeros, a point inside the digits, or
// "0." and −k zeros before them.
std::size_t write_positional(char* out, const DecimalDigits& value) noexcept {
    const int count = value.count;
    const int exponent = value.exponent;
    std::size_t length = 0;
    if (exponent >= count) {
        std::memcpy(out, value.digits, static_cast<std::size_t>(count));
        length = static_cast<std::size_t>(count);
        length += write_zeros(out + length, exponent - count);
    } else if (exponent > 0) {
        const auto integer_digits = static_cast<std::size_t>(exponent);
        std::memcpy(out, value.digits, integer_digits);
        out[integer_digits] = '.';
        const auto fraction_digits = static_cast<std::size_t>(count - exponent);
        std::memcpy(out + integer_digits + 1, value.digits + integer_digits, fraction_digits);
        length = integer_digits + 1 + fraction_digits;
    } else {
        out[0] = '0';
        out[1] = '.';
        length = 2 + write_zeros(out + 2, -exponent);
        std::memcpy(out + length, value.digits, static_cast<std::size_t>(count));
        length += static_cast<std::size_t>(count);
    }
    return length;
}

}  // namespace

std::size_t write_index(char* out, std::uint64_t index) noexcept {
    char reversed[20];
    std::size_t length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + (index % 10));
        index /= 10;
    } while (index != 0);
    for (std::size_t i = 0; i < length; ++i) {
        out[i] = reversed[length - 1 - i];
    }
    return length;
}

std::size_t write_shortest(char* out, double value) noexcept {
    if (!std::isfinite(value)) {
        return write_non_finite(out, value);
    }
    // A negative zero keeps its sign.
    std::size_t length = 0;
    if (std::signbit(value)) {
        out[length++] = '-';
    }
    if (value == 0.0) {
        out[length] = '0';
        return length + 1;
    }
    return length + write_positional(out + length, shortest_digits(std::fabs(value)));
}

std::size_t write_six_decimals(char* out, double value) noexcept {
    if (!std::isfinite(value)) {
        return write_non_finite(out, value);
    }
    // The sign stays even when every digit rounds to zero.
    std::size_t length = 0;
    if (std::signbit(value)) {
        out[length++] = '-';
    }
    const std::size_t digits = six_decimal_digits(out + length, std::fabs(value));
    // The last six digits are the decimals; the point goes before them.
    const std::size_t integer_digits = digits - 6;
    std::memmove(out + length + integer_digits + 1, out + length + integer_digits, 6);
    out[length + integer_digits] = '.';
    return length + digits + 1;
}

}  // namespace veltrane::core
