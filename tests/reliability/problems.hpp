// Small planning problems with known outcomes, shared by the reliability tests, and a way to run
// one and keep everything the call produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "counting_heap.hpp"
#include "ffi/veltrane_native_planning.h"
#include "support/problem.hpp"

namespace veltrane::testing {

using test_support::Problem;
// Which argument pointers a call passes as null (Problem::null_arguments).
using enum test_support::NullArgument;

// Everything one call left behind: status, the thread's message and a copy of the record.
struct Outcome {
    std::int32_t status = -1;
    std::string message;
    bool result_written_null = false;  // *result was NULL after the call
    bool has_record = false;
    std::vector<double> time_knots;
    std::vector<double> segment_durations;
    std::vector<double> segment_scales;
    std::int32_t iterations = 0;
    double convergence_metric = 0.0;
    std::uint64_t allocation_attempts = 0;  // made by the planning call itself
};

// True when both outcomes have the same status and message and records equal bit for bit.
bool same_outcome(const Outcome& a, const Outcome& b);

// Runs the problem on the calling thread with its heap watched, optionally refusing an
// allocation, copies what came back and releases the record.
Outcome run(const Problem& problem, std::uint64_t refused_attempt = 0,
            Refusal refusal = Refusal::Once);

// The text stored when the heap is exhausted.
inline constexpr char kOutOfMemoryMessage[] = "数值计算失败：内存不足";

// --- Fixtures -------------------------------------------------------------------------------

// Six joints through 32 waypoints; converges after 19 iterations.
using test_support::arm_sweep;
// One joint, four waypoints; converges after a few iterations.
Problem short_line();
// Ends at the iteration cap without converging; enforce_final_scale = 0 accepts it.
Problem capped_wander();
// The same wander with the final scale enforced at tolerance 0: status 3.
Problem rejected_wander();
// Fails in the second iteration: limits so loose that durations collapse below the pivot floor.
Problem collapsing_durations();

// One problem for every failure the C interface can report without an exhausted heap, each
// with its expected status and, where it has no computed number, its exact message.
struct FailureCase {
    Problem problem;
    std::int32_t status;
    std::string message;  // empty: only the status and prefix are known in advance
};
std::vector<FailureCase> failure_cases();

// A failure whose message names segment `segment`: two coinciding waypoints there.
Problem coinciding_waypoints_at(std::int32_t segment);

}  // namespace veltrane::testing
