// Cost of one planning call through the C interface, for paths of growing size.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "arm_path.hpp"
#include "veltrane_native_planning.h"

namespace {

using veltrane::bench::arm_path;
using veltrane::bench::Path;

// A fixed number of iterations, so that the time per call measures the work per iteration and
// not how quickly a particular path converges.
void BM_PlanFixedIterations(benchmark::State& state) {
    const int waypoint_count = static_cast<int>(state.range(0));
    const int dof = static_cast<int>(state.range(1));
    const Path path = arm_path(waypoint_count, dof);
    const IcspOptions options{1e-300, 19, 0, 0.0};
    for (auto _ : state) {
        IcspResult* result = nullptr;
        const int32_t status =
            veltrane_icsp_plan(path.waypoints.data(), waypoint_count, dof, path.velocity.data(),
                               path.acceleration.data(), path.jerk.data(), &options, &result);
        benchmark::DoNotOptimize(status);
        veltrane_icsp_result_free(result);
    }
    state.SetItemsProcessed(state.iterations() * 20 * (waypoint_count - 1) * dof);
    state.SetLabel("20 iterations; items are segment-joint evaluations");
}
BENCHMARK(BM_PlanFixedIterations)->Args({8, 6})->Args({32, 6})->Args({128, 6})->Args({512, 7});

// The example arm path, planned until it converges.
void BM_PlanArmUntilConverged(benchmark::State& state) {
    Path path = arm_path(32, 6);
    path.velocity = {2.0, 2.0, 2.5, 3.0, 3.0, 4.0};
    path.acceleration = {5.0, 5.0, 6.0, 8.0, 8.0, 10.0};
    path.jerk = {40.0, 40.0, 50.0, 60.0, 60.0, 80.0};
    const IcspOptions options{1e-3, 200, 1, 0.05};
    for (auto _ : state) {
        IcspResult* result = nullptr;
        const int32_t status =
            veltrane_icsp_plan(path.waypoints.data(), 32, 6, path.velocity.data(),
                               path.acceleration.data(), path.jerk.data(), &options, &result);
        if (status != VELTRANE_STATUS_OK) {
            state.SkipWithError("the example path no longer converges");
            break;
        }
        veltrane_icsp_result_free(result);
    }
}
BENCHMARK(BM_PlanArmUntilConverged);

}  // namespace

BENCHMARK_MAIN();
