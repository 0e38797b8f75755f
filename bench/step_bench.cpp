// Cost of one planning step (one joint of one segment in one iteration) at 7 joints and 10 to
// 100 000 waypoints with a fixed iteration count, as a multiple of the scalar arithmetic floor
// measured in the same run, between the batches of calls, all in thread CPU time; against the
// plain C iteration and the division floor of its lane width; heap blocks per call; and the first
// call in a fresh process against a warm one.
//
//   taskset -c 3 bench/step_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arm_path.hpp"
#include "c_iteration.h"
#include "counting_heap.hpp"
#include "icsp/lane_dispatch.hpp"
#include "scalar_floor.hpp"
#include "veltrane_native_planning.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJoints = 7;
constexpr int kIterations = 10;
// A threshold no metric reaches, so that every call runs all kIterations iterations.
constexpr IcspOptions kFixedIterations{1e-300, kIterations - 1, 0, 0.0};

struct Path {
    int waypoint_count;
    veltrane::bench::Path data;
};

Path arm_path(int waypoint_count) {
    return Path{waypoint_count, veltrane::bench::arm_path(waypoint_count, kJoints)};
}

int32_t plan(const Path& path, IcspResult** result) {
    const veltrane::bench::Path& p = path.data;
    return veltrane_icsp_plan(p.waypoints.data(), path.waypoint_count, kJoints, p.velocity.data(),
                              p.acceleration.data(), p.jerk.data(), &kFixedIterations, result);
}

double steps_per_call(int waypoint_count) {
    return static_cast<double>(kIterations) * kJoints * (waypoint_count - 1);
}

// ---- The floor ----------------------------------------------------------------------------

// Operands in the ranges a planning step sees, in L1-sized arrays.
class FloorData {
  public:
    static constexpr std::size_t kSteps = 256;

    FloorData() {
        std::mt19937_64 generator(7);
        std::uniform_real_distribution<double> unit(0.5, 2.0);
        for (std::vector<double>* values :
             {&difference_, &duration_, &rhs_, &pivot_, &curvature_, &weighted_, &quadratic_,
              &cubic3_, &velocity_, &acceleration_, &jerk_}) {
            values->resize(kSteps);
            for (double& value : *values) {
                value = unit(generator);
            }
        }
        sums_.resize(kSteps);
    }

    void run() noexcept {
        const veltrane::bench::FloorOperands operands{kSteps,
                                                      difference_.data(),
                                                      duration_.data(),
                                                      rhs_.data(),
                                                      pivot_.data(),
                                                      curvature_.data(),
                                                      weighted_.data(),
                                                      quadratic_.data(),
                                                      cubic3_.data(),
                                                      velocity_.data(),
                                                      acceleration_.data(),
                                                      jerk_.data(),
                                                      2.0,
                                                      5.0,
                                                      40.0};
        veltrane::bench::scalar_floor(operands, sums_.data());
        benchmark::DoNotOptimize(sums_.data());
        benchmark::ClobberMemory();
    }

  private:
    std::vector<double> difference_, duration_, rhs_, pivot_, curvature_, weighted_, quadratic_,
        cubic3_, velocity_, acceleration_, jerk_, sums_;
};

// CPU time of the calling thread: on a shared machine the time this thread was descheduled would
// otherwise count against whichever benchmark was running.
double thread_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// One set of operands for the whole run, so that every floor measurement reads the same
// addresses: where the arrays fall relative to each other changes the floor's speed.
FloorData& floor_data() {
    static FloorData data;
    return data;
}

