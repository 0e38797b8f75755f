#include "icsp/lane_dispatch.hpp"

#include <atomic>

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
    __builtin_cpu_init();
    switch (path) {
        case LanePath::Sse2:
            return true;
        case LanePath::Avx2:
            return __builtin_cpu_supports("avx2") != 0;
        case LanePath::Avx512:
            return __builtin_cpu_supports("avx512f") != 0 &&
                   __builtin_cpu_supports("avx512dq") != 0 &&
                   __builtin_cpu_supports("avx512vl") != 0 &&
                   __builtin_cpu_supports("avx512bw") != 0;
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
