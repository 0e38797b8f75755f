// The table --sample writes.
#pragma once

#include <string>
#include <vector>

namespace veltrane::cli {

// Samples of every joint at a list of times: time_count * dof values per quantity, sample by
// sample.
struct SampleGrid {
    std::vector<double> times;
    std::vector<double> positions;
    std::vector<double> velocities;
    std::vector<double> accelerations;
    std::vector<double> jerks;
};

// A header row (time, then name_position, name_velocity, name_acceleration and name_jerk of every
// joint), then one row per sample; every number in shortest round-trip form; LF line ends.
std::string sample_table(const SampleGrid& grid, const std::vector<std::string>& joint_names);

}  // namespace veltrane::cli