// Runs the floor for at least `ns` of thread CPU time; returns its ns per step.
double run_floor_for(double ns) {
    FloorData& data = floor_data();
    const double start = thread_ns();
    double elapsed = 0.0;
    double steps = 0.0;
    do {
        for (int pass = 0; pass < 8; ++pass) {
            data.run();
        }
        steps += 8.0 * FloorData::kSteps;
        elapsed = thread_ns() - start;
    } while (elapsed < ns);
    return elapsed / steps;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void BM_ScalarFloor(benchmark::State& state) {
    FloorData& data = floor_data();
    std::int64_t passes = 0;
    const double start = thread_ns();
    for (auto _ : state) {
        data.run();
        ++passes;
    }
    state.counters["ns_per_step"] =
        (thread_ns() - start) / (static_cast<double>(passes) * FloorData::kSteps);
    state.SetLabel("8 divisions, 1 square root, 1 cube root per step");
}

// ---- The division floor -------------------------------------------------------------------

// The divisions of one planning step and nothing else: a step's segment takes eight vector
// divisions per pack of joints (the slope and the sweep on the way forward; the cubic and the
// linear coefficient, the turning time and the three quotients on the way back), so a step
// costs at least 8 × packs / joints vector divisions at its width. Here they are all
// independent, of operands in L1 in the ranges a step sees, each loaded and its quotient stored,
// so that as many are in flight as the processor takes: the throughput of the divisions alone,
// which no arrangement of the step can beat.
class DivisionData {
  public:
    // Doubles per array: 128 vectors of eight lanes, 8 KB, three arrays in L1.
    static constexpr std::size_t kDoubles = 1024;

    DivisionData() : numerators_(kDoubles), denominators_(kDoubles), quotients_(kDoubles) {
        std::mt19937_64 generator(11);
        std::uniform_real_distribution<double> unit(0.5, 2.0);
        for (std::size_t k = 0; k < kDoubles; ++k) {
            numerators_[k] = unit(generator);
            denominators_[k] = unit(generator);
        }
    }

    // One pass over the arrays in vectors of `width` lanes; the vector divisions it made.
    std::size_t run(std::size_t width) noexcept {
        switch (width) {
            case 8:
                divide_avx512(numerators_.data(), denominators_.data(), quotients_.data());
                break;
            case 4:
                divide_avx2(numerators_.data(), denominators_.data(), quotients_.data());
                break;
            default:
                divide_sse2(numerators_.data(), denominators_.data(), quotients_.data());
                break;
        }
        benchmark::DoNotOptimize(quotients_.data());
        benchmark::ClobberMemory();
        return kDoubles / width;
    }

  private:
    [[gnu::target("avx512f"), gnu::noinline]] static void divide_avx512(const double* n,
                                                                        const double* d,
                                                                        double* q) noexcept {
        for (std::size_t k = 0; k < kDoubles; k += 8) {
            _mm512_storeu_pd(q + k, _mm512_div_pd(_mm512_loadu_pd(n + k), _mm512_loadu_pd(d + k)));
        }
    }
    [[gnu::target("avx2"), gnu::noinline]] static void divide_avx2(const double* n, const double* d,
                                                                   double* q) noexcept {
        for (std::size_t k = 0; k < kDoubles; k += 4) {
            _mm256_storeu_pd(q + k, _mm256_div_pd(_mm256_loadu_pd(n + k), _mm256_loadu_pd(d + k)));
        }
    }
    [[gnu::noinline]] static void divide_sse2(const double* n, const double* d,
                                              double* q) noexcept {
        for (std::size_t k = 0; k < kDoubles; k += 2) {
            _mm_storeu_pd(q + k, _mm_div_pd(_mm_loadu_pd(n + k), _mm_loadu_pd(d + k)));
        }
    }

    std::vector<double> numerators_, denominators_, quotients_;
};

DivisionData& division_data() {
    static DivisionData data;
    return data;
}

// Vector divisions one planning step of kJoints joints takes at `width` lanes.
double divisions_per_step(std::size_t width) {
    const std::size_t packs = (kJoints + width - 1) / width;
    return 8.0 * static_cast<double>(packs) / kJoints;
}

// Runs the divisions of `width` lanes for at least `ns` of thread CPU time; returns the ns per
// step they stand for.
double run_divisions_for(std::size_t width, double ns) {
    DivisionData& data = division_data();
    const double start = thread_ns();
    double divisions = 0.0;
    double elapsed = 0.0;
    do {
        for (int pass = 0; pass < 8; ++pass) {
            divisions += static_cast<double>(data.run(width));
        }
        elapsed = thread_ns() - start;
    } while (elapsed < ns);
    return elapsed / divisions * divisions_per_step(width);
}

// ---- The planning call --------------------------------------------------------------------

// Calls timed together, so that reading the thread clock costs little beside them.
constexpr double kBatchNs = 2e5;

// One planning call of the path, its result released; false when it fails.
bool plan_once(const Path& path) {
    IcspResult* result = nullptr;
    const int32_t status = plan(path, &result);
    veltrane_icsp_result_free(result);
    return status == VELTRANE_STATUS_OK;
}

// One untimed call, which also tells how many calls make a batch; 0 when the call fails.
std::int64_t batch_size(const Path& path) {
    const double first_start = thread_ns();
    if (!plan_once(path)) {
        return 0;
    }
    const double first_ns = thread_ns() - first_start;
    return static_cast<std::int64_t>(std::max(1.0, std::ceil(kBatchNs / first_ns)));
}

// The thread CPU time of `batch` calls, or a negative value when one fails.
double timed_batch(const Path& path, std::int64_t batch) {
    const double start = thread_ns();
    for (std::int64_t call = 0; call < batch; ++call) {
        if (!plan_once(path)) {
            return -1.0;
        }
    }
    return thread_ns() - start;
}

// Per batch: the planning call's ns per step, its reference's right after it for as long as the
// batch took (`reference(ns)` returns the reference's ns per step), and their ratio. False when a
// call fails (the state then carries the error).
struct PairedRuns {
    std::vector<double> plan_ns;
    std::vector<double> reference_ns;
    std::vector<double> ratio;
    // A second reference after the first, where there is one.
    std::vector<double> second_ns;
    std::vector<double> second_ratio;
};

// Stands for no second reference.
double no_reference(double) {
    return 0.0;
}

template <class Reference, class Second = double (*)(double)>
bool run_paired(benchmark::State& state, const Path& path, std::int64_t batch, Reference reference,
                PairedRuns& runs, Second second = no_reference) {
    const double steps_per_batch = static_cast<double>(batch) * steps_per_call(path.waypoint_count);
    for (auto _ : state) {
        const double elapsed = timed_batch(path, batch);
        if (elapsed < 0.0) {
            state.SkipWithError(veltrane_last_error_message());
            return false;
        }
        state.SetIterationTime(elapsed * 1e-9);
        runs.plan_ns.push_back(elapsed / steps_per_batch);
        runs.reference_ns.push_back(reference(elapsed));
        runs.ratio.push_back(runs.plan_ns.back() / runs.reference_ns.back());
        const double second_ns = second(elapsed);
        if (second_ns > 0.0) {
            runs.second_ns.push_back(second_ns);
            runs.second_ratio.push_back(runs.plan_ns.back() / second_ns);
        }
    }
    return true;
}

// The planning call through one lane path, at range 0 waypoints. Each batch of calls is followed
// by the floor for as long as the batch took, so that the two share whatever the machine's other
// load and clock speed are at that moment: the ratio holds even where either figure alone drifts.
void BM_Plan(benchmark::State& state, veltrane::icsp::LanePath lanes) {
    if (!veltrane::icsp::choose_lane_path(lanes)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const Path path = arm_path(static_cast<int>(state.range(0)));
    const std::int64_t batch = batch_size(path);
    if (batch == 0) {
        state.SkipWithError(veltrane_last_error_message());
        return;
    }

    PairedRuns runs;
    if (!run_paired(state, path, batch, run_floor_for, runs)) {
        return;
    }
    // Medians: a batch that the machine's other load slowed down, or the floor after it, moves
    // none of them.
    state.counters["ns_per_step"] = median(runs.plan_ns);
    state.counters["floor_ns"] = median(runs.reference_ns);
    state.counters["x_floor"] = median(runs.ratio);
    state.counters["us_per_call"] =
        median(runs.plan_ns) * steps_per_call(path.waypoint_count) * 1e-3;
    state.SetLabel("time is a batch's, " + std::to_string(batch) + " calls");

    // Heap blocks taken by one call, result record included, outside the timed loop.
    IcspResult* result = nullptr;
    std::uint64_t blocks = 0;
    {
        const veltrane::testing::HeapWatch watch;
        const int32_t status = plan(path, &result);
        blocks = watch.attempts();
        benchmark::DoNotOptimize(status);
    }
    veltrane_icsp_result_free(result);
    state.counters["heap_blocks"] = static_cast<double>(blocks);
}

// ---- Against the plain C iteration --------------------------------------------------------

// The plain C loop of the same iterations on the same path, from the planner's own first
// durations: positions by joint, the limits, and its work arrays.
class CIterationData {
  public:
    explicit CIterationData(const Path& path) : waypoints_(path.waypoint_count) {
        const auto n = static_cast<std::size_t>(path.waypoint_count);
        positions_.resize(n * kJoints);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < kJoints; ++j) {
                positions_[j * n + i] = path.data.waypoints[i * kJoints + j];
            }
        }
        scratch_.resize(7 * n);
        durations_.resize(n - 1);
        // The first iterate, kept when no update follows, has the planner's first durations.
        constexpr IcspOptions kFirstIterate{1e-300, 0, 0, 0.0};
        const veltrane::bench::Path& p = path.data;
        IcspResult* result = nullptr;
        if (veltrane_icsp_plan(p.waypoints.data(), path.waypoint_count, kJoints, p.velocity.data(),
                               p.acceleration.data(), p.jerk.data(), &kFirstIterate,
                               &result) == VELTRANE_STATUS_OK) {
            first_.assign(result->segment_durations, result->segment_durations + n - 1);
            first_scales_.assign(result->segment_scales, result->segment_scales + n - 1);
            velocity_ = p.velocity;
            acceleration_ = p.acceleration;
            jerk_ = p.jerk;
        }
        veltrane_icsp_result_free(result);
    }

    // Whether one C iteration gives the planner's first scale factors (to rounding: libm's cube
    // root need not be correctly rounded), so that both do the same work.
    [[nodiscard]] bool same_work() {
        if (first_.empty()) {
            return false;
        }
        run(1);
        for (std::size_t i = 0; i < first_.size(); ++i) {
            const double scale = durations_[i] / first_[i];
            if (!(std::fabs(scale - first_scales_[i]) <= 1e-12 * first_scales_[i])) {
                return false;
            }
        }
        return true;
    }

    // One call's worth: the first durations and `iterations` iterations.
    void run(int iterations) noexcept {
        std::copy(first_.begin(), first_.end(), durations_.begin());
        const CIterationProblem problem{static_cast<std::size_t>(waypoints_),
                                        kJoints,
                                        positions_.data(),
                                        velocity_.data(),
                                        acceleration_.data(),
                                        jerk_.data(),
                                        durations_.data(),
                                        scratch_.data()};
        benchmark::DoNotOptimize(c_iterations(&problem, iterations));
        benchmark::ClobberMemory();
    }

    // Calls of kIterations iterations for at least `ns` of thread CPU time; the ns per step, of
    // `steps` steps per call.
    double run_for(double ns, double steps) noexcept {
        const double start = thread_ns();
        double calls = 0.0;
        double elapsed = 0.0;
        do {
            run(kIterations);
            calls += 1.0;
            elapsed = thread_ns() - start;
        } while (elapsed < ns);
        return elapsed / (calls * steps);
    }

  private:
    int waypoints_;
    std::vector<double> positions_, velocity_, acceleration_, jerk_, first_, first_scales_,
        durations_, scratch_;
};

