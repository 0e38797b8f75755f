/*
 * Prepares the arrays the planning loop works on: starting durations, knots summed from durations,
 * and waypoints regrouped by joint. The allocating functions hand back either a fully filled array
 * or the error of the allocation or fill that failed.
 */
#include "scalar_steps.hpp"

#include <cmath>

#include "core/messages.hpp"
#include "icsp/input_validation.hpp"
#include "icsp/time_axis.hpp"

namespace veltrane::reference {

using core::Expected;
using core::HeapArray;

Expected<HeapArray<double>> initial_durations(std::span<const double> waypoints,
                                              std::size_t waypoint_count,
                                              std::size_t dof) noexcept {
    // One duration per gap between waypoints. The count must be at least 1, since the unsigned
    // subtraction wraps at 0.
    auto durations = HeapArray<double>::create(waypoint_count - 1);
    if (!durations) {
        return durations.error();
    }
    const auto filled =
        icsp::fill_initial_durations(waypoints, waypoint_count, dof, durations.value().span());
    if (!filled) {
        return filled.error();
    }
    return durations;
}

Expected<void> fill_time_axis(std::span<const double> durations, std::span<double> axis) noexcept {
    double running_time = 0.0;
    axis[0] = 0.0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        // Checked before adding, so the error names the offending segment by its 0-based index.
        // Knots already written stay in `axis` on failure.
        if (!icsp::is_finite_positive(durations[i])) {
            return core::PlanError(core::messages::DurationNotPositive, i);
        }
        running_time = running_time + durations[i];
        // Durations that are each finite can still sum to infinity.
        if (!std::isfinite(running_time)) {
            return core::PlanError(core::messages::TimeAxisOverflow);
        }
        // Durations 1, 2 and 0.5 give knots 0, 1, 3 and 3.5.
        axis[i + 1] = running_time;
    }
    return {};
}

Expected<HeapArray<double>> build_time_axis(std::span<const double> durations) noexcept {
    auto axis = HeapArray<double>::create(durations.size() + 1);
    if (!axis) {
        return axis.error();
    }
    const auto filled = fill_time_axis(durations, axis.value().span());
    if (!filled) {
        return filled.error();
    }
    return axis;
}

Expected<JointPositions> JointPositions::gather(std::span<const double> waypoints,
                                                std::size_t waypoint_count,
                                                std::size_t dof) noexcept {
    auto positions = HeapArray<double>::create(waypoint_count * dof);
    if (!positions) {
        return positions.error();
    }
    for (std::size_t j = 0; j < dof; ++j) {
        double* const joint = positions.value().data() + j * waypoint_count;
        for (std::size_t i = 0; i < waypoint_count; ++i) {
            // Transposes waypoint-major input: with 3 waypoints and 2 joints, joint 1 at waypoint
            // 0 moves from element 1 to element 3.
            joint[i] = waypoints[i * dof + j];
        }
    }
    return JointPositions(std::move(positions.value()), waypoint_count);
}

}  // namespace veltrane::reference
