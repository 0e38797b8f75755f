// The cost of writing one number into a message: the library's exact shortest form and
// six-decimal form, next to the standard library's std::to_chars for the same values (which the
// library does not use). Values are planning magnitudes, and random bit patterns over the whole
// range of doubles, where the exact arithmetic works on the longest integers.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/message_format.hpp"

namespace {

constexpr std::size_t kInputs = 4096;

enum class Range { kPlanning, kAllBits };

std::vector<double> inputs(Range range) {
    std::mt19937_64 generator(7 + static_cast<int>(range));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> values;
    values.reserve(kInputs);
    while (values.size() < kInputs) {
        const double x = range == Range::kPlanning ? 1e-3 * std::pow(1e6, unit(generator))
                                                   : std::bit_cast<double>(generator());
        if (std::isfinite(x)) {
            values.push_back(x);
        }
    }
    return values;
}

template <class Write>
void run(benchmark::State& state, Write write) {
    const std::vector<double> values = inputs(static_cast<Range>(state.range(0)));
    char out[veltrane::core::max_number_length];
    for (auto _ : state) {
        for (const double value : values) {
            benchmark::DoNotOptimize(write(out, value));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
}

void Shortest(benchmark::State& state) {
    run(state, veltrane::core::write_shortest);
}

void SixDecimals(benchmark::State& state) {
    run(state, veltrane::core::write_six_decimals);
}

void StandardShortest(benchmark::State& state) {
    run(state, [](char* out, double value) {
        return std::to_chars(out, out + veltrane::core::max_number_length, value,
                             std::chars_format::fixed)
            .ptr;
    });
}

void StandardSixDecimals(benchmark::State& state) {
    run(state, [](char* out, double value) {
        return std::to_chars(out, out + veltrane::core::max_number_length, value,
                             std::chars_format::fixed, 6)
            .ptr;
    });
}

void ranges(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("range")->Arg(static_cast<int>(Range::kPlanning));
    benchmark->Arg(static_cast<int>(Range::kAllBits));
}

BENCHMARK(Shortest)->Apply(ranges);
BENCHMARK(StandardShortest)->Apply(ranges);
BENCHMARK(SixDecimals)->Apply(ranges);
BENCHMARK(StandardSixDecimals)->Apply(ranges);

}  // namespace

BENCHMARK_MAIN();
