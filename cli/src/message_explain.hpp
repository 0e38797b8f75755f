// The libraries' messages in English: each failure the program prints gets the cause and the
// remedy the message catalogue gives for it, and a segment, waypoint or knot index in it is
// named by the path file's lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace veltrane::cli {

// The 1-based file line of waypoint `index` (as the library numbered it), or 0 when unknown.
using WaypointLine = std::function<std::size_t(std::size_t index)>;

// Lines to print under `message` (the library's text, as it stands): "  in English: ..." with
// the cause and remedy of every catalogue entry it is made of, and where an index points in the
// file. Empty when the catalogue has no entry for it.
std::string explain_message(std::string_view message, const WaypointLine& line_of);

}  // namespace veltrane::cli
