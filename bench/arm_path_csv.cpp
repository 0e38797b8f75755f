// Writes the benchmarks' arm path as a path file for veltrane-plan: a header, then one waypoint
// per line. Usage: arm_path_csv WAYPOINTS JOINTS > path.csv
#include <cstdio>
#include <cstdlib>

#include "arm_path.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: arm_path_csv WAYPOINTS JOINTS\n", stderr);
        return 64;
    }
    const int waypoints = std::atoi(argv[1]);
    const int dof = std::atoi(argv[2]);
    if (waypoints < 4 || dof < 1) {
        std::fputs("arm_path_csv: at least 4 waypoints and 1 joint\n", stderr);
        return 64;
    }
    const auto path = veltrane::bench::arm_path(waypoints, dof);
    for (int j = 0; j < dof; ++j) {
        std::printf("%sj%d", j == 0 ? "" : ",", j);
    }
    std::printf("\n");
    for (int i = 0; i < waypoints; ++i) {
        for (int j = 0; j < dof; ++j) {
            std::printf("%s%.17g", j == 0 ? "" : ",",
                        path.waypoints[static_cast<std::size_t>(i) * dof + j]);
        }
        std::printf("\n");
    }
    // The limits that go with the path, for the command line.
    for (const auto* limits : {&path.velocity, &path.acceleration, &path.jerk}) {
        std::fprintf(stderr, "%s", limits == &path.velocity ? "" : " ");
        for (std::size_t j = 0; j < limits->size(); ++j) {
            std::fprintf(stderr, "%s%g", j == 0 ? "" : ",", (*limits)[j]);
        }
    }
    std::fprintf(stderr, "\n");
    return 0;
}
