// cube_root against the math library's std::cbrt over fixed arrays of random inputs from several
// ranges. Each pass evaluates the whole array; the items per second give the cost per call.
//
// The lane versions (cube_root_many_*) against a plain loop of cube_root over the same array into
// a second array: per_value is the time per value (2.1n = 2.1 ns). A version this processor cannot
// run reports an error instead of a time.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "icsp/lane_dispatch.hpp"
#include "math/cube_root.hpp"
#include "math/cube_root_lanes.hpp"

namespace {

constexpr std::size_t kInputs = 4096;

enum class Range { kUnit, kWide, kAllBits, kSubnormal, kStationaryJoint };

// Inputs for a range, the same on every run.
std::vector<double> inputs(Range range) {
    std::mt19937_64 generator(42 + static_cast<int>(range));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values;
    values.reserve(kInputs);
    while (values.size() < kInputs) {
        double x = 0.0;
        switch (range) {
            case Range::kUnit:  // planning magnitudes: [0.01, 100)
                x = 0.01 * std::pow(1e4, unit(generator));
                break;
            case Range::kWide:  // [1e-300, 1e300), both signs
                x = std::pow(10.0, -300.0 + 600.0 * unit(generator)) *
                    (generator() % 2 == 0 ? 1.0 : -1.0);
                break;
            case Range::kAllBits:  // random bit patterns, finite and nonzero
                x = std::bit_cast<double>(generator());
                if (!std::isfinite(x) || x == 0.0)
                    continue;
                break;
            case Range::kStationaryJoint:  // as kUnit, but one value in seven is zero, as a
                                           // joint that does not move gives
                x = values.size() % 7 == 3 ? 0.0 : 0.01 * std::pow(1e4, unit(generator));
                break;
            case Range::kSubnormal:
                x = std::bit_cast<double>(generator() & 0x000fffffffffffffULL);
                if (x == 0.0)
                    continue;
                break;
        }
        values.push_back(x);
    }
    return values;
}

template <typename F>
void run(benchmark::State& state, Range range, F f) {
    const std::vector<double> values = inputs(range);
    for (auto _ : state) {
        double sum = 0.0;
        for (const double x : values)
            sum += f(x);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

// Each call's input depends on the previous result, so the time is the latency of one call.
template <typename F>
void run_chained(benchmark::State& state, Range range, F f) {
    const std::vector<double> values = inputs(range);
    for (auto _ : state) {
        double carry = 0.0;
        for (const double x : values)
            carry = f(x + carry * 0x1p-1000);
        benchmark::DoNotOptimize(carry);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}

double library(double x) {
    return veltrane::math::cube_root(x);
}
double math_library(double x) {
    return std::cbrt(x);
}

void BM_CubeRoot_Unit(benchmark::State& s) {
    run(s, Range::kUnit, library);
}
void BM_StdCbrt_Unit(benchmark::State& s) {
    run(s, Range::kUnit, math_library);
}
void BM_CubeRoot_Wide(benchmark::State& s) {
    run(s, Range::kWide, library);
}
void BM_StdCbrt_Wide(benchmark::State& s) {
    run(s, Range::kWide, math_library);
}
void BM_CubeRoot_AllBits(benchmark::State& s) {
    run(s, Range::kAllBits, library);
}
void BM_StdCbrt_AllBits(benchmark::State& s) {
    run(s, Range::kAllBits, math_library);
}
void BM_CubeRoot_Subnormal(benchmark::State& s) {
    run(s, Range::kSubnormal, library);
}
void BM_StdCbrt_Subnormal(benchmark::State& s) {
    run(s, Range::kSubnormal, math_library);
}
void BM_CubeRoot_UnitLatency(benchmark::State& s) {
    run_chained(s, Range::kUnit, library);
}
void BM_StdCbrt_UnitLatency(benchmark::State& s) {
    run_chained(s, Range::kUnit, math_library);
}

// ---- Arrays, scalar and in lanes ------------------------------------------------------------

using Many = void (*)(const double*, double*, std::size_t) noexcept;

void scalar_many(const double* x, double* y, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        y[i] = veltrane::math::cube_root(x[i]);
}

bool always() {
    return true;
}
// The planner's own answer, so that a path the planner would not choose is not tested either.
bool has_avx2() {
    return veltrane::icsp::lane_path_supported(veltrane::icsp::LanePath::Avx2);
}
bool has_avx512() {
    return veltrane::icsp::lane_path_supported(veltrane::icsp::LanePath::Avx512);
}

void run_many(benchmark::State& state, Range range, Many many, bool (*supported)()) {
    if (!supported()) {
        state.SkipWithError("this processor cannot run this version");
        return;
    }
    const std::vector<double> values = inputs(range);
    std::vector<double> roots(values.size());
    for (auto _ : state) {
        many(values.data(), roots.data(), values.size());
        benchmark::DoNotOptimize(roots.data());
        benchmark::ClobberMemory();
    }
    const auto count = static_cast<double>(state.iterations() * values.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(count));
    state.counters["per_value"] =
        benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define VELTRANE_MANY_BENCHMARKS(range_name, range)                                                \
    BENCHMARK_CAPTURE(run_many, range_name##_scalar, range, scalar_many, always);                  \
    BENCHMARK_CAPTURE(run_many, range_name##_sse2, range, veltrane::math::cube_root_many_sse2,     \
                      always);                                                                     \
    BENCHMARK_CAPTURE(run_many, range_name##_avx2, range, veltrane::math::cube_root_many_avx2,     \
                      has_avx2);                                                                   \
    BENCHMARK_CAPTURE(run_many, range_name##_avx512, range, veltrane::math::cube_root_many_avx512, \
                      has_avx512)

VELTRANE_MANY_BENCHMARKS(Unit, Range::kUnit);
VELTRANE_MANY_BENCHMARKS(Wide, Range::kWide);
VELTRANE_MANY_BENCHMARKS(AllBits, Range::kAllBits);
VELTRANE_MANY_BENCHMARKS(Subnormal, Range::kSubnormal);
VELTRANE_MANY_BENCHMARKS(StationaryJoint, Range::kStationaryJoint);

BENCHMARK(BM_CubeRoot_Unit);
BENCHMARK(BM_StdCbrt_Unit);
BENCHMARK(BM_CubeRoot_Wide);
BENCHMARK(BM_StdCbrt_Wide);
BENCHMARK(BM_CubeRoot_AllBits);
BENCHMARK(BM_StdCbrt_AllBits);
BENCHMARK(BM_CubeRoot_Subnormal);
BENCHMARK(BM_StdCbrt_Subnormal);
BENCHMARK(BM_CubeRoot_UnitLatency);
BENCHMARK(BM_StdCbrt_UnitLatency);

}  // namespace

BENCHMARK_MAIN();
