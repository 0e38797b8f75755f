// Cost of the trajectory library's calls through its C interface: fitting, sampling a 1 kHz
// control-rate grid, checking limits and finding the least feasible stretch, for 7-joint paths of
// growing size timed by the planner; and the retime of a path against one planning call of 1000
// iterations of the same path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace {

constexpr int dof = 7;

struct Timed {
    std::vector<double> waypoints, knots;
    std::vector<double> velocity = std::vector<double>(dof, 2.0);
    std::vector<double> acceleration = std::vector<double>(dof, 5.0);
    std::vector<double> jerk = std::vector<double>(dof, 50.0);
};

// A smooth 7-joint path, untimed.
Timed untimed_path(int waypoint_count) {
    Timed t;
    for (int i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (waypoint_count - 1);
        for (int j = 0; j < dof; ++j) {
            t.waypoints.push_back((1.0 + 0.2 * j) * std::sin(5.0 * s + 0.9 * j) +
                                  0.3 * std::sin(13.0 * s + j));
        }
    }
    return t;
}

// The same path timed by 20 planner iterations.
Timed timed_path(int waypoint_count) {
    Timed t = untimed_path(waypoint_count);
    const IcspOptions options{1e-3, 20, 0, 0.0};
    IcspResult* result = nullptr;
    if (veltrane_icsp_plan(t.waypoints.data(), waypoint_count, dof, t.velocity.data(),
                           t.acceleration.data(), t.jerk.data(), &options, &result) == 0) {
        t.knots.assign(result->time_knots, result->time_knots + result->time_knot_count);
    }
    veltrane_icsp_result_free(result);
    return t;
}

VeltraneTrajectory* create(const Timed& t) {
    VeltraneTrajectory* trajectory = nullptr;
    const auto count = static_cast<int32_t>(t.knots.size());
    (void)veltrane_trajectory_create(t.waypoints.data(), count, dof, t.knots.data(), count,
                                     &trajectory);
    return trajectory;
}

void BM_Create(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VeltraneTrajectory* trajectory = create(t);
        benchmark::DoNotOptimize(trajectory);
        veltrane_trajectory_free(trajectory);
    }
}

// Every joint's position, velocity, acceleration and jerk at 1 kHz over the whole motion.
void BM_SampleGrid1kHz(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    VeltraneTrajectory* trajectory = create(t);
    int32_t count = 0;
    (void)veltrane_trajectory_grid_size(trajectory, 0.001, &count);
    const auto size = static_cast<std::size_t>(count) * dof;
    std::vector<double> p(size), v(size), a(size), j(size);
    for (auto _ : state) {
        benchmark::DoNotOptimize(veltrane_trajectory_sample_grid(
            trajectory, 0.001, count, nullptr, p.data(), v.data(), a.data(), j.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["grid_times"] = count;
    veltrane_trajectory_free(trajectory);
}

void BM_CheckLimits(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    VeltraneTrajectory* trajectory = create(t);
    VeltraneLimitCheck check{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(veltrane_trajectory_check_limits(
            trajectory, t.velocity.data(), t.acceleration.data(), t.jerk.data(), nullptr, &check));
    }
    veltrane_trajectory_free(trajectory);
}

void BM_FeasibleStretchOnPeriods(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    VeltraneTrajectory* trajectory = create(t);
    double factor = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(veltrane_trajectory_feasible_stretch(
            trajectory, t.velocity.data(), t.acceleration.data(), t.jerk.data(), 0.001, &factor));
    }
    state.counters["factor"] = factor;
    veltrane_trajectory_free(trajectory);
}

// The retime with the default budget; state.range(1) = 1 rests at both ends.
void BM_Retime(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const Timed t = untimed_path(count);
    const VeltraneRetimeOptions options{
        static_cast<int32_t>(state.range(1)), 0, 0.0, nullptr, 0, 0};
    double duration = 0.0;
    for (auto _ : state) {
        VeltraneTrajectory* retimed = nullptr;
        benchmark::DoNotOptimize(
            veltrane_trajectory_retime(t.waypoints.data(), count, dof, t.velocity.data(),
                                       t.acceleration.data(), t.jerk.data(), &options, &retimed));
        duration = veltrane_trajectory_duration(retimed);
        veltrane_trajectory_free(retimed);
    }
    state.counters["duration_s"] = duration;
    state.counters["time_per_waypoint"] = benchmark::Counter(
        static_cast<double>(count),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One planning call of exactly 1000 iterations (a threshold no path reaches) of the same path.
void BM_Plan1000Iterations(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const Timed t = untimed_path(count);
    const IcspOptions options{1e-300, 1000, 0, 0.0};
    for (auto _ : state) {
        IcspResult* result = nullptr;
        benchmark::DoNotOptimize(veltrane_icsp_plan(t.waypoints.data(), count, dof,
                                                    t.velocity.data(), t.acceleration.data(),
                                                    t.jerk.data(), &options, &result));
        veltrane_icsp_result_free(result);
    }
}

void BM_LowerBound(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const Timed t = untimed_path(count);
    double bound = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            veltrane_trajectory_lower_bound(t.waypoints.data(), count, dof, t.velocity.data(),
                                            t.acceleration.data(), t.jerk.data(), &bound));
    }
    state.counters["bound_s"] = bound;
}

}  // namespace

BENCHMARK(BM_Retime)->ArgsProduct({{100, 300, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Retime)
    ->ArgsProduct({{10000, 100000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Plan1000Iterations)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBound)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Create)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_SampleGrid1kHz)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_CheckLimits)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_FeasibleStretchOnPeriods)->Arg(16)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
