#include "icsp/icsp_plan.hpp"

#include <cmath>
#include <utility>

#include "icsp/input_validation.hpp"
#include "icsp/lane_dispatch.hpp"
#include "icsp/plan_workspace.hpp"
#include "icsp/time_axis.hpp"

namespace veltrane::icsp {
namespace {

using core::Expected;
using core::PlanError;
namespace messages = core::messages;
using core::SixDecimals;

// Sum of |scale − 1| in segment order: zero exactly when every segment's most demanding joint
// just reaches its tightest limit. Fails at the first scale that is not finite.
Expected<double> convergence_metric(std::span<const double> scales) noexcept {
    double metric = 0.0;
    for (std::size_t i = 0; i < scales.size(); ++i) {
        if (!std::isfinite(scales[i])) {
            return non_finite_scale(i);
        }
        metric = metric + std::fabs(scales[i] - 1.0);
    }
    return metric;
}

}  // namespace

Expected<IcspIterate> icsp_plan(const PlanInputs& inputs, const PlanOptions& options) noexcept {
    const auto valid = validate_inputs(
        inputs.waypoints, inputs.velocity_limits, inputs.acceleration_limits, inputs.jerk_limits,
        options.convergence_threshold, options.final_scale_tolerance);
    if (!valid) {
        return valid.error();
    }
    const std::size_t n = inputs.waypoint_count;
    const LaneKernel& kernel = lane_kernel();

    auto created = PlanWorkspace::create(n, inputs.dof, kernel.width);
    if (!created) {
        return created.error();
    }
    PlanWorkspace& workspace = created.value();
    // Two iterates: the kept one and the one being measured. They trade places whenever the
    // measured one becomes the kept one, so the kept arrays are never copied within the call.
    IterateArrays first = workspace.iterate(0);
    IterateArrays second = workspace.iterate(1);
    IterateArrays* measured = &first;
    IterateArrays* spare = &second;
    const auto initial =
        fill_initial_durations(inputs.waypoints, n, inputs.dof, measured->segment_durations);
    if (!initial) {
        return initial.error();
    }
    // A third durations array, so that the next durations never overwrite the ones they are
    // formed from (see the end of the loop).
    std::span<double> spare_durations = workspace.spare_durations();
    workspace.gather(inputs.waypoints, inputs.velocity_limits, inputs.acceleration_limits,
                     inputs.jerk_limits);
    // The durations and scales whose products are the next durations: none before the first
    // iteration, which starts from the initial durations.
    std::span<const double> scaled_durations;
    std::span<const double> scaled_scales;
    bool scaled_from_measured = false;

    // Nothing is kept until the first iteration with a finite metric.
    double best_metric = INFINITY;
    IterateArrays* kept = nullptr;
    std::uint64_t kept_iteration = 0;

    for (std::uint64_t k = 0;; ++k) {
        if (!scaled_from_measured) {
            const auto axis = fill_spaced_time_axis(measured->segment_durations,
                                                    measured->time_knots, workspace.spacing());
            if (!axis) {
                return axis.error();
            }
            const auto passed = run_pack_passes(workspace, kernel, measured->segment_scales);
            if (!passed) {
                return passed.error();
            }
        } else {
            // The next durations and their axis are formed by the first pass on its way.
            const ScaledAxis scaled{scaled_durations, scaled_scales, measured->segment_durations,
                                    measured->time_knots};
            const auto passed =
                run_pack_passes_on_scaled_axis(workspace, kernel, scaled, measured->segment_scales);
            if (!passed) {
                return passed.error();
            }
        }
        const auto measured_metric = convergence_metric(measured->segment_scales);
        if (!measured_metric) {
            return measured_metric.error();
        }
        const double metric = measured_metric.value();
        if (!std::isfinite(metric)) {
            return PlanError(messages::MetricNotFinite);
        }
        // Only a strictly smaller metric replaces the kept iterate: on a tie the earlier
        // iteration stays.
        if (metric < best_metric) {
            kept = measured;
            kept_iteration = k + 1;
            best_metric = metric;
        }
        if (metric < options.convergence_threshold) {
            break;
        }
        // The next durations go to an iterate that is not the kept one; they are formed, with
        // their axis, when the next iteration starts. When the measured iterate was not kept it
        // is also the next one, and its durations move to the spare array first: the pass that
        // forms the next axis stops at the first unusable pivot with only some of the products
        // written, and its fallback forms them all again from the durations as they were, so
        // the products must never be written over the factors they come from. The scales may
        // stay where they are: a pass writes scales only once the axis and the pivots are sound.
        IterateArrays* const next = kept == measured ? spare : measured;
        spare = kept == measured ? measured : spare;
        if (next == measured) {
            std::swap(measured->segment_durations, spare_durations);
            scaled_durations = spare_durations;
        } else {
            scaled_durations = measured->segment_durations;
        }
        scaled_scales = measured->segment_scales;
        scaled_from_measured = true;
        measured = next;
        if (k == options.max_iterations) {
            break;
        }
    }

    if (kept == nullptr) {
        return PlanError(messages::NoIterate);
    }
    double global_scale = 0.0;
    for (const double scale : kept->segment_scales) {
        global_scale = std::fmax(global_scale, scale);
    }
    if (options.enforce_final_scale) {
        const double allowed = options.final_scale_tolerance + 1.0;
        if (global_scale > allowed) {
            return PlanError(messages::FinalScaleExceeded, SixDecimals{global_scale},
                             SixDecimals{allowed});
        }
    }
    // The result's own blocks, taken while the workspace's is still held, so that they lie above
    // it and its release leaves nothing for the allocator to trim.
    auto knots = core::HeapArray<double>::copy_of(kept->time_knots);
    if (!knots) {
        return knots.error();
    }
    auto durations = core::HeapArray<double>::copy_of(kept->segment_durations);
    if (!durations) {
        return durations.error();
    }
    auto scales = core::HeapArray<double>::copy_of(kept->segment_scales);
    if (!scales) {
        return scales.error();
    }
    return IcspIterate{std::move(knots.value()), std::move(durations.value()),
                       std::move(scales.value()), kept_iteration, best_metric};
}

}  // namespace veltrane::icsp
