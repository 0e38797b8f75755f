// The benchmarks' path: a smooth arm motion, the same curve however densely it is sampled, so
// that every size asks for the same kind of work.
#pragma once

#include <cmath>
#include <vector>

namespace veltrane::bench {

struct Path {
    std::vector<double> waypoints;  // waypoint by waypoint
    std::vector<double> velocity, acceleration, jerk;
};

inline Path arm_path(int waypoint_count, int dof) {
    Path path;
    path.waypoints.reserve(static_cast<std::size_t>(waypoint_count) * dof);
    for (int i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (waypoint_count - 1);
        for (int j = 0; j < dof; ++j) {
            path.waypoints.push_back((1.2 + 0.3 * j) * std::sin(4.0 * s + 0.7 * j) +
                                     0.4 * s * (j % 3));
        }
    }
    for (int j = 0; j < dof; ++j) {
        path.velocity.push_back(2.0 + 0.4 * j);
        path.acceleration.push_back(5.0 + j);
        path.jerk.push_back(40.0 + 8.0 * j);
    }
    return path;
}

}  // namespace veltrane::bench
