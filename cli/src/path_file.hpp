// The path file: one waypoint per line, one column per joint.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

struct PathTable {
    std::vector<std::string> joint_names;  // from the header line, or j0, j1, ...
    bool named_joints = false;             // the file has a header line
    std::vector<double> waypoints;         // waypoint by waypoint, as the planner takes them
    std::size_t dof = 0;
    std::vector<std::size_t> lines;  // each waypoint's 1-based line in the file
    [[nodiscard]] std::size_t waypoint_count() const {
        return dof == 0 ? 0 : waypoints.size() / dof;
    }
};

// Limits of a path file, so that a wrong file fails with a message instead of exhausting memory
// (the whole file is further bounded by max_path_file_bytes in input_file.hpp).
inline constexpr std::size_t max_line_bytes = 65536;
inline constexpr std::size_t max_joints = 1024;
inline constexpr std::size_t max_path_values = std::size_t{1} << 24;  // waypoints times joints

struct PathLimits {
    std::size_t line_bytes = max_line_bytes;
    std::size_t joints = max_joints;
    std::size_t values = max_path_values;
};

// Reads the text of a path file. Lines are separated by LF or CR LF; everything from '#' to the
// end of a line is a comment; blank lines are skipped. The first line that is left may be a header
// (no field of it is a number). `file_name` prefixes every failure, which names the 1-based line
// and column (field) at fault. A line longer than the limits allow, more columns or more numbers in
// all are failures that name the limit.
Outcome<PathTable> read_path_table(std::string_view text, std::string_view file_name,
                                   const PathLimits& limits = {});

// Keeps the columns `list` names (1-based numbers and ranges like 1-6,9, in the order given) as
// the joints, header names included, and with `time_column` > 0 moves that column (1-based, in the
// file) to `times`, which must increase strictly. A failure names the flag, or the line at fault.
Outcome<PathTable> pick_columns(PathTable table, std::string_view list, std::size_t time_column,
                                std::vector<double>& times);

// The length of the well-formed UTF-8 sequence that starts `text`, or 0 when its first byte starts
// none (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
std::size_t utf8_sequence_length(std::string_view text);

}  // namespace veltrane::cli
