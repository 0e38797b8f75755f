// The flags of veltrane-plan, read and checked before any file is touched. Every flag is one row
// of flag_table(): the parser, the usage text and the READMEs' flag lists all come from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

// Exit status for a usage or file error. The planning library's own statuses (1 to 4) are passed
// through as exit statuses, so this one must stay clear of them.
inline constexpr int exit_usage_or_file_error = 64;
// Exit status when the program itself fails (memory ran out).
inline constexpr int exit_internal_error = 70;

// The defaults shared with the Python and C# bindings (the README's "Defaults" section).
inline constexpr double default_threshold = 1e-3;
inline constexpr std::int32_t default_max_iterations = 1000;
inline constexpr double default_tolerance = 1e-3;
inline constexpr const char* default_unit = "rad";

// A limit list as given: one value for every joint, or one value per joint.
struct LimitList {
    std::string flag;
    std::vector<double> values;
};

struct CommandLine {
    bool help = false;
    bool version = false;
    std::string path;
    LimitList velocity{"--vmax", {}};
    LimitList acceleration{"--amax", {}};
    LimitList jerk{"--jmax", {}};
    LimitList position_lower{"--qmin", {}};  // empty: positions are not checked
    LimitList position_upper{"--qmax", {}};
    LimitList start_velocity{"--start-velocity", {}};  // empty: the retime's default
    LimitList start_acceleration{"--start-acceleration", {}};
    LimitList end_velocity{"--end-velocity", {}};
    LimitList end_acceleration{"--end-acceleration", {}};
    std::string limits_path;   // --limits: a MoveIt joint_limits.yaml or a URDF
    std::string columns;       // --columns: the path file's columns taken as joints; empty: all
    double time_column = 0.0;  // --time-column: the column of the rows' times; 0: none
    double threshold = default_threshold;
    std::int32_t max_iterations = default_max_iterations;
    bool enforce = false;
    double tolerance = default_tolerance;
    bool feasible = false;
    double period = 0.0;     // 0: the stretched and retimed durations are not rounded
    bool retime = true;      // the default; --retime is still accepted
    bool plan_only = false;  // the planner's timing alone, not retimed
    bool rest_to_rest = false;
    std::optional<double> simplify_tolerance;
    bool exact_rows = false;
    bool json = false;
    bool segments = false;              // the planner's per-segment table in the report
    std::optional<double> sample_rate;  // samples per time unit
    std::string sample_path;
    std::string plot_path;
    std::string ros_path;             // --ros-trajectory
    std::string unit = default_unit;  // the joints' position unit, for the plot's axes
};

// What a flag's value must be.
enum class ValueKind {
    none,                 // a switch
    limit_list,           // one or more numbers > 0, comma-separated
    number_list,          // one or more finite numbers, comma-separated
    positive_number,      // a finite number > 0
    non_negative_number,  // a finite number >= 0
    iteration_count,      // a whole number from 0 to 2147483647
    file_name,            // a non-empty file name
    text,                 // a non-empty text
};

// The field of CommandLine a flag sets.
using FlagTarget =
    std::variant<bool CommandLine::*, double CommandLine::*, std::optional<double> CommandLine::*,
                 std::int32_t CommandLine::*, std::string CommandLine::*, LimitList CommandLine::*>;

// The usage text groups the flags under these headings, in this order.
enum class FlagGroup { limits, planner, output, program };

struct FlagRow {
    std::string_view name;
    std::string_view alias;       // a second spelling, or empty
    std::string_view value_name;  // the value's placeholder in the usage text; empty for a switch
    ValueKind kind;
    FlagTarget target;
    std::string_view default_text;  // empty: no default (the flag is off or required)
    std::string_view help;
    FlagGroup group;
};

// Every flag, in the order the usage text lists them.
std::span<const FlagRow> flag_table();

// Reads the arguments after the program name. A failure names the flag or argument at fault.
Outcome<CommandLine> read_command_line(const std::vector<std::string>& arguments);

// One value per joint: the list repeated when it has one value, or as it stands when it has `dof`
// values; otherwise a failure naming the flag.
Outcome<std::vector<double>> limits_per_joint(const LimitList& list, std::size_t dof);

// The text --help prints.
std::string usage_text();

// What --version prints.
std::string version_text();

// The flag list of the READMEs, a Markdown table with one row per flag.
std::string flag_reference_markdown();

}  // namespace veltrane::cli
