// Cost of veltrane_trajectory_simplify_retime through the C interface on synthetic 7-joint
// recordings (250 Hz, positions to 1e-4, limits v 1, a 3, j 30; second argument 0: moves with
// pauses, 1: continuous sums of sines; third argument 1: exact rows, 0: the band), at 2 mrad,
// from the recording's own sampling times: the call's time, the rows it kept, and the time per
// recorded row and per recorded row times kept row, which stays flat if the cost grows no faster
// than their product.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "recordings.hpp"

namespace {

using trajectory_fixtures::record;
using trajectory_fixtures::Recording;

void simplify_recording(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0)) / 250.0;
    const bool continuous = state.range(1) != 0;
    const Recording rec =
        record(20261221, {7, 250.0, seconds, 2e-5, 1e-4, !continuous, continuous});
    const auto& path = rec.path;
    const double tolerance = 2e-3;
    const VeltraneTimingOptions options =
        trajectory_fixtures::simplify_options(rec, tolerance, static_cast<int32_t>(state.range(2)));
    std::vector<int32_t> rows(static_cast<std::size_t>(path.waypoint_count));
    int32_t kept = 0;
    for (auto _ : state) {
        VeltraneTrajectory* trajectory = nullptr;
        double deviation = 0.0;
        if (veltrane_trajectory_simplify_retime_ex(
                path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                path.acceleration.data(), path.jerk.data(), &options, &trajectory, rows.data(),
                &kept, &deviation) != VELTRANE_TRAJECTORY_STATUS_OK) {
            state.SkipWithError(veltrane_trajectory_last_error_message());
            return;
        }
        benchmark::DoNotOptimize(deviation);
        veltrane_trajectory_free(trajectory);
    }
    const double samples = path.waypoint_count;
    state.counters["samples"] = samples;
    state.counters["kept"] = kept;
    state.counters["s_per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_sample_x_kept"] =
        benchmark::Counter(samples * kept, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}

BENCHMARK(simplify_recording)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