// The planning call through one lane path against the plain C iteration of the same path: each
// batch of calls is followed by C calls of the same iterations for as long as the batch took, and
// then by the divisions of as many steps at the path's width (the division floor).
void BM_PlanVsC(benchmark::State& state, veltrane::icsp::LanePath lanes) {
    if (!veltrane::icsp::choose_lane_path(lanes)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const Path path = arm_path(static_cast<int>(state.range(0)));
    CIterationData c_loop(path);
    if (!c_loop.same_work()) {
        state.SkipWithError("the C iteration's scale factors are not the planner's");
        return;
    }
    const std::int64_t batch = batch_size(path);
    if (batch == 0) {
        state.SkipWithError(veltrane_last_error_message());
        return;
    }
    const double steps = steps_per_call(path.waypoint_count);
    const auto c_run_for = [&c_loop, steps](double ns) { return c_loop.run_for(ns, steps); };
    const std::size_t width = veltrane::icsp::lane_kernel_of(lanes).width;
    const auto divisions_for = [width](double ns) { return run_divisions_for(width, ns); };
    PairedRuns runs;
    if (!run_paired(state, path, batch, c_run_for, runs, divisions_for)) {
        return;
    }
    state.counters["ns_per_step"] = median(runs.plan_ns);
    state.counters["c_ns_per_step"] = median(runs.reference_ns);
    state.counters["x_c"] = median(runs.ratio);
    state.counters["div_ns_per_step"] = median(runs.second_ns);
    state.counters["x_div"] = median(runs.second_ratio);
    state.SetLabel("time is a batch's, " + std::to_string(batch) + " calls");
}

// The division floor of one lane width against the plain C iteration: batches of the divisions
// of a step (DivisionData), each followed by C calls for as long as the batch took, on the
// 1 000-waypoint path.
void BM_DivisionFloor(benchmark::State& state, veltrane::icsp::LanePath lanes) {
    if (!veltrane::icsp::lane_path_supported(lanes)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    const std::size_t width = veltrane::icsp::lane_kernel_of(lanes).width;
    const Path path = arm_path(1000);
    CIterationData c_loop(path);
    if (!c_loop.same_work()) {
        state.SkipWithError("the C iteration's scale factors are not the planner's");
        return;
    }
    const double steps = steps_per_call(path.waypoint_count);
    std::vector<double> division_ns;
    std::vector<double> c_ns;
    std::vector<double> ratio;
    for (auto _ : state) {
        const double start = thread_ns();
        division_ns.push_back(run_divisions_for(width, kBatchNs));
        const double elapsed = thread_ns() - start;
        state.SetIterationTime(elapsed * 1e-9);
        c_ns.push_back(c_loop.run_for(elapsed, steps));
        ratio.push_back(division_ns.back() / c_ns.back());
    }
    state.counters["ns_per_step"] = median(division_ns);
    state.counters["c_ns_per_step"] = median(c_ns);
    state.counters["x_c"] = median(ratio);
    state.counters["divisions_per_step"] = divisions_per_step(width);
    state.SetLabel("8 vector divisions per segment and pack, all independent");
}

// ---- Cold first call ----------------------------------------------------------------------

constexpr const char* kColdChildFlag = "--cold-call-child=";

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// In the fresh child process: one first call and then warm ones of the same problem; prints the
// first call's time and the fastest warm call's, in ns, and the page faults of the first call.
int cold_call_child(int waypoint_count) {
    const Path path = arm_path(waypoint_count);
    double first = 0.0;
    double warm = INFINITY;
    long first_faults = 0;
    // The clock's own first reading faults in its code; that is not the library's.
    (void)Clock::now();
    for (int call = 0; call < 50; ++call) {
        IcspResult* result = nullptr;
        const long faults_before = minor_faults();
        const auto start = Clock::now();
        const int32_t status = plan(path, &result);
        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        if (call == 0) {
            first_faults = minor_faults() - faults_before;
        }
        veltrane_icsp_result_free(result);
        if (status != VELTRANE_STATUS_OK) {
            return 1;
        }
        if (call == 0) {
            first = elapsed.count();
        } else {
            warm = std::min(warm, elapsed.count());
        }
    }
    std::printf("%.1f %.1f %ld\n", first, warm, first_faults);
    return 0;
}

bool run_cold_child(int waypoint_count, double& first, double& warm, double& faults) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    std::string flag = std::string(kColdChildFlag) + std::to_string(waypoint_count);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, flag.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    char text[128] = {};
    std::size_t length = 0;
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], text + length, sizeof text - 1 - length)) > 0) {
        length += static_cast<std::size_t>(got);
    }
    close(pipe_ends[0]);
    int status = 1;
    if (spawned != 0 || waitpid(child, &status, 0) != child || status != 0) {
        return false;
    }
    return std::sscanf(text, "%lf %lf %lf", &first, &warm, &faults) == 3;
}

