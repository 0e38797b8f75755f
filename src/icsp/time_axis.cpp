#include "icsp/time_axis.hpp"

#include <cmath>

#include "icsp/input_validation.hpp"
#include "spline/knot_spacing.hpp"

namespace veltrane::icsp {

using core::Expected;
using core::PlanError;
namespace messages = core::messages;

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
            return PlanError(messages::SegmentLengthNotPositive, i);
        }
        durations[i] = distance;
    }
    return {};
}

namespace {

PlanError unusable_duration(std::size_t segment) noexcept {
    return PlanError(messages::DurationNotPositive, segment);
}

PlanError overflowing_axis() noexcept {
    return PlanError(messages::TimeAxisOverflow);
}

// The axis of `durations`, each first multiplied by its scale (into `next`) when `scaled`, and
// with `spaced` the knot spacing of that axis, in one pass. A spacing that is not usable fails
// only once the whole axis is known to be sound, as when the axis is built first and then spaced.
template <bool scaled, bool spaced>
Expected<void> fill_axis(std::span<const double> durations, const double* scales, double* next,
                         std::span<double> axis, double* spacing) noexcept {
    const std::size_t count = durations.size();
    std::size_t first_unusable = count;
    double running_time = 0.0;
    axis[0] = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        double duration = durations[i];
        if constexpr (scaled) {
            duration = duration * scales[i];
            next[i] = duration;
        }
        if (!is_finite_positive(duration)) {
            return unusable_duration(i);
        }
        const double before = running_time;
        running_time = running_time + duration;
        if (!std::isfinite(running_time)) {
            return overflowing_axis();
        }
        axis[i + 1] = running_time;
        if constexpr (spaced) {
            spacing[i] = running_time - before;
            if (!spline::is_usable_spacing(spacing[i]) && first_unusable == count) {
                first_unusable = i;
            }
        }
    }
    if (first_unusable != count) {
        return spline::unusable_spacing(first_unusable, spacing[first_unusable]);
    }
    return {};
}

}  // namespace

Expected<void> fill_spaced_time_axis(std::span<const double> durations, std::span<double> axis,
                                     std::span<double> spacing) noexcept {
    return fill_axis<false, true>(durations, nullptr, nullptr, axis, spacing.data());
}

Expected<void> fill_scaled_time_axis(std::span<const double> durations,
                                     std::span<const double> scales, std::span<double> next,
                                     std::span<double> axis, std::span<double> spacing) noexcept {
    return fill_axis<true, true>(durations, scales.data(), next.data(), axis, spacing.data());
}

}  // namespace veltrane::icsp
