// Which pack pass the planner runs: the widest one the processor supports, chosen once from
// cpuid. Every path gives the same bits; they differ only in how many joints share a pass.
#pragma once

#include <cstddef>
#include <cstdint>

#include "icsp/pack_pass.hpp"

namespace veltrane::icsp {

enum class LanePath : std::uint8_t { Sse2, Avx2, Avx512 };

struct LaneKernel {
    LanePath path;
    const char* name;
    std::size_t width;  // joints per pack
    PackPassFunction pass;
};

// The kernel planning calls use; the first call makes the choice.
const LaneKernel& lane_kernel() noexcept;

// Whether this processor (and its operating system) can run `path`.
bool lane_path_supported(LanePath path) noexcept;

// The kernel of `path`, whether or not this processor can run it.
const LaneKernel& lane_kernel_of(LanePath path) noexcept;

// For tests and benchmarks only: makes every later planning call in the process use `path`.
// Returns false, and changes nothing, when this processor cannot run it.
bool choose_lane_path(LanePath path) noexcept;

}  // namespace veltrane::icsp
