// Decimal numbers read into doubles, correctly rounded (to nearest, ties to even), without the
// C run time's locale or the standard library's number reading (which would bring its exception
// and locale machinery into the library) and without heap.
#pragma once

#include <string_view>

namespace veltrane::trajectory {

// Reads the whole of `text`: an optional '-', digits with an optional '.' (at least one digit),
// an optional exponent (e or E, an optional sign, digits). The value is the double nearest the
// decimal. False, leaving `value`, for any other text and for a decimal beyond the largest
// double or a non-zero one that rounds to zero.
bool read_decimal(std::string_view text, double& value) noexcept;

}  // namespace veltrane::trajectory
