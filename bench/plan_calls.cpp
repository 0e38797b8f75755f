// Planning calls in a loop and nothing else, for counting what the calls ask of the system's
// heap (brk, mmap, munmap) from outside:
//
//   strace -c -e trace=brk,mmap,munmap build/bench/plan_calls 1000 200
//
// Arguments: the waypoints of the benchmarks' arm path (7 joints) and the number of calls, each of
// 20 iterations. The loader's own calls come before the first call; a run of 0 calls shows them.
#include <cstdio>
#include <cstdlib>

#include "arm_path.hpp"
#include "veltrane_native_planning.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plan_calls WAYPOINTS CALLS\n");
        return 2;
    }
    const int waypoints = std::atoi(argv[1]);
    const int calls = std::atoi(argv[2]);
    constexpr int kJoints = 7;
    const veltrane::bench::Path path = veltrane::bench::arm_path(waypoints, kJoints);
    // A threshold no metric reaches: every call runs all 20 iterations.
    const IcspOptions options{1e-300, 19, 0, 0.0};
    for (int call = 0; call < calls; ++call) {
        IcspResult* result = nullptr;
        if (veltrane_icsp_plan(path.waypoints.data(), waypoints, kJoints, path.velocity.data(),
                               path.acceleration.data(), path.jerk.data(), &options,
                               &result) != VELTRANE_STATUS_OK) {
            std::fprintf(stderr, "%s\n", veltrane_last_error_message());
            return 1;
        }
        veltrane_icsp_result_free(result);
    }
    return 0;
}
