#include "sample_table.hpp"

#include <array>

#include "number_text.hpp"

namespace veltrane::cli {

std::string sample_table(const SampleGrid& grid, const std::vector<std::string>& joint_names) {
    const std::size_t dof = joint_names.size();
    std::string out = "time";
    for (const auto& name : joint_names) {
        for (const char* quantity : {"position", "velocity", "acceleration", "jerk"}) {
            out += "," + name + "_" + quantity;
        }
    }
    out += "\n";
    const std::array<const std::vector<double>*, 4> columns{&grid.positions, &grid.velocities,
                                                            &grid.accelerations, &grid.jerks};
    for (std::size_t k = 0; k < grid.times.size(); ++k) {
        out += shortest_text(grid.times[k]);
        for (std::size_t j = 0; j < dof; ++j) {
            for (const auto* column : columns) {
                out += ",";
                out += shortest_text((*column)[k * dof + j]);
            }
        }
        out += "\n";
    }
    return out;
}

}  // namespace veltrane::cli
