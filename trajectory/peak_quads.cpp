#include "peak_quads.hpp"

#include <atomic>

#include "math/lanes/processor.hpp"

namespace veltrane::trajectory {
namespace {

enum Quads : int { NotAsked, Absent, Present };

// Constant-initialised; threads that race on the first question all store the same answer.
std::atomic<int> quads{NotAsked};

bool processor_runs_quads() noexcept {
    return math::lanes::read_processor_features().avx2;
}

}  // namespace

bool peak_quads_available() noexcept {
    int state = quads.load(std::memory_order_relaxed);
    if (state == NotAsked) {
        state = processor_runs_quads() ? Present : Absent;
        quads.store(state, std::memory_order_relaxed);
    }
    return state == Present;
}

void use_peak_quads(bool use) noexcept {
    quads.store(use && processor_runs_quads() ? Present : Absent, std::memory_order_relaxed);
}

}  // namespace veltrane::trajectory
