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

// d1.d2…dn e±xx for 0.d1…dn × 10^k, the exponent k − 1 with at least two digits.
std::size_t write_exponent(char* out, const DecimalDigits& value) noexcept {
    std::size_t length = 0;
    out[length++] = value.digits[0];
    if (value.count > 1) {
        out[length++] = '.';
        const auto rest = static_cast<std::size_t>(value.count - 1);
        std::memcpy(out + length, value.digits + 1, rest);
        length += rest;
    }
    out[length++] = 'e';
    const int exponent = value.exponent - 1;
    out[length++] = exponent < 0 ? '-' : '+';
    const auto magnitude = static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent);
    if (magnitude < 10) {
        out[length++] = '0';
    }
    return length + write_index(out + length, magnitude);
}

// The shorter of the two layouts of `magnitude`'s shortest digits, the positional one on a tie.
// Positional digits padded with zeros are those of the exact integer instead: as many digits, and
// the text nearest the value (2^55 is 36028797018963968, not 36028797018963970).
std::size_t write_shorter(char* out, double magnitude) noexcept {
    const DecimalDigits value = shortest_digits(magnitude);
    const int count = value.count;
    const int exponent = value.exponent;
    const int positional = exponent >= count ? exponent
                           : exponent > 0    ? count + 1
                                             : 2 - exponent + count;
    const int scientific_exponent = exponent - 1;
    const int with_exponent = count + (count > 1 ? 1 : 0) +
                              (scientific_exponent <= -100 || scientific_exponent >= 100 ? 5 : 4);
    if (with_exponent < positional) {
        return write_exponent(out, value);
    }
    if (exponent <= count) {
        return write_positional(out, value);
    }
    char exact[max_six_decimal_digits];
    const std::size_t integer_digits = six_decimal_digits(exact, magnitude) - 6;
    std::memcpy(out, exact, integer_digits);
    return integer_digits;
}

// A double's magnitude as `layout` writes it, behind its sign; the non-finite values in the
// library's spelling and zero as "0", a negative zero keeping its sign.
template <class Layout>
std::size_t write_shortest_in(char* out, double value, Layout layout) noexcept {
    if (!std::isfinite(value)) {
        return write_non_finite(out, value);
    }
    std::size_t length = 0;
    if (std::signbit(value)) {
        out[length++] = '-';
    }
    if (value == 0.0) {
        out[length] = '0';
        return length + 1;
    }
    return length + layout(out + length, std::fabs(value));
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
    return write_shortest_in(out, value, [](char* digits_out, double magnitude) noexcept {
        return write_positional(digits_out, shortest_digits(magnitude));
    });
}

std::size_t write_round_trip(char* out, double value) noexcept {
    return write_shortest_in(out, value, write_shorter);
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
