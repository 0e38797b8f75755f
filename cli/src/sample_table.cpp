/*
 * Builds the sample table as CSV text in memory. Joint names pass through csv_field() because they
 * may hold separators; numbers are appended unquoted. Header and rows are separate steps, so a
 * caller can write the header once and then append rows grid by grid, with the joints in the same
 * order in both.
 */
#include "sample_table.hpp"

#include <array>

#include "number_text.hpp"

namespace veltrane::cli {

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(text);
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

std::string sample_header(const std::vector<std::string>& joint_names) {
    std::string out = "time";
    for (const auto& name : joint_names) {
        for (const char* quantity : {"_position", "_velocity", "_acceleration", "_jerk"}) {
            out += ',';
            // The suffix goes on before quoting, so that it stays inside the quotes: a,b becomes
            // "a,b_position".
            out += csv_field(name + quantity);
        }
    }
    out += '\n';
    return out;
}

void append_sample_rows(const SampleGrid& grid, std::size_t dof, std::string& out) {
    const std::array<const std::vector<double>*, 4> columns{&grid.positions, &grid.velocities,
                                                            &grid.accelerations, &grid.jerks};
    for (std::size_t k = 0; k < grid.times.size(); ++k) {
        out += shortest_text(grid.times[k]);
        for (std::size_t j = 0; j < dof; ++j) {
            for (const auto* column : columns) {
                out += ',';
                // Values lie sample by sample: with dof 2, sample 3 of joint 1 is element 7, so
                // each vector needs times.size() * dof values.
                out += shortest_text((*column)[k * dof + j]);
            }
        }
        out += '\n';
    }
}

std::string sample_table(const SampleGrid& grid, const std::vector<std::string>& joint_names) {
    std::string out = sample_header(joint_names);
    append_sample_rows(grid, joint_names.size(), out);
    return out;
}

}  // namespace veltrane::cli
