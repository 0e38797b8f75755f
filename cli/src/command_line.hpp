// The flags of veltrane-plan, read and checked before any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

// Exit status for a usage or file error. The planning library's own statuses (1 to 4) are passed
// through as exit statuses, so this one must stay clear of them.
inline constexpr int exit_usage_or_file_error = 64;
// Exit status when the program itself fails (memory ran out).
inline constexpr int exit_internal_error = 70;

// Defaults: the planner's usual options for a path of a few dozen waypoints.
inline constexpr double default_threshold = 1e-3;
inline constexpr std::int32_t default_max_iterations = 1000;
inline constexpr double default_tolerance = 1e-3;

// A limit list as given: one value for every joint, or one value per joint.
struct LimitList {
    std::string flag;
    std::vector<double> values;
};

struct CommandLine {
    bool help = false;
    std::string path;
    LimitList velocity{"--vmax", {}};
    LimitList acceleration{"--amax", {}};
    LimitList jerk{"--jmax", {}};
    double threshold = default_threshold;
    std::int32_t max_iterations = default_max_iterations;
    bool enforce = false;
    double tolerance = default_tolerance;
    bool feasible = false;
    double period = 0.0;  // 0: the stretched duration is not rounded to whole periods
    bool json = false;
    std::optional<double> sample_rate;  // samples per time unit
    std::string sample_path;
    std::string plot_path;
};

// Reads the arguments after the program name. A failure names the flag or argument at fault.
Outcome<CommandLine> read_command_line(const std::vector<std::string>& arguments);

// One value per joint: the list repeated when it has one value, or as it stands when it has `dof`
// values; otherwise a failure naming the flag.
Outcome<std::vector<double>> limits_per_joint(const LimitList& list, std::size_t dof);

// The text --help prints.
std::string usage_text();

}  // namespace veltrane::cli
