// What the processor and its operating system can run, for the code that chooses among the
// instruction sets at run time (the planner's pack passes, the companion library's peaks).
#pragma once

namespace veltrane::math::lanes {

struct ProcessorFeatures {
    bool avx2;
    bool avx512;  // with the DQ, VL and BW extensions the AVX-512 code uses
};

// Asks the processor itself (cpuid and XCR0) on every call: callers keep the answer.
ProcessorFeatures read_processor_features() noexcept;

}  // namespace veltrane::math::lanes
