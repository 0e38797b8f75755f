// The libraries' messages in English: each failure the program prints gets the cause and the
// remedy the trajectory library gives for it, and a segment, waypoint or knot index in it is
// named by the path file's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veltrane::cli {

// The 1-based file line of waypoint `index` (as the library numbered it), or 0 when unknown.
using WaypointLine = std::function<std::size_t(std::size_t index)>;

// Lines to print under `message` (a library's text, as it stands, with the status it came with):
// "  in English: ..." with the cause and remedy the library gives for it, and where an index
// points in the file. Empty when the library knows nothing of it.
// `remedy`, when given, is this program's own advice in place of the library's.
std::string explain_message(std::int32_t status, std::string_view message,
                            const WaypointLine& line_of, std::string_view remedy = {});

// The cause and remedy in one line ("CAUSE Remedy: REMEDY"), empty when the library knows nothing
// of it.
std::string message_in_english(std::int32_t status, std::string_view message,
                               std::string_view remedy = {});

// The message's stable identifier ("SegmentLengthNotPositive", ...), empty when it has none.
std::string message_identifier(std::int32_t status, std::string_view message);

}  // namespace veltrane::cli
