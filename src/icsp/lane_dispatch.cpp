#include "icsp/lane_dispatch.hpp"

#include <atomic>

#include "math/lanes/processor.hpp"

namespace veltrane::icsp {
namespace {

using math::lanes::ProcessorFeatures;
using math::lanes::read_processor_features;

constexpr LaneKernel kKernels[] = {
    {LanePath::Sse2, "sse2", 2, pack_pass_sse2},
    {LanePath::Avx2, "avx2", 4, pack_pass_avx2},
    {LanePath::Avx512, "avx512", 8, pack_pass_avx512},
};

// Constant-initialised, so that no guard (and no exception run time) is involved. The library's
// load makes the choice; where nothing ran at load, the first planning call does, and threads
// that race on it all store the same kernel.
std::atomic<const LaneKernel*> chosen{nullptr};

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
