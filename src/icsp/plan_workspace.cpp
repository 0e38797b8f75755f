#include "icsp/plan_workspace.hpp"

#include <cstdint>

#include "icsp/time_axis.hpp"

namespace veltrane::icsp {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

// Doubles per 64-byte line: every array starts on a line of its own.
constexpr std::size_t kLine = 8;

// a × b + c, or SIZE_MAX when that does not fit.
std::size_t checked(std::size_t a, std::size_t b, std::size_t c = 0) noexcept {
    // An overflow saturates instead of wrapping to a small size that the arrays would overrun.
    // SIZE_MAX then survives the later sums, since adding a non-zero amount to it overflows again.
    std::size_t product = 0;
    std::size_t sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
        return SIZE_MAX;
    }
    return sum;
}

std::size_t whole_lines(std::size_t doubles) noexcept {
    // Rounds up to a multiple of 8: 9 becomes 16, and 8 stays 8. Sizes near SIZE_MAX are caught
    // first because adding 7 could wrap.
    return doubles >= SIZE_MAX - kLine ? SIZE_MAX : (doubles + kLine - 1) / kLine * kLine;
}

// The sizes of the workspace's arrays, in doubles, in block order.
struct Layout {
    std::size_t sizes[14];
};

Layout layout(std::size_t n, std::size_t packs, std::size_t width) noexcept {
    const std::size_t stride = checked(packs, width);
    return {{
        n - 1,                           // spacing
        n,                               // pivot
        n - 1,                           // upper
        checked(3, stride),              // limits
        checked(n, checked(2, stride)),  // slope and sweep, entry by entry
        2 * kScaleBlock,                 // partial
        kScaleBlock,                     // quotient
        n,                               // the iterates' knots
        n,
        n - 1,  // their durations, and the spare ones
        n - 1,
        n - 1,
        n - 1,  // their scales
        n - 1,
    }};
}

}  // namespace

Expected<PlanWorkspace> PlanWorkspace::create(std::size_t waypoint_count, std::size_t dof,
                                              std::size_t width) noexcept {
    // Rounds up, so 7 joints in lanes of 4 take 2 packs, the second with one lane left over.
    const std::size_t packs = (dof + width - 1) / width;
    std::size_t total = kLine;  // room to move the start onto a line boundary
    for (const std::size_t size : layout(waypoint_count, packs, width).sizes) {
        // With 10 waypoints, 2 packs and width 4, the rounded sizes are 16, 16, 16, 24, 160, 128
        // and 64, which with the spare line make 432 doubles.
        total = checked(1, whole_lines(size), total);
    }
    auto block = HeapArray<double>::create(total);
    if (!block) {
        return block.error();
    }
    return PlanWorkspace(std::move(block.value()), waypoint_count, dof, width);
}

PlanWorkspace::PlanWorkspace(HeapArray<double> block, std::size_t waypoint_count, std::size_t dof,
                             std::size_t width) noexcept
    : block_(std::move(block)),
      n_(waypoint_count),
      dof_(dof),
      width_(width),
      packs_((dof + width - 1) / width) {
    const auto address = reinterpret_cast<std::uintptr_t>(block_.data());
    const std::size_t skip = (kLine - (address / sizeof(double)) % kLine) % kLine;
    double* next = block_.data() + skip;
    double** const arrays[] = {&spacing_,   &pivot_,        &upper_,        &limits_,
                               &work_,      &partial_,      &quotient_,     &knots_[0],
                               &knots_[1],  &durations_[0], &durations_[1], &spare_durations_,
                               &scales_[0], &scales_[1]};
    static_assert(std::size(arrays) == std::size(Layout{}.sizes));
    const Layout sizes = layout(n_, packs_, width_);
    for (std::size_t k = 0; k < std::size(arrays); ++k) {
        *arrays[k] = next;
        next += whole_lines(sizes.sizes[k]);
    }
}

IterateArrays PlanWorkspace::iterate(std::size_t index) noexcept {
    return IterateArrays{
        {knots_[index], n_}, {durations_[index], n_ - 1}, {scales_[index], n_ - 1}};
}

void PlanWorkspace::gather(std::span<const double> waypoints,
                           std::span<const double> velocity_limits,
                           std::span<const double> acceleration_limits,
                           std::span<const double> jerk_limits) noexcept {
    const std::size_t stride = packs_ * width_;
    // A lane past the last joint takes its pack's first joint.
    const auto joint_of = [this](std::size_t lane) {
        // With 7 joints and width 4, lane 7 maps to joint 4. The last pack holds at least one
        // joint, so the result is below dof_.
        return lane < dof_ ? lane : lane / width_ * width_;
    };
    positions_ = waypoints.data();
    for (std::size_t lane = 0; lane < stride; ++lane) {
        limits_[lane] = velocity_limits[joint_of(lane)];
        limits_[stride + lane] = acceleration_limits[joint_of(lane)];
        limits_[2 * stride + lane] = jerk_limits[joint_of(lane)];
    }
}

