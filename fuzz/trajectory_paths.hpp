// The trajectory library's vector paths for its fuzzers: the limit checks with the AVX2 quads,
// where the processor has them, and without (the pairs). Every answer must be the same on both, so
// a fuzzer runs its calls on each in turn and compares what they saw.
#pragma once

#include "fuzz_support.hpp"

#if defined(VELTRANE_FUZZ_LANE_PATHS)
#include "peak_quads.hpp"
#endif

namespace veltrane_fuzzing {

// Runs `calls`, which returns the Transcript of one run, once on every vector path of the
// trajectory library this processor runs and requires each run to see the same; the path a host
// gets is the last one left chosen. Where the library's objects are not linked in (the replay
// through a Windows DLL), on the path the library chose itself.
template <typename Calls>
void on_every_trajectory_path(const Calls& calls) {
#if defined(VELTRANE_FUZZ_LANE_PATHS)
    veltrane::trajectory::use_peak_quads(false);
    const Transcript pairs = calls();
    veltrane::trajectory::use_peak_quads(true);
    if (veltrane::trajectory::peak_quads_available()) {
        calls().require_same(pairs, "the quads and the pairs differ");
    }
#else
    (void)calls();
#endif
}

}  // namespace veltrane_fuzzing
