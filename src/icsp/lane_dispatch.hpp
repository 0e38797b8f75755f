// Which pack pass the planner runs: the one of the lane path the segment kernel's choice gives
// (segment/lane_choice), made when the library is loaded. Every path gives the same bits; they
// differ only in how many joints share a pass.
#pragma once

#include <cstddef>

#include "icsp/pack_pass.hpp"
#include "segment/lane_choice.hpp"

namespace veltrane::icsp {

using segment::LanePath;

struct LaneKernel {
    LanePath path;
    const char* name;
    std::size_t width;  // joints per pack
    PackPassFunction pass;
};

// The kernel planning calls use. The choice is made when the library is loaded; where nothing ran
// at load (the library's objects linked into a Windows program), the first call makes it.
const LaneKernel& lane_kernel() noexcept;

// Makes the choice, unless it is made already; what the library runs when it is loaded.
void choose_lane_kernel_at_load() noexcept;

// Whether this processor (and its operating system) can run `path`.
bool lane_path_supported(LanePath path) noexcept;

// The kernel of `path`, whether or not this processor can run it.
const LaneKernel& lane_kernel_of(LanePath path) noexcept;

// For tests and benchmarks only: makes every later planning call in the process use `path`.
// Returns false, and changes nothing, when this processor cannot run it.
bool choose_lane_path(LanePath path) noexcept;

// For tests: the kernel chosen so far, or null while no choice has been made.
const LaneKernel* lane_kernel_chosen() noexcept;

// For tests: forgets the choice, so that the next planning call makes it again, as the first call
// does where nothing ran at load.
void forget_lane_choice() noexcept;

}  // namespace veltrane::icsp
