// Which vector lanes a library's segment kernels run in: the widest instruction set the processor
// (and its operating system) supports, chosen once per library. The planner's pack passes and the
// companion library's checks both choose here; every path gives the same bits, they differ only in
// how many joints share a vector.
#pragma once

#include <cstdint>

namespace veltrane::segment {

enum class LanePath : std::uint8_t { Sse2, Avx2, Avx512 };

// Whether this processor (and its operating system) can run `path`.
bool processor_runs(LanePath path) noexcept;

// The path the library runs: chosen on the first call (or at load, where the library asks
// then), from one probe of the processor. Threads that race on it all store the same path.
LanePath chosen_lane_path() noexcept;

// For tests and benchmarks only: makes every later call of the library use `path`. Returns false,
// and changes nothing, when this processor cannot run it.
bool force_lane_path(LanePath path) noexcept;

// For tests: whether a choice was made so far, and which (into `path`).
bool lane_path_made(LanePath& path) noexcept;

// For tests: forgets the choice, so that the next call makes it again.
void forget_lane_path() noexcept;

}  // namespace veltrane::segment
