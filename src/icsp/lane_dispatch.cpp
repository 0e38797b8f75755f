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

// Constant-initialised, so that no guard (and no exception run time) is involved; threads that
// race on the first choice all store the same kernel.
std::atomic<const LaneKernel*> chosen{nullptr};

struct ProcessorFeatures {
    bool avx2;
    bool avx512;  // with the DQ, VL and BW extensions the AVX-512 pass uses
};

// The processor's own word, read with cpuid rather than through the compiler's run-time support,
// whose feature table is filled by a static constructor: the library runs no code at load time.
// An instruction set counts only when the operating system also saves its registers (XCR0), or a
// thread switch would lose the upper lanes.
ProcessorFeatures read_processor_features() noexcept {
    ProcessorFeatures features{false, false};
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_AVX) == 0) {
        return features;
    }
    unsigned xcr0 = 0;
    unsigned xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned sse_and_avx_state = 0x6;  // XMM and upper YMM halves
    constexpr unsigned avx512_state = 0xE6;      // plus opmask, upper ZMM halves, ZMM16-31
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return features;
    }
    features.avx2 = (xcr0 & sse_and_avx_state) == sse_and_avx_state && (ebx & bit_AVX2) != 0;
    constexpr unsigned avx512_parts = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL | bit_AVX512BW;
    features.avx512 = features.avx2 && (xcr0 & avx512_state) == avx512_state &&
                      (ebx & avx512_parts) == avx512_parts;
    return features;
}

const LaneKernel* widest_supported() noexcept {
    if (lane_path_supported(LanePath::Avx512)) {
        return &kKernels[2];
    }
    if (lane_path_supported(LanePath::Avx2)) {
        return &kKernels[1];
    }
    return &kKernels[0];
}

}  // namespace

bool lane_path_supported(LanePath path) noexcept {
    const ProcessorFeatures features = read_processor_features();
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

bool choose_lane_path(LanePath path) noexcept {
    if (!lane_path_supported(path)) {
        return false;
    }
    chosen.store(&lane_kernel_of(path), std::memory_order_release);
    return true;
}

}  // namespace veltrane::icsp