PackPass PlanWorkspace::pass(std::size_t index, std::span<double> scales) noexcept {
    // The index must be below pass_count(), or the subtraction for the remaining packs wraps. For
    // 18 joints and width 4 there are 5 packs: pass 0 takes 4 and its 6 joints after are capped at
    // 4, while pass 1 starts at lane 16 with 1 pack of 2 joints.
    const std::size_t stride = packs_ * width_;
    const std::size_t first_pack = index * kPacksPerPass;
    const std::size_t offset = first_pack * width_;
    const std::size_t remaining = packs_ - first_pack;
    const std::size_t packs = remaining < kPacksPerPass ? remaining : kPacksPerPass;
    // Joints past the pass's full packs: all of its last pack unless it is the last of all.
    const std::size_t joints_after = dof_ - offset - (packs - 1) * width_;
    // One offset serves positions, limits and work arrays because lanes are numbered like joints.
    // Only the strides differ: waypoints are dof_ apart without padding, work entries two padded
    // rows apart.
    return PackPass{
        .waypoint_count = n_,
        .spacing = spacing_,
        .pivot = pivot_,
        .upper = upper_,
        .factor = index == 0,
        .packs = packs,
        .stride = dof_,
        .work_stride = 2 * stride,
        .last_pack_joints = joints_after < width_ ? joints_after : width_,
        .positions = positions_ + offset,
        .velocity_limit = limits_ + offset,
        .acceleration_limit = limits_ + stride + offset,
        .jerk_limit = limits_ + 2 * stride + offset,
        .slope = work_ + offset,
        .sweep = work_ + stride + offset,
        .partial = partial_,
        .quotient = quotient_,
        .scales = scales.data(),
        .first_pass = index == 0,
        .durations = nullptr,
        .duration_scales = nullptr,
        .next_durations = nullptr,
        .axis = nullptr,
    };
}

namespace {

Expected<void> run_passes_from(std::size_t first, PlanWorkspace& workspace,
                               const LaneKernel& kernel, std::span<double> scales) noexcept {
    for (std::size_t pass = first; pass < workspace.pass_count(); ++pass) {
        const std::size_t failed_node = kernel.pass(workspace.pass(pass, scales));
        // The scales hold one entry per segment, so their count is also the last node's index:
        // with 10 waypoints, node 9 is the last pivot and node 3 an inner one. Only pass 0
        // computes pivots, so a failure shows before any scale is written.
        if (failed_node == scales.size()) {
            return PlanError(messages::InvalidLastPivot);
        }
        if (failed_node != 0) {
            return PlanError(messages::InvalidPivot, failed_node);
        }
    }
    return {};
}

}  // namespace

Expected<void> run_pack_passes(PlanWorkspace& workspace, const LaneKernel& kernel,
                               std::span<double> scales) noexcept {
    return run_passes_from(0, workspace, kernel, scales);
}

Expected<void> run_pack_passes_on_scaled_axis(PlanWorkspace& workspace, const LaneKernel& kernel,
                                              const ScaledAxis& scaled,
                                              std::span<double> scales) noexcept {
    PackPass first = workspace.pass(0, scales);
    first.durations = scaled.durations.data();
    first.duration_scales = scaled.scales.data();
    first.next_durations = scaled.next.data();
    first.axis = scaled.axis.data();
    // Pass 0 has then already written the factors and the first scales, so the rest start at 1. A
    // NaN duration also makes its row's pivot unusable, so the node returned cannot tell an axis
    // failure from a pivot failure.
    if (kernel.pass(first) == 0) {
        return run_passes_from(1, workspace, kernel, scales);
    }
    // The axis or a pivot failed: both again, one after the other, so that the failure is the
    // one they report in that order. The first pass stopped at the failing pivot, leaving the
    // later products unwritten, so the axis is formed again from the unscaled durations, which
    // the first pass only read (ScaledAxis).
    const auto axis = fill_scaled_time_axis(scaled.durations, scaled.scales, scaled.next,
                                            scaled.axis, workspace.spacing());
    if (!axis) {
        return axis.error();
    }
    return run_pack_passes(workspace, kernel, scales);
}

PlanError non_finite_scale(std::size_t segment) noexcept {
    return PlanError(messages::ScaleNotFinite, segment);
}

}  // namespace veltrane::icsp
