// The decimal digits of doubles, decided exactly with integer arithmetic: the shortest digit
// string that reads back to the same double, and the exact value rounded to a fixed number of
// decimals. Messages are rare, so exactness wins over speed here; the layout of the digits in a
// message is message_format's business.
#pragma once

#include <cstddef>

namespace veltrane::core {

// Seventeen significant digits always tell two doubles apart.
inline constexpr int max_shortest_digits = 17;

// The value 0.d1 d2 … dn × 10^exponent, d1 not zero, as the characters '0' to '9'.
struct DecimalDigits {
    char digits[max_shortest_digits];
    int count;
    int exponent;
};

// For a finite `magnitude` greater than zero: the fewest significant digits that read back (round
// to nearest, ties to even) as exactly `magnitude`; of several such strings, the one nearest the
// exact value.
DecimalDigits shortest_digits(double magnitude) noexcept;

// Enough for the integer digits of the largest double and six decimals.
inline constexpr std::size_t max_six_decimal_digits = 309 + 6;

// For a finite, non-negative `magnitude`: the digits of its exact value times 10^6, rounded to the
// nearest integer with a tie going to the even one, written with at least seven digits (leading
// zeros included) so that the last six are the decimals. Fills `out` (at least
// max_six_decimal_digits bytes) and returns the number of digits.
std::size_t six_decimal_digits(char* out, double magnitude) noexcept;

}  // namespace veltrane::core
