#include "icsp/plan_workspace.hpp"

#include <cmath>
#include <cstdint>

namespace veltrane::icsp {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
using core::PlanErrorKind;

// Doubles per 64-byte line: every array starts on a line of its own.
constexpr std::size_t kLine = 8;

// a × b + c, or SIZE_MAX when that does not fit.
std::size_t checked(std::size_t a, std::size_t b, std::size_t c = 0) noexcept {
    std::size_t product = 0;
    std::size_t sum = 0;
    if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
        return SIZE_MAX;
    }
    return sum;
}

std::size_t whole_lines(std::size_t doubles) noexcept {
    return doubles >= SIZE_MAX - kLine ? SIZE_MAX : (doubles + kLine - 1) / kLine * kLine;
}

// The sizes of the workspace's arrays, in doubles, in block order.
struct Layout {
    std::size_t sizes[9];
};

Layout layout(std::size_t n, std::size_t packs, std::size_t width) noexcept {
    const std::size_t lanes_per_entry = width;
    return {{
        n - 1,                                        // spacing
        n,                                            // pivot
        n - 1,                                        // upper
        checked(checked(packs, n), lanes_per_entry),  // positions
        checked(packs * 3, lanes_per_entry),          // limits
        checked(n - 1, lanes_per_entry),              // slope
        checked(n, lanes_per_entry),                  // sweep
        kScaleBlock * lanes_per_entry,                // partial
        kScaleBlock * lanes_per_entry,                // quotient
    }};
}

}  // namespace

Expected<IterateArrays> IterateArrays::create(std::size_t waypoint_count) noexcept {
    auto knots = HeapArray<double>::create(waypoint_count);
    if (!knots) {
        return knots.error();
    }
    auto durations = HeapArray<double>::create(waypoint_count - 1);
    if (!durations) {
        return durations.error();
    }
    auto scales = HeapArray<double>::create(waypoint_count - 1);
    if (!scales) {
        return scales.error();
    }
    return IterateArrays{std::move(knots.value()), std::move(durations.value()),
                         std::move(scales.value())};
}

Expected<PlanWorkspace> PlanWorkspace::create(std::size_t waypoint_count, std::size_t dof,
                                              std::size_t width) noexcept {
    const std::size_t packs = (dof + width - 1) / width;
    std::size_t total = kLine;  // room to move the start onto a line boundary
    for (const std::size_t size : layout(waypoint_count, packs, width).sizes) {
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
    double** const arrays[] = {&spacing_, &pivot_, &upper_,   &positions_, &limits_,
                               &slope_,   &sweep_, &partial_, &quotient_};
    const Layout sizes = layout(n_, packs_, width_);
    for (std::size_t k = 0; k < 9; ++k) {
        *arrays[k] = next;
        next += whole_lines(sizes.sizes[k]);
    }
}

void PlanWorkspace::gather(std::span<const double> waypoints,
                           std::span<const double> velocity_limits,
                           std::span<const double> acceleration_limits,
                           std::span<const double> jerk_limits) noexcept {
    for (std::size_t pack = 0; pack < packs_; ++pack) {
        double* const positions = positions_ + pack * n_ * width_;
        double* const limits = limits_ + pack * 3 * width_;
        for (std::size_t lane = 0; lane < width_; ++lane) {
            const std::size_t joint =
                pack * width_ + lane < dof_ ? pack * width_ + lane : pack * width_;
            for (std::size_t i = 0; i < n_; ++i) {
                positions[i * width_ + lane] = waypoints[i * dof_ + joint];
            }
            limits[lane] = velocity_limits[joint];
            limits[width_ + lane] = acceleration_limits[joint];
            limits[2 * width_ + lane] = jerk_limits[joint];
        }
    }
}

spline::ClampedSystem PlanWorkspace::system() noexcept {
    return {{spacing_, n_ - 1}, {pivot_, n_}, {upper_, n_ - 1}};
}

PackPass PlanWorkspace::pass(std::size_t pack, std::span<double> scales) noexcept {
    const double* const limits = limits_ + pack * 3 * width_;
    return PackPass{
        .waypoint_count = n_,
        .spacing = spacing_,
        .pivot = pivot_,
        .upper = upper_,
        .positions = positions_ + pack * n_ * width_,
        .velocity_limit = limits,
        .acceleration_limit = limits + width_,
        .jerk_limit = limits + 2 * width_,
        .slope = slope_,
        .sweep = sweep_,
        .partial = partial_,
        .quotient = quotient_,
        .scales = scales.data(),
        .first_pack = pack == 0,
    };
}

Expected<void> measure_segment_scales(std::span<const double> knots, PlanWorkspace& workspace,
                                      const LaneKernel& kernel, std::span<double> scales) noexcept {
    const auto factored = spline::factor_clamped_system(knots, workspace.system());
    if (!factored) {
        return factored.error();
    }
    for (std::size_t pack = 0; pack < workspace.pack_count(); ++pack) {
        kernel.pass(workspace.pass(pack, scales));
    }
    for (std::size_t i = 0; i < scales.size(); ++i) {
        if (!std::isfinite(scales[i])) {
            return PlanError(PlanErrorKind::NumericalFailure, "段 {} 的缩放因子不是有限数", i);
        }
    }
    return {};
}

}  // namespace veltrane::icsp
