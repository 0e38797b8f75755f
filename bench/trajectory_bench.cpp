// Cost of the trajectory library's calls through its C interface: fitting, sampling a 1 kHz
// control-rate grid against a plain Horner loop, checking limits and finding the least feasible
// stretch against the planning call that timed the path, for 7-joint paths of growing size; the
// batch call with its limit check against the batch without it; and
// the retime of a path against one planning call of 1000 iterations of the same path, and the
// retime of paths of one size, wide against tall.
//
//   taskset -c 3 build/bench/trajectory_bench --benchmark_filter='Grid|Check|Feasible'
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "horner_floor.hpp"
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

// The stretch's path families: 0 the smooth path above, 1 a random walk, 2 corners (straight
// legs of eight waypoints whose direction flips), 3 the smooth path with a little noise. The
// random draws come from a fixed linear congruential sequence, the same in every run.
Timed family_path(int waypoint_count, int family) {
    if (family == 0) {
        return untimed_path(waypoint_count);
    }
    Timed t;
    std::uint64_t state = 12345;
    const auto draw = [&state] {
        state = (state * 6364136223846793005ULL) + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) * 0x1.0p-53) - 0.5;
    };
    std::vector<double> walk(dof, 0.0);
    for (int i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / (waypoint_count - 1);
        for (int j = 0; j < dof; ++j) {
            const double u = draw();
            double value = 0.0;
            if (family == 1) {
                walk[j] += 0.05 * u;
                value = walk[j];
            } else if (family == 2) {
                const int leg = i / 8;
                value = (((leg + j) % 2 == 0 ? 0.5 : -0.5) * ((i % 8) / 8.0)) + (0.1 * leg);
            } else {
                value = std::sin((5.0 * s) + j) + (0.01 * u);
            }
            t.waypoints.push_back(value);
        }
    }
    return t;
}

// The planning call that times the benchmarks' paths: 20 iterations at most.
constexpr IcspOptions timing_options{1e-3, 20, 0, 0.0};

int32_t plan(const Timed& t, IcspResult** result) {
    return veltrane_icsp_plan(t.waypoints.data(), static_cast<int32_t>(t.waypoints.size() / dof),
                              dof, t.velocity.data(), t.acceleration.data(), t.jerk.data(),
                              &timing_options, result);
}

// The same path timed by that call.
Timed timed_path(int waypoint_count, int family = 0) {
    Timed t = family_path(waypoint_count, family);
    IcspResult* result = nullptr;
    if (plan(t, &result) == 0) {
        t.knots.assign(result->time_knots, result->time_knots + result->time_knot_count);
    }
    veltrane_icsp_result_free(result);
    return t;
}

