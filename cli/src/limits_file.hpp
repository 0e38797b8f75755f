// Joint limits from a robot's description (--limits FILE): a MoveIt joint_limits.yaml or a URDF's
// <limit> tags, read by the trajectory library (veltrane_trajectory_read_limits).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

// What a file says about one joint; a limit it does not give (or gives as absent, such as
// has_jerk_limits: false) is empty.
struct JointLimitEntry {
    std::string name;
    std::optional<double> velocity;
    std::optional<double> acceleration;
    std::optional<double> jerk;
    std::optional<double> lowest;  // position limits, both or neither
    std::optional<double> highest;
};

struct DescribedLimits {
    std::vector<JointLimitEntry> joints;  // those asked for, in that order
    bool urdf = false;                    // a URDF, which gives no acceleration or jerk
};

// The limits the file's `text` gives each of `joint_names`. A file the library refuses, or one
// without a joint asked for, fails with the library's message behind "--limits ".
Outcome<DescribedLimits> read_limits_file(std::string_view text, const std::string& file_name,
                                          const std::vector<std::string>& joint_names);

}  // namespace veltrane::cli
