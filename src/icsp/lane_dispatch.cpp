/*
 * Turns the lane path held by the segment functions into a row of the planner's own table; the
 * choice itself is not stored here.
 */
#include "icsp/lane_dispatch.hpp"

namespace veltrane::icsp {
namespace {

// Rows are found by the numeric value of their path, so their order must follow LanePath's values.
constexpr LaneKernel kKernels[] = {
    {LanePath::Sse2, "sse2", 2, pack_pass_sse2},
    {LanePath::Avx2, "avx2", 4, pack_pass_avx2},
    {LanePath::Avx512, "avx512", 8, pack_pass_avx512},
};

}  // namespace

bool lane_path_supported(LanePath path) noexcept {
    return segment::processor_runs(path);
}

const LaneKernel& lane_kernel_of(LanePath path) noexcept {
    // The index is not range-checked: path must have a row.
    return kKernels[static_cast<std::size_t>(path)];
}

const LaneKernel& lane_kernel() noexcept {
    return lane_kernel_of(segment::chosen_lane_path());
}

void choose_lane_kernel_at_load() noexcept {
    (void)segment::chosen_lane_path();
}

const LaneKernel* lane_kernel_chosen() noexcept {
    // Read only once lane_path_made has returned true.
    LanePath path{};
    return segment::lane_path_made(path) ? &lane_kernel_of(path) : nullptr;
}

void forget_lane_choice() noexcept {
    segment::forget_lane_path();
}

bool choose_lane_path(LanePath path) noexcept {
    return segment::force_lane_path(path);
}

}  // namespace veltrane::icsp
