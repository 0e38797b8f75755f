// Cost of veltrane_trajectory_simplify_retime through the C interface on synthetic 7-joint
// recordings (250 Hz, positions to 1e-4, limits v 1, a 3, j 30; second argument 0: moves with
// pauses, 1: continuous sums of sines; third argument 1: exact rows, 0: the band), at 2 mrad,
// from the recordings' own sampling times. Each iteration simplifies the same four recordings
// (four seeds): how many rounds of putting back rows one recording needs is much a matter of
// chance, one round more or less changes its cost by a sixth, so one recording alone says little
// about a mode. Reported: the time of the four calls, the rows kept per recording, and the time
// per recorded row and per recorded row times kept row, which stays flat if the cost grows no
// faster than their product.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "recordings.hpp"

namespace {

using trajectory_fixtures::record;
using trajectory_fixtures::Recording;

constexpr std::uint64_t recordings_per_case = 4;

void simplify_recording(benchmark::State& state) {
    const auto seconds = static_cast<double>(state.range(0)) / 250.0;
    const bool continuous = state.range(1) != 0;
    const double tolerance = 2e-3;
    std::vector<Recording> recs;
    std::vector<VeltraneTimingOptions> options;
    for (std::uint64_t k = 0; k < recordings_per_case; ++k) {
        recs.push_back(
            record(20261221 + k, {7, 250.0, seconds, 2e-5, 1e-4, !continuous, continuous}));
    }
    double samples = 0.0;
    for (const Recording& rec : recs) {
        options.push_back(trajectory_fixtures::simplify_options(
            rec, tolerance, static_cast<int32_t>(state.range(2))));
        samples += rec.path.waypoint_count;
    }
    std::vector<int32_t> rows(static_cast<std::size_t>(recs.front().path.waypoint_count));
    double kept = 0.0;
    for (auto _ : state) {
        kept = 0.0;
        for (std::size_t k = 0; k < recs.size(); ++k) {
            const auto& path = recs[k].path;
            VeltraneTrajectory* trajectory = nullptr;
            double deviation = 0.0;
            int32_t count = 0;
            if (veltrane_trajectory_simplify_retime_ex(
                    path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                    path.acceleration.data(), path.jerk.data(), &options[k], &trajectory,
                    rows.data(), &count, &deviation) != VELTRANE_TRAJECTORY_STATUS_OK) {
                state.SkipWithError(veltrane_trajectory_last_error_message());
                return;
            }
            benchmark::DoNotOptimize(deviation);
            veltrane_trajectory_free(trajectory);
            kept += count;
        }
    }
    const double per_recording = kept / static_cast<double>(recs.size());
    state.counters["samples"] = samples / static_cast<double>(recs.size());
    state.counters["kept"] = per_recording;
    state.counters["s_per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_sample_x_kept"] =
        benchmark::Counter(samples * per_recording, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

BENCHMARK(simplify_recording)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
