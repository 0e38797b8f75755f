// The benchmarks' path: the tests' arm sweep (tests/support/problem.hpp), the same curve however
// densely it is sampled, so that every size asks for the same kind of work.
#pragma once

#include "support/problem.hpp"

namespace veltrane::bench {

using Path = test_support::Problem;

inline Path arm_path(int waypoint_count, int dof) {
    Path path;
    path.waypoint_count = waypoint_count;
    path.dof = dof;
    path.waypoints = test_support::arm_sweep_positions(waypoint_count, dof);
    for (int j = 0; j < dof; ++j) {
        path.velocity.push_back(2.0 + 0.4 * j);
        path.acceleration.push_back(5.0 + j);
        path.jerk.push_back(40.0 + 8.0 * j);
    }
    return path;
}

}  // namespace veltrane::bench
