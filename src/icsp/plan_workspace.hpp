// Everything one planning call works in, taken from the heap before the first iteration and
// reused by every iteration: a call makes the same few allocations however many iterations it
// runs.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "icsp/lane_dispatch.hpp"
#include "icsp/pack_pass.hpp"

namespace veltrane::icsp {

// The arrays of one iterate, in the workspace's block. The kept iterate's arrays are copied into
// the result's own blocks once the iteration ends.
struct IterateArrays {
    std::span<double> time_knots;         // waypoint_count
    std::span<double> segment_durations;  // waypoint_count − 1
    std::span<double> segment_scales;     // waypoint_count − 1
};

// One block for the factors shared by all joints, the joints' limits in packs of `width` lanes,
// the work arrays of the passes, all packs of a waypoint side by side, and the two iterates and
// a spare durations array the iteration trades between them, each array on a 64-byte boundary.
// A call takes this one block and the result's arrays after it, which it keeps: the block it
// releases lies below them, so that releasing it leaves the allocator nothing to trim. The passes
// read the positions from the host's waypoints, where a waypoint's joints already lie side by side.
class PlanWorkspace {
  public:
    static core::Expected<PlanWorkspace> create(std::size_t waypoint_count, std::size_t dof,
                                                std::size_t width) noexcept;

    // Takes the positions (waypoint by waypoint, dof per waypoint; they must outlive the
    // workspace's passes) and copies the limits into the packs. A lane past the last joint takes
    // its pack's first joint's limits, so that the lane's zero motion divides by a limit too.
    void gather(std::span<const double> waypoints, std::span<const double> velocity_limits,
                std::span<const double> acceleration_limits,
                std::span<const double> jerk_limits) noexcept;

    std::span<double> spacing() noexcept { return {spacing_, n_ - 1}; }
    // Iterate 0 or 1, and the spare durations.
    IterateArrays iterate(std::size_t index) noexcept;
    std::span<double> spare_durations() noexcept { return {spare_durations_, n_ - 1}; }
    // Passes of up to kPacksPerPass packs each that cover all joints.
    std::size_t pass_count() const noexcept { return (packs_ + kPacksPerPass - 1) / kPacksPerPass; }
    // Pass `index` over the current factors, writing (the first) or folding into `scales`.
    PackPass pass(std::size_t index, std::span<double> scales) noexcept;

  private:
    PlanWorkspace(core::HeapArray<double> block, std::size_t waypoint_count, std::size_t dof,
                  std::size_t width) noexcept;

    core::HeapArray<double> block_;
    std::size_t n_;
    std::size_t dof_;
    std::size_t width_;
    std::size_t packs_;
    double* spacing_ = nullptr;
    double* pivot_ = nullptr;
    double* upper_ = nullptr;
    const double* positions_ = nullptr;  // the host's, n waypoints of dof
    double* limits_ = nullptr;           // 3 entries: velocity, acceleration, jerk
    // Entry i: the slopes of all packs, then their sweep values, read back together.
    double* work_ = nullptr;
    double* partial_ = nullptr;
    double* quotient_ = nullptr;
    double* knots_[2] = {nullptr, nullptr};
    double* durations_[2] = {nullptr, nullptr};
    double* scales_[2] = {nullptr, nullptr};
    double* spare_durations_ = nullptr;
};

// The scale of every segment of the gathered joints' clamped splines over the knots whose
// spacing is in the workspace, through `kernel`'s lanes, into `scales`. Fails as the per-joint
// fits fail at their pivots, with their messages: the pivots depend on the knots alone, which
// all joints share, so they report a failure once for all. A scale may come out NaN or infinite,
// which the caller checks; non_finite_scale is the failure for the first such segment.
core::Expected<void> run_pack_passes(PlanWorkspace& workspace, const LaneKernel& kernel,
                                     std::span<double> scales) noexcept;
core::PlanError non_finite_scale(std::size_t segment) noexcept;

// The next iteration's durations and axis (fill_scaled_time_axis's arguments but the spacing,
// which is the workspace's). `next` must not be `durations`: the first pass writes the products
// as it goes and may stop part way, and its fallback forms them all again from `durations`.
// `scales` may be the array the passes write the new scales into, since they write scales only
// after the axis and every pivot passed.
struct ScaledAxis {
    std::span<const double> durations;
    std::span<const double> scales;
    std::span<double> next;
    std::span<double> axis;
};

// fill_scaled_time_axis into the workspace's spacing and then run_pack_passes, with the same
// results and the same failures, the axis formed by the first pass on its way.
core::Expected<void> run_pack_passes_on_scaled_axis(PlanWorkspace& workspace,
                                                    const LaneKernel& kernel,
                                                    const ScaledAxis& scaled,
                                                    std::span<double> scales) noexcept;

}  // namespace veltrane::icsp
