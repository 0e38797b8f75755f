// How numbers are written inside the libraries' messages: plain decimal indexes, and doubles either
// in positional notation only (never an exponent), in the shortest form that reads back to the
// same double or rounded to exactly six decimals, or in the shortest round-trip form, which takes
// an exponent where that is shorter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrane::core {

// Enough for any double in either form: 309 integer digits of the largest double, or "0." and
// 323 zeros and 17 digits of the smallest, plus the sign.
inline constexpr std::size_t max_number_length = 352;

// Each writer fills `out` (at least max_number_length bytes) without a terminator and returns the
// number of bytes written.
std::size_t write_index(char* out, std::uint64_t index) noexcept;
std::size_t write_shortest(char* out, double value) noexcept;
std::size_t write_six_decimals(char* out, double value) noexcept;

// The shortest round-trip digits in whichever of the positional and the exponent layout is
// shorter (positional on a tie), the exponent with its sign and at least two digits: "5e-324",
// "1e+300", "1.5e-07", "0.25". These are the characters std::to_chars writes for a finite double
// without a format, and take at most 24 bytes.
std::size_t write_round_trip(char* out, double value) noexcept;

// How a library writes the doubles of its messages: the planning library positionally (in the
// shortest form, or with six decimals where its message asks for them), the trajectory library
// every double in its shortest round-trip form.
enum class NumberStyle : std::uint8_t { Positional, RoundTrip };

}  // namespace veltrane::core
