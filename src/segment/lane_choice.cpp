/*
 * Keeps the lane choice in one atomic int that holds either a path or the not-chosen mark. The
 * first request fills it from a processor probe, and later ones only load it until it is
 * overwritten or cleared. Both ways of filling it go through `supports`, so a stored path is one
 * the probe reported as runnable.
 */
#include "segment/lane_choice.hpp"

#include <atomic>

#include "math/lanes/processor.hpp"

namespace veltrane::segment {
namespace {

using math::lanes::ProcessorFeatures;
using math::lanes::read_processor_features;

// Lies outside the enumerators' values, 0 to 2, so it cannot be mistaken for a path.
constexpr int kNotChosen = -1;

// Constant-initialised, so that no guard (and no exception run time) is involved.
std::atomic<int> chosen{kNotChosen};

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
LanePath widest_supported() noexcept {
    const ProcessorFeatures features = read_processor_features();
    // Widest first: with both features present, testing Avx2 earlier would hide Avx512.
    if (supports(features, LanePath::Avx512)) {
        return LanePath::Avx512;
    }
    if (supports(features, LanePath::Avx2)) {
        return LanePath::Avx2;
    }
    return LanePath::Sse2;
}

}  // namespace

bool processor_runs(LanePath path) noexcept {
    return supports(read_processor_features(), path);
}

LanePath chosen_lane_path() noexcept {
    int path = chosen.load(std::memory_order_acquire);
    if (path == kNotChosen) {
        path = static_cast<int>(widest_supported());
        chosen.store(path, std::memory_order_release);
    }
    return static_cast<LanePath>(path);
}

bool force_lane_path(LanePath path) noexcept {
    if (!processor_runs(path)) {
        return false;
    }
    chosen.store(static_cast<int>(path), std::memory_order_release);
    return true;
}

bool lane_path_made(LanePath& path) noexcept {
    const int made = chosen.load(std::memory_order_acquire);
    // Unlike chosen_lane_path, this neither probes nor stores, and `path` keeps the caller's
    // value.
    if (made == kNotChosen) {
        return false;
    }
    path = static_cast<LanePath>(made);
    return true;
}

void forget_lane_path() noexcept {
    chosen.store(kNotChosen, std::memory_order_release);
}

}  // namespace veltrane::segment