void BM_ColdFirstCall(benchmark::State& state) {
    const int waypoint_count = static_cast<int>(state.range(0));
    double first_total = 0.0;
    double warm_total = 0.0;
    double faults_total = 0.0;
    for (auto _ : state) {
        double first = 0.0;
        double warm = 0.0;
        double faults = 0.0;
        if (!run_cold_child(waypoint_count, first, warm, faults)) {
            state.SkipWithError("the child process failed");
            return;
        }
        state.SetIterationTime(first * 1e-9);
        first_total += first;
        warm_total += warm;
        faults_total += faults;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_ns"] = first_total / runs;
    state.counters["warm_ns"] = warm_total / runs;
    state.counters["first_x_warm"] = first_total / warm_total;
    // Page faults (minor) taken during the first call: fresh heap, stack and code pages.
    state.counters["first_faults"] = faults_total / runs;
    state.SetLabel("time is the first call's, in a fresh process");
}

void register_benchmarks() {
    using veltrane::icsp::LanePath;
    benchmark::RegisterBenchmark("scalar_floor", BM_ScalarFloor);
    for (const LanePath path : {LanePath::Avx512, LanePath::Avx2, LanePath::Sse2}) {
        const char* const name = veltrane::icsp::lane_kernel_of(path).name;
        if (!veltrane::icsp::lane_path_supported(path)) {
            std::printf("this processor has no %s lanes: its benchmarks are left out\n", name);
            continue;
        }
        for (const int waypoints : {10, 100, 1000, 10000, 100000}) {
            benchmark::RegisterBenchmark((std::string("plan/") + name).c_str(), BM_Plan, path)
                ->Arg(waypoints)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const LanePath path : {LanePath::Avx512, LanePath::Avx2, LanePath::Sse2}) {
        if (!veltrane::icsp::lane_path_supported(path)) {
            continue;
        }
        const char* const name = veltrane::icsp::lane_kernel_of(path).name;
        for (const int waypoints : {100, 1000, 100000}) {
            benchmark::RegisterBenchmark((std::string("plan_vs_c/") + name).c_str(), BM_PlanVsC,
                                         path)
                ->Arg(waypoints)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const LanePath path : {LanePath::Avx512, LanePath::Avx2, LanePath::Sse2}) {
        if (!veltrane::icsp::lane_path_supported(path)) {
            continue;
        }
        const char* const name = veltrane::icsp::lane_kernel_of(path).name;
        benchmark::RegisterBenchmark((std::string("division_floor/") + name).c_str(),
                                     BM_DivisionFloor, path)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    // The first call makes the dispatch choice, so it runs the widest path.
    benchmark::RegisterBenchmark("cold_first_call", BM_ColdFirstCall)
        ->Arg(100)
        ->UseManualTime()
        ->Iterations(40)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], kColdChildFlag, std::strlen(kColdChildFlag)) == 0) {
        return cold_call_child(std::atoi(argv[1] + std::strlen(kColdChildFlag)));
    }
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
