// How numbers are written inside the library's messages: plain decimal indexes, and doubles in
// positional notation only (never an exponent), either in the shortest form that reads back to
// the same double or rounded to exactly six decimals.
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

}  // namespace veltrane::core