// CPU time of the calling thread: time spent descheduled on a busy machine counts nowhere.
double thread_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Runs `measured` and then `reference` once per iteration, each on the thread's CPU clock, so
// that both see the same load on the machine. The benchmark's time is the measured call's;
// `x_<name>` is the ratio of the two sums, `<name>_ns` the reference's time per iteration, and
// with `values` > 0 both are also given per value (`ns_per_value`, `<name>_ns_per_value`).
template <class Measured, class Reference>
void against(benchmark::State& state, const std::string& name, double values, Measured measured,
             Reference reference) {
    double measured_ns = 0.0;
    double reference_ns = 0.0;
    for (auto _ : state) {
        const double start = thread_ns();
        measured();
        const double middle = thread_ns();
        reference();
        const double end = thread_ns();
        measured_ns += middle - start;
        reference_ns += end - middle;
        state.SetIterationTime((middle - start) * 1e-9);
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["x_" + name] = measured_ns / reference_ns;
    state.counters[name + "_ns"] = reference_ns / iterations;
    if (values > 0.0) {
        state.counters["ns_per_value"] = measured_ns / iterations / values;
        state.counters[name + "_ns_per_value"] = reference_ns / iterations / values;
    }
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

// Every joint's position, velocity, acceleration and jerk at 1 kHz over the whole motion, against
// the Horner floor on the same grid (a value: the four quantities of one joint at one time).
void BM_SampleGrid1kHz(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    VeltraneTrajectory* trajectory = create(t);
    int32_t count = 0;
    (void)veltrane_trajectory_grid_size(trajectory, 0.001, &count);
    const auto size = static_cast<std::size_t>(count) * dof;
    std::vector<double> p(size), v(size), a(size), j(size);

    // The floor's cubics, read back from the motion at the start of every segment.
    const std::size_t segments = t.knots.size() - 1;
    std::vector<double> starts(segments * dof), slopes(starts.size()), curvatures(starts.size()),
        jerks(starts.size());
    (void)veltrane_trajectory_sample_many(trajectory, t.knots.data(),
                                          static_cast<int32_t>(segments), starts.data(),
                                          slopes.data(), curvatures.data(), jerks.data());
    std::vector<double> rows;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        rows.insert(rows.end(), {jerks[k] / 6.0, curvatures[k] / 2.0, slopes[k], starts[k]});
    }
    const veltrane::bench::HornerGrid grid{dof,
                                           segments,
                                           t.knots.data(),
                                           rows.data(),
                                           t.knots[0],
                                           0.001,
                                           static_cast<std::size_t>(count)};
    std::vector<double> fp(size), fv(size), fa(size), fj(size);

    against(
        state, "floor", static_cast<double>(size),
        [&] {
            benchmark::DoNotOptimize(veltrane_trajectory_sample_grid(
                trajectory, 0.001, count, nullptr, p.data(), v.data(), a.data(), j.data()));
            benchmark::ClobberMemory();
        },
        [&] {
            veltrane::bench::horner_floor(grid, fp.data(), fv.data(), fa.data(), fj.data());
            benchmark::ClobberMemory();
        });
    state.counters["grid_times"] = count;
    veltrane_trajectory_free(trajectory);
}

// The planning call that timed the path, as the reference of the calls on its timing.
void plan_once(const Timed& t) {
    IcspResult* result = nullptr;
    benchmark::DoNotOptimize(plan(t, &result));
    veltrane_icsp_result_free(result);
}

void BM_CheckLimits(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)));
    VeltraneTrajectory* trajectory = create(t);
    VeltraneLimitCheck check{};
    against(
        state, "plan", 0.0,
        [&] {
            benchmark::DoNotOptimize(veltrane_trajectory_check_limits(
                trajectory, t.velocity.data(), t.acceleration.data(), t.jerk.data(), nullptr,
                &check));
        },
        [&] { plan_once(t); });
    veltrane_trajectory_free(trajectory);
}

// The batch call planning paths of 50 to 200 waypoints with the limit check of every planned
// path against the same batch without it: x_unchecked - 1 is the check's share of planning.
void BM_BatchCheck(benchmark::State& state) {
    std::vector<double> waypoints;
    std::vector<int64_t> offsets{0};
    for (int count = 50; count <= 200; count += 25) {
        const Timed t = untimed_path(count);
        waypoints.insert(waypoints.end(), t.waypoints.begin(), t.waypoints.end());
        offsets.push_back(offsets.back() + count);
    }
    const auto paths = static_cast<int32_t>(offsets.size()) - 1;
    const Timed limits;
    const VeltranePlanner planner{veltrane_icsp_plan, veltrane_icsp_result_free,
                                  veltrane_last_error_message};
    std::vector<int32_t> statuses(static_cast<std::size_t>(paths));
    std::vector<VeltraneLimitCheck> checks(static_cast<std::size_t>(paths));
    VeltraneBatchResults results{};
    results.statuses = statuses.data();
    results.checks = checks.data();
    const auto batch = [&](int32_t flags) {
        const VeltraneBatchPaths input{
            waypoints.data(),           offsets.data(),     paths, dof,  limits.velocity.data(),
            limits.acceleration.data(), limits.jerk.data(), 0,     flags};
        benchmark::DoNotOptimize(
            veltrane_trajectory_plan_batch(&planner, &input, &timing_options, &results));
    };
    against(
        state, "unchecked", 0.0, [&] { batch(VELTRANE_BATCH_CHECK_LIMITS); }, [&] { batch(0); });
    state.counters["paths"] = paths;
}

