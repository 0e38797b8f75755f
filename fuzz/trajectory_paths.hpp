// The trajectory library's vector paths for its fuzzers: the segment checks in four AVX2 lanes,
// where the processor has them, and in two SSE2 lanes. Every answer must be the same on both, so a
// fuzzer runs its calls on each in turn and compares what they saw.
#pragma once

#include "fuzz_support.hpp"

#if defined(VELTRANE_FUZZ_LANE_PATHS)
#include "segment/lane_choice.hpp"
#endif

namespace veltrane_fuzzing {

// Runs `calls`, which returns the Transcript of one run, once on every vector path of the
// trajectory library this processor runs and requires each run to see the same; then the library
// chooses its path itself again. Where the library's objects are not linked in (the replay
// through a Windows DLL), on the path the library chose itself.
template <typename Calls>
void on_every_trajectory_path(const Calls& calls) {
#if defined(VELTRANE_FUZZ_LANE_PATHS)
    using veltrane::segment::LanePath;
    veltrane::segment::force_lane_path(LanePath::Sse2);
    const Transcript pairs = calls();
    if (veltrane::segment::force_lane_path(LanePath::Avx2)) {
        calls().require_same(pairs, "the four lanes and the two differ");
    }
    veltrane::segment::forget_lane_path();
#else
    (void)calls();
#endif
}

}  // namespace veltrane_fuzzing
