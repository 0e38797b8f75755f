#include "icsp/time_axis.hpp"

#include <cmath>

#include "icsp/input_validation.hpp"

namespace veltrane::icsp {

using core::Expected;
using core::HeapArray;
using core::PlanError;
using core::PlanErrorKind;

Expected<void> fill_initial_durations(std::span<const double> waypoints, std::size_t waypoint_count,
                                      std::size_t dof, std::span<double> durations) noexcept {
    const std::size_t segment_count = waypoint_count - 1;
    for (std::size_t i = 0; i < segment_count; ++i) {
        const double* const from = waypoints.data() + i * dof;
        const double* const to = from + dof;
        double sum = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const double difference = to[j] - from[j];
            sum = sum + difference * difference;
        }
        const double distance = std::sqrt(sum);
        // Zero when the waypoints coincide or their differences underflow, infinite when the
        // squares overflow: either way the segment has no usable length.
        if (!is_finite_positive(distance)) {
            return PlanError(PlanErrorKind::InvalidInput, "相邻路点段 {} 的欧氏距离必须为有限正数",
                             i);
        }
        durations[i] = distance;
    }
    return {};
}

Expected<HeapArray<double>> initial_durations(std::span<const double> waypoints,
                                              std::size_t waypoint_count,
                                              std::size_t dof) noexcept {
    auto durations = HeapArray<double>::create(waypoint_count - 1);
    if (!durations) {
        return durations.error();
    }
    const auto filled =
        fill_initial_durations(waypoints, waypoint_count, dof, durations.value().span());
    if (!filled) {
        return filled.error();
    }
    return durations;
}

Expected<void> fill_time_axis(std::span<const double> durations, std::span<double> axis) noexcept {
    double running_time = 0.0;
    axis[0] = 0.0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        if (!is_finite_positive(durations[i])) {
            return PlanError(PlanErrorKind::NumericalFailure, "段 {} 的迭代时长必须为有限正数", i);
        }
        running_time = running_time + durations[i];
        if (!std::isfinite(running_time)) {
            return PlanError(PlanErrorKind::NumericalFailure, "累计时间轴发生溢出");
        }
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
            joint[i] = waypoints[i * dof + j];
        }
    }
    return JointPositions(std::move(positions.value()), waypoint_count);
}

}  // namespace veltrane::icsp