// The least stretch, free (period 0) and to a whole number of 1 ms periods (period 1), on the
// path family state.range(2).
void BM_FeasibleStretch(benchmark::State& state) {
    const Timed t = timed_path(static_cast<int>(state.range(0)), static_cast<int>(state.range(2)));
    const double period = state.range(1) == 0 ? 0.0 : 0.001;
    VeltraneTrajectory* trajectory = create(t);
    double factor = 0.0;
    against(
        state, "plan", 0.0,
        [&] {
            benchmark::DoNotOptimize(veltrane_trajectory_feasible_stretch(
                trajectory, t.velocity.data(), t.acceleration.data(), t.jerk.data(), period,
                &factor));
        },
        [&] { plan_once(t); });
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

// A path of `count` waypoints of `joints` joints, each a smooth curve of its own, with equal
// limits.
struct Shaped {
    std::vector<double> waypoints, velocity, acceleration, jerk;
};

Shaped shaped_path(int32_t count, int32_t joints) {
    Shaped path;
    path.waypoints.reserve(static_cast<std::size_t>(count) * static_cast<std::size_t>(joints));
    for (int32_t i = 0; i < count; ++i) {
        const double s = static_cast<double>(i) / (count - 1);
        for (int32_t j = 0; j < joints; ++j) {
            path.waypoints.push_back(std::sin((5.0 + 0.01 * j) * s + 0.9 * j) + 0.01 * s);
        }
    }
    path.velocity.assign(static_cast<std::size_t>(joints), 2.0);
    path.acceleration.assign(static_cast<std::size_t>(joints), 5.0);
    path.jerk.assign(static_cast<std::size_t>(joints), 50.0);
    return path;
}

// The retime of paths of one size, wide against tall: state.range(0) waypoints of state.range(1)
// joints (each a smooth curve of its own), with the budget state.range(2) of spline evaluations,
// so that the cost per position shows how the work walks the joints: 2^18 positions fit the
// caches, 2^22 do not.
void BM_RetimeShape(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const auto joints = static_cast<int32_t>(state.range(1));
    const Shaped path = shaped_path(count, joints);
    const VeltraneRetimeOptions options{0, static_cast<int32_t>(state.range(2)), 0.0, nullptr, 0,
                                        0};
    for (auto _ : state) {
        VeltraneTrajectory* retimed = nullptr;
        const int32_t status = veltrane_trajectory_retime(
            path.waypoints.data(), count, joints, path.velocity.data(), path.acceleration.data(),
            path.jerk.data(), &options, &retimed);
        if (status != 0) {
            state.SkipWithError(veltrane_trajectory_last_error_message());
            return;
        }
        veltrane_trajectory_free(retimed);
    }
    state.counters["time_per_position"] = benchmark::Counter(
        static_cast<double>(count) * joints,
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

// The lower bound of paths of one size (2^24 positions, 128 MB), wide against tall: each joint's
// walk over its values, then its moves' least times.
void BM_LowerBoundShape(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const auto joints = static_cast<int32_t>(state.range(1));
    const Shaped path = shaped_path(count, joints);
    double bound = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(veltrane_trajectory_lower_bound(
            path.waypoints.data(), count, joints, path.velocity.data(), path.acceleration.data(),
            path.jerk.data(), &bound));
    }
    state.counters["bound_s"] = bound;
    state.counters["time_per_position"] = benchmark::Counter(
        static_cast<double>(count) * joints,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_Retime)->ArgsProduct({{100, 300, 1000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Retime)
    ->ArgsProduct({{10000, 30000, 100000}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_RetimeShape)
    ->Args({262144, 1, 40})
    ->Args({16384, 16, 40})
    ->Args({512, 512, 40})
    ->Args({4194304, 1, 4})
    ->Args({2048, 2048, 4})
    ->Args({64, 65536, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Plan1000Iterations)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBoundShape)
    ->Args({16777216, 1})
    ->Args({65536, 256})
    ->Args({4096, 4096})
    ->Args({1024, 16384})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowerBound)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Create)->Arg(16)->Arg(100)->Arg(1000);
BENCHMARK(BM_SampleGrid1kHz)->Arg(16)->Arg(100)->Arg(1000)->UseManualTime();
BENCHMARK(BM_CheckLimits)->Arg(16)->Arg(100)->Arg(1000)->UseManualTime();
BENCHMARK(BM_BatchCheck)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeasibleStretch)
    ->ArgsProduct({{16, 100, 1000, 10000}, {0, 1}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
