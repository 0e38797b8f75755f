#include "icsp/icsp_plan.hpp"

#include <cmath>
#include <new>
#include <utility>

#include "icsp/input_validation.hpp"
#include "icsp/segment_scales.hpp"
#include "icsp/time_axis.hpp"
#include "platform/heap.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::icsp {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
using core::PlanErrorKind;
using core::SixDecimals;
using spline::CubicSpline;

// Room for one spline per joint, allocated once per planning call. Each iteration fills every
// slot and empties them all again when it ends, so no spline outlives its iteration.
class SplineSlots {
  public:
    static Expected<SplineSlots> create(std::size_t dof) noexcept {
        if (dof > SIZE_MAX / sizeof(CubicSpline)) {
            return core::out_of_memory();
        }
        void* const block = platform::heap_allocate(dof * sizeof(CubicSpline));
        if (block == nullptr) {
            return core::out_of_memory();
        }
        auto* const splines = static_cast<CubicSpline*>(block);
        for (std::size_t j = 0; j < dof; ++j) {
            new (splines + j) CubicSpline{};
        }
        return SplineSlots(splines, dof);
    }

    SplineSlots(SplineSlots&& other) noexcept
        : splines_(std::exchange(other.splines_, nullptr)),
          count_(std::exchange(other.count_, 0)) {}
    SplineSlots(const SplineSlots&) = delete;
    SplineSlots& operator=(const SplineSlots&) = delete;
    SplineSlots& operator=(SplineSlots&&) = delete;
    ~SplineSlots() {
        for (std::size_t j = 0; j < count_; ++j) {
            splines_[j].~CubicSpline();
        }
        platform::heap_release(splines_);
    }

    void empty_all() noexcept {
        for (std::size_t j = 0; j < count_; ++j) {
            splines_[j] = CubicSpline{};
        }
    }

    CubicSpline& operator[](std::size_t j) noexcept { return splines_[j]; }
    std::span<const CubicSpline> all() const noexcept { return {splines_, count_}; }

  private:
    SplineSlots(CubicSpline* splines, std::size_t count) noexcept
        : splines_(splines), count_(count) {}

    CubicSpline* splines_;
    std::size_t count_;
};

// Sum of |scale − 1| in segment order: zero exactly when every segment's most demanding joint
// just reaches its tightest limit.
double convergence_metric(std::span<const double> scales) noexcept {
    double metric = 0.0;
    for (const double scale : scales) {
        metric = metric + std::fabs(scale - 1.0);
    }
    return metric;
}

Expected<IcspIterate> copy_iterate(std::span<const double> time_axis,
                                   std::span<const double> durations,
                                   std::span<const double> scales, std::uint64_t iterations,
                                   double metric) noexcept {
    auto knots = HeapArray<double>::copy_of(time_axis);
    if (!knots) {
        return knots.error();
    }
    auto durations_copy = HeapArray<double>::copy_of(durations);
    if (!durations_copy) {
        return durations_copy.error();
    }
    auto scales_copy = HeapArray<double>::copy_of(scales);
    if (!scales_copy) {
        return scales_copy.error();
    }
    return IcspIterate{std::move(knots.value()), std::move(durations_copy.value()),
                       std::move(scales_copy.value()), iterations, metric};
}

}  // namespace

Expected<IcspIterate> icsp_plan(const PlanInputs& inputs, const PlanOptions& options) noexcept {
    const auto valid = validate_inputs(
        inputs.waypoints, inputs.velocity_limits, inputs.acceleration_limits, inputs.jerk_limits,
        options.convergence_threshold, options.final_scale_tolerance);
    if (!valid) {
        return valid.error();
    }
    auto initial = initial_durations(inputs.waypoints, inputs.waypoint_count, inputs.dof);
    if (!initial) {
        return initial.error();
    }
    HeapArray<double>& durations = initial.value();

    auto positions = JointPositions::gather(inputs.waypoints, inputs.waypoint_count, inputs.dof);
    if (!positions) {
        return positions.error();
    }
    auto slots = SplineSlots::create(inputs.dof);
    if (!slots) {
        return slots.error();
    }
    SplineSlots& splines = slots.value();

    // The kept iterate is empty (no knots) until the first iteration with a finite metric.
    double best_metric = INFINITY;
    IcspIterate kept{};

    for (std::uint64_t k = 0;; ++k) {
        auto time_axis = build_time_axis(durations.span());
        if (!time_axis) {
            return time_axis.error();
        }
        for (std::size_t j = 0; j < inputs.dof; ++j) {
            auto fitted =
                spline::fit_clamped_spline(time_axis.value().span(), positions.value().joint(j));
            if (!fitted) {
                return fitted.error();
            }
            splines[j] = std::move(fitted.value());
        }
        auto scales = evaluate_segment_scales(splines.all(), inputs.velocity_limits,
                                              inputs.acceleration_limits, inputs.jerk_limits);
        if (!scales) {
            return scales.error();
        }
        const double metric = convergence_metric(scales.value().span());
        if (!std::isfinite(metric)) {
            return PlanError(PlanErrorKind::NumericalFailure, "ICSP 收敛指标不是有限数");
        }
        // Only a strictly smaller metric replaces the kept iterate: on a tie the earlier
        // iteration stays.
        if (metric < best_metric) {
            auto improved = copy_iterate(time_axis.value().span(), durations.span(),
                                         scales.value().span(), k + 1, metric);
            if (!improved) {
                return improved.error();
            }
            kept = std::move(improved.value());
            best_metric = metric;
        }
        if (metric < options.convergence_threshold) {
            break;
        }
        for (std::size_t i = 0; i < durations.size(); ++i) {
            durations[i] = durations[i] * scales.value()[i];
        }
        splines.empty_all();
        if (k == options.max_iterations) {
            break;
        }
    }

    if (kept.time_knots.size() == 0) {
        return PlanError(PlanErrorKind::NumericalFailure, "ICSP 未产生任何有效迭代结果");
    }
    double global_scale = 0.0;
    for (const double scale : kept.segment_scales.span()) {
        global_scale = std::fmax(global_scale, scale);
    }
    if (options.enforce_final_scale) {
        const double allowed = options.final_scale_tolerance + 1.0;
        if (global_scale > allowed) {
            return PlanError(PlanErrorKind::NotConverged, "global_scale={} > {}",
                             SixDecimals{global_scale}, SixDecimals{allowed});
        }
    }
    return kept;
}

}  // namespace veltrane::icsp
