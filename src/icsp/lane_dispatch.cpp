#include "icsp/lane_dispatch.hpp"

#include <atomic>

#include <cpuid.h>

namespace veltrane::icsp {
namespace {

constexpr LaneKernel kKernels[] = {
    {LanePath::Sse2, "sse2", 2, pack_pass_sse2},
    {LanePath::Avx2, "avx2", 4, pack_pass_avx2},
    {LanePath::Avx512, "avx512", 8, pack_pass_avx512},
};

// Constant-initialised, so that no guard (and no exception run time) is involved. The library's
// load makes the choice; where nothing ran at load, the first planning call does, and threads
// that race on it all store the same kernel.
std::atomic<const LaneKernel*> chosen{nullptr};

struct ProcessorFeatures {
    bool avx2;
    bool avx512;  // with the DQ, VL and BW extensions the AVX-512 pass uses
};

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

bool supports(const ProcessorFeatures& features, LanePath path) noexcept {
    switch (path) {
        case LanePath::Sse2:
            return true;
        case LanePath::Avx2:
            return features.avx2;
        case LanePath::Avx512:
            return features.avx512;
    }
    return false;
}

// One probe for the whole choice.
const LaneKernel* widest_supported() noexcept {
    const ProcessorFeatures features = read_processor_features();
    if (supports(features, LanePath::Avx512)) {
        return &kKernels[2];
    }
    if (supports(features, LanePath::Avx2)) {
        return &kKernels[1];
    }
    return &kKernels[0];
}

}  // namespace

bool lane_path_supported(LanePath path) noexcept {
    return supports(read_processor_features(), path);
}

const LaneKernel& lane_kernel_of(LanePath path) noexcept {
    return kKernels[static_cast<std::size_t>(path)];
}

const LaneKernel& lane_kernel() noexcept {
    const LaneKernel* kernel = chosen.load(std::memory_order_acquire);
    if (kernel == nullptr) {
        kernel = widest_supported();
        chosen.store(kernel, std::memory_order_release);
    }
    return *kernel;
}

void choose_lane_kernel_at_load() noexcept {
    (void)lane_kernel();
}

const LaneKernel* lane_kernel_chosen() noexcept {
    return chosen.load(std::memory_order_acquire);
}

void forget_lane_choice() noexcept {
    chosen.store(nullptr, std::memory_order_release);
}

bool choose_lane_path(LanePath path) noexcept {
    if (!lane_path_supported(path)) {
        return false;
    }
    chosen.store(&lane_kernel_of(path), std::memory_order_release);
    return true;
}

}  // namespace veltrane::icsp
