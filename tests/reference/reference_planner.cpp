/*
 * Repeats one cycle on the segment durations: sum them into knots, fit a spline per joint, measure
 * each segment's scale and multiply its duration by that scale. The summed distance of the scales
 * from 1 is the metric that decides both which iterate is kept and when the loop stops. The result
 * is the iterate with the smallest metric, which need not be the last one, and the optional final
 * check judges that iterate alone.
 */
#include "reference_planner.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "clamped_spline.hpp"
#include "icsp/input_validation.hpp"
#include "scalar_steps.hpp"
#include "segment_scales.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::reference {

using core::Expected;
using core::HeapArray;
using core::PlanError;

Expected<icsp::IcspIterate> reference_plan(const icsp::PlanInputs& inputs,
                                           const icsp::PlanOptions& options,
                                           PlanTrace* trace) noexcept {
    const auto valid = icsp::validate_inputs(
        inputs.waypoints, inputs.velocity_limits, inputs.acceleration_limits, inputs.jerk_limits,
        options.convergence_threshold, options.final_scale_tolerance);
    if (!valid) {
        return valid.error();
    }
    auto durations = initial_durations(inputs.waypoints, inputs.waypoint_count, inputs.dof);
    if (!durations) {
        return durations.error();
    }
    // Gathered once, outside the loop: the iterations change only the durations, never the
    // positions.
    auto positions = JointPositions::gather(inputs.waypoints, inputs.waypoint_count, inputs.dof);
    if (!positions) {
        return positions.error();
    }
    // Starting at infinity lets the first finite metric win, so `kept` is filled before the loop
    // can end normally.
    double best = INFINITY;
    icsp::IcspIterate kept{};
    std::uint64_t k = 0;
    // Captures by reference, so it records the iteration and durations current at the moment of
    // failure, not those at its definition.
    const auto failed_here = [&](const PlanError& error) {
        if (trace != nullptr) {
            trace->failed = true;
            trace->failed_iteration = k;
            trace->failed_durations.assign(durations.value().span().begin(),
                                           durations.value().span().end());
        }
        return error;
    };
    for (;; ++k) {
        auto axis = build_time_axis(durations.value().span());
        if (!axis) {
            return failed_here(axis.error());
        }
        std::vector<CubicSpline> splines;
        for (std::size_t j = 0; j < inputs.dof; ++j) {
            auto fitted =
                reference::fit_clamped_spline(axis.value().span(), positions.value().joint(j));
            if (!fitted) {
                return failed_here(fitted.error());
            }
            splines.push_back(std::move(fitted.value()));
        }
        auto scales = evaluate_segment_scales(splines, inputs.velocity_limits,
                                              inputs.acceleration_limits, inputs.jerk_limits);
        if (!scales) {
            return failed_here(scales.error());
        }
        double metric = 0.0;
        for (const double scale : scales.value().span()) {
            metric = metric + std::fabs(scale - 1.0);
        }
        // Finite scales can still overflow when summed. An infinite metric would never be below
        // `best`, so it has to fail here rather than leave the iterate silently unkept.
        if (!std::isfinite(metric)) {
            return failed_here(PlanError(core::messages::MetricNotFinite));
        }
        // Must run before the block below updates `best`, or `metric < best` would no longer tell
        // whether this iterate is kept.
        if (trace != nullptr) {
            IterationRecord record{axis.value().span().back(), INFINITY, 0.0, metric < best};
            // The elimination's pivots, as the clamped system has them.
            const auto h = durations.value().span();
            // For durations 1 and 2 the pivots are 2, then (1 + 2) * 2 - 1 * 0.5 = 5.5, then 2 * 2
            // - 2 * (2 / 5.5), about 3.27; the smallest is 2.
            double pivot = h[0] + h[0];
            double upper = 0.5;
            record.smallest_pivot = std::fabs(pivot);
            for (std::size_t i = 1; i <= h.size(); ++i) {
                const double after = i < h.size() ? h[i] : 0.0;
                pivot = ((h[i - 1] + after) * 2.0) - (h[i - 1] * upper);
                upper = after / pivot;
                record.smallest_pivot = std::fmin(record.smallest_pivot, std::fabs(pivot));
            }
            for (const CubicSpline& fitted : splines) {
                for (const spline::SegmentRow& row : fitted.coefficients.span()) {
                    record.largest_jerk = std::fmax(record.largest_jerk, std::fabs(row.a * 6.0));
                }
            }
            trace->iterations.push_back(record);
        }
        // Strict, so on a tie the earlier iterate stays. The arrays are copied because the
        // durations are rescaled in place further down.
        if (metric < best) {
            auto knots = HeapArray<double>::copy_of(axis.value().span());
            auto kept_durations = HeapArray<double>::copy_of(durations.value().span());
            auto kept_scales = HeapArray<double>::copy_of(scales.value().span());
            if (!knots || !kept_durations || !kept_scales) {
                return core::out_of_memory();
            }
            kept = icsp::IcspIterate{std::move(knots.value()), std::move(kept_durations.value()),
                                     std::move(kept_scales.value()), k + 1, metric};
            best = metric;
        }
        if (metric < options.convergence_threshold) {
            break;
        }
        // A scale above 1 lengthens its segment and one below 1 shortens it: duration 2 with scale
        // 1.5 becomes 3.
        for (std::size_t i = 0; i < durations.value().size(); ++i) {
            durations.value()[i] = durations.value()[i] * scales.value()[i];
        }
        // Tested after the work of iteration k, so up to max_iterations + 1 iterations run; a cap
        // of 0 still runs one.
        if (k == options.max_iterations) {
            break;
        }
    }
    double global_scale = 0.0;
    for (const double scale : kept.segment_scales.span()) {
        global_scale = std::fmax(global_scale, scale);
    }
    // With a tolerance of 0.01, a largest scale of 1.02 is rejected and exactly 1.0 passes.
    if (options.enforce_final_scale && global_scale > options.final_scale_tolerance + 1.0) {
        return PlanError(core::messages::FinalScaleExceeded, core::SixDecimals{global_scale},
                         core::SixDecimals{options.final_scale_tolerance + 1.0});
    }
    return kept;
}

}  // namespace veltrane::reference
