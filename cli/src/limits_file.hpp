// Joint limits from a robot's description: a MoveIt joint_limits.yaml or a URDF's <limit> tags.
// No YAML or XML library stands behind this: a small, strict reader for exactly these shapes,
// which refuses anything else with the line at fault.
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

// Every joint a limits file names, in its order: URDF when its first character past blanks and
// a byte-order mark is '<', else the MoveIt YAML shape:
//
//   joint_limits:
//     NAME:
//       has_velocity_limits: true
//       max_velocity: 2.175
//       has_acceleration_limits: true
//       max_acceleration: 3.75
//       has_jerk_limits: false        # optional, as max_jerk
//       has_position_limits: true     # optional: absent, min and max given mean true
//       min_position: -2.9
//       max_position: 2.9
//
// with comments, scalar settings beside joint_limits (such as default_velocity_scaling_factor),
// quoted names and any indentation by spaces. A URDF's <joint name=...> elements with a
// <limit lower= upper= velocity= .../> give velocity and position limits only (a continuous
// joint's none of position).
Outcome<std::vector<JointLimitEntry>> read_limits_file(std::string_view text,
                                                       const std::string& file_name);

// The entries of `joint_names`, in that order; a joint the file does not name is a failure
// that says which, and which joints the file has.
Outcome<std::vector<JointLimitEntry>> limits_for_joints(const std::vector<JointLimitEntry>& entries,
                                                        const std::vector<std::string>& joint_names,
                                                        const std::string& file_name);

}  // namespace veltrane::cli
