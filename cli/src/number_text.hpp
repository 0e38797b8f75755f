// Reading and writing numbers as the command line and its files spell them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::cli {

// The shortest decimal text that reads back as exactly `value` (exponent form where that is
// shorter), so that a double survives a trip through text bit for bit. Not finite: "nan", "inf"
// or "-inf".
std::string shortest_text(double value);

// `value` rounded to `digits` significant digits for reading ("%.*g": 2.92648, 2.93e+12); the
// JSON and the files keep every bit.
std::string rounded_text(double value, int digits = 6);

// A decimal number filling all of `text` (one leading '+' allowed; "inf" and "nan" are read as
// such, so callers decide whether they are acceptable). Empty when `text` is not a number.
std::optional<double> read_double(std::string_view text);

// Whether `text` is a decimal number whose magnitude lies beyond the doubles (above the largest
// or below the smallest), which read_double refuses.
bool number_out_of_range(std::string_view text);

// A decimal integer filling all of `text`, within the range of the type.
std::optional<std::int64_t> read_integer(std::string_view text);

// `text` without the spaces and tabs at either end.
std::string_view trim_blanks(std::string_view text);

}  // namespace veltrane::cli
