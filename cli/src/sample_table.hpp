// The table --sample writes, formatted block by block so that it streams.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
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

// One CSV field: as it stands, or in double quotes with each quote doubled when it holds a
// comma, a quote, a CR or an LF (RFC 4180).
std::string csv_field(std::string_view text);

// The header row: time, then name_position, name_velocity, name_acceleration and name_jerk of
// every joint, each a CSV field; an LF ends it.
std::string sample_header(const std::vector<std::string>& joint_names);

// Appends one row per sample of `grid` to `out`: every number in shortest round-trip form, LF
// line ends.
void append_sample_rows(const SampleGrid& grid, std::size_t dof, std::string& out);

// The whole table: the header, then the rows.
std::string sample_table(const SampleGrid& grid, const std::vector<std::string>& joint_names);

}  // namespace veltrane::cli
