#include "math/lanes/processor.hpp"

#include <cpuid.h>

namespace veltrane::math::lanes {

// The processor's own word, read with cpuid rather than through the compiler's run-time support,
// whose feature table is filled by a static constructor of its own. An instruction set counts
// only when the operating system also saves its registers (XCR0), or a thread switch would lose
// the upper lanes. Each cpuid is costly under a hypervisor (the guest exits to it), so the probe
// asks only for the leaves whose answer can still change the outcome.
ProcessorFeatures read_processor_features() noexcept {
    constexpr ProcessorFeatures baseline{false, false};
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Leaf 1 exists on every x86-64 processor.
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return baseline;
    }
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;  // XMM and upper YMM halves
    constexpr unsigned avx512_state = 0xE6;      // plus opmask, upper ZMM halves, ZMM16-31
    if ((xcr0 & sse_and_avx_state) != sse_and_avx_state) {
        return baseline;
    }
    // XSAVE support implies leaf 0xD and so leaf 7, but firmware may cap the highest leaf that
    // leaf 0 reports (an option for old operating systems), and a leaf above the cap answers with
    // the highest leaf's data, whose bits could pass for AVX2. Leaf 0 is the only sound bound.
    unsigned highest_leaf = 0;
    __cpuid(0, highest_leaf, ebx, ecx, edx);
    if (highest_leaf < 7) {
        return baseline;
    }
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    ProcessorFeatures features = baseline;
    features.avx2 = (ebx & bit_AVX2) != 0;
    constexpr unsigned avx512_parts = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL | bit_AVX512BW;
    features.avx512 = features.avx2 && (xcr0 & avx512_state) == avx512_state &&
                      (ebx & avx512_parts) == avx512_parts;
    return features;
}

}  // namespace veltrane::math::lanes
