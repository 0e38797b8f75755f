#include "plan_run.hpp"

#include <algorithm>
#include <cmath>

#include "math/cube_root.hpp"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace veltrane::cli {
namespace {

struct ResultRelease {
    void operator()(IcspResult* result) const { veltrane_icsp_result_free(result); }
};

Failure trajectory_failure(std::int32_t status) {
    return Failure{"trajectory library status " + std::to_string(status) + ": " +
                   veltrane_trajectory_last_error_message()};
}

// Everything after the first failing step of the trajectory library is skipped; the run keeps
// the first status.
class TrajectorySteps {
  public:
    explicit TrajectorySteps(PlanRun& run) : run_(run) {}
    bool ok() const { return run_.trajectory_status == VELTRANE_TRAJECTORY_STATUS_OK; }
    bool check(std::int32_t status) {
        if (ok() && status != VELTRANE_TRAJECTORY_STATUS_OK) {
            run_.trajectory_status = status;
            run_.trajectory_message = veltrane_trajectory_last_error_message();
        }
        return ok();
    }

  private:
    PlanRun& run_;
};

std::vector<double> knots_of(const VeltraneTrajectory* trajectory, TrajectorySteps& steps) {
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)));
    steps.check(veltrane_trajectory_time_knots(trajectory, knots.data()));
    return knots;
}

LimitReport check_limits(const VeltraneTrajectory* trajectory, const PlanRequest& request,
                         TrajectorySteps& steps) {
    const std::size_t dof = request.joint_names.size();
    std::vector<double> ratios(3 * dof);
    VeltraneLimitCheck check{};
    LimitReport report;
    if (!steps.check(veltrane_trajectory_check_limits(
            trajectory, request.velocity_limits.data(), request.acceleration_limits.data(),
            request.jerk_limits.data(), ratios.data(), &check))) {
        return report;
    }
    for (std::size_t j = 0; j < dof; ++j) {
        report.joints.push_back({ratios[3 * j], ratios[3 * j + 1], ratios[3 * j + 2]});
    }
    report.worst = {check.worst_joint, check.worst_segment,
                    static_cast<Quantity>(check.worst_quantity), check.worst_ratio};
    report.within_limits = check.within_limits != 0;
    return report;
}

// The joint and quantity behind each segment's scale: the largest of the velocity ratio, the
// square root of the acceleration ratio and the cube root of the jerk ratio, as the planner
// forms the scale.
std::vector<SegmentDemand> segment_demands(const VeltraneTrajectory* trajectory,
                                           const PlanRequest& request, TrajectorySteps& steps) {
    const std::size_t dof = request.joint_names.size();
    const std::size_t segments =
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)) - 1;
    std::vector<double> velocity(segments * dof);
    std::vector<double> acceleration(segments * dof);
    std::vector<double> jerk(segments * dof);
    std::vector<SegmentDemand> demands(segments);
    if (!steps.check(veltrane_trajectory_segment_peaks(trajectory, velocity.data(),
                                                       acceleration.data(), jerk.data()))) {
        return demands;
    }
    for (std::size_t i = 0; i < segments; ++i) {
        double largest = -1.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const std::size_t k = i * dof + j;
            const double factors[3] = {velocity[k] / request.velocity_limits[j],
                                       std::sqrt(acceleration[k] / request.acceleration_limits[j]),
                                       math::cube_root(jerk[k] / request.jerk_limits[j])};
            for (int q = 0; q < 3; ++q) {
                if (factors[q] > largest) {
                    largest = factors[q];
                    demands[i] = {static_cast<std::int32_t>(j), static_cast<Quantity>(q)};
                }
            }
        }
    }
    return demands;
}

void stretch(PlanRun& run, const PlanRequest& request, TrajectorySteps& steps) {
    StretchedTiming stretched;
    stretched.period = request.period;
    if (!steps.check(veltrane_trajectory_feasible_stretch(
            run.planned.get(), request.velocity_limits.data(), request.acceleration_limits.data(),
            request.jerk_limits.data(), request.period, &stretched.stretch_factor))) {
        return;
    }
    VeltraneTrajectory* result = nullptr;
    const bool made = steps.check(
        veltrane_trajectory_stretch(run.planned.get(), stretched.stretch_factor, &result));
    run.stretched.reset(result);
    if (!made) {
        return;
    }
    stretched.time_knots = knots_of(run.stretched.get(), steps);
    // The durations the stretched splines were fitted over: the planned knot differences times
    // the factor.
    const auto& planned_knots = run.report.planned->time_knots;
    for (std::size_t i = 0; i + 1 < planned_knots.size(); ++i) {
        stretched.segment_durations.push_back((planned_knots[i + 1] - planned_knots[i]) *
                                              stretched.stretch_factor);
    }
    stretched.total_duration = veltrane_trajectory_duration(run.stretched.get());
    stretched.limits = check_limits(run.stretched.get(), request, steps);
    if (steps.ok()) {
        run.report.stretched = std::move(stretched);
    }
}

}  // namespace

void TrajectoryRelease::operator()(VeltraneTrajectory* trajectory) const {
    veltrane_trajectory_free(trajectory);
}

PlanRun run_plan(const PlanRequest& request) {
    PlanRun run;
    run.report.path_name = request.path_name;
    run.report.joint_names = request.joint_names;
    const auto dof = static_cast<std::int32_t>(request.joint_names.size());
    const auto waypoint_count =
        static_cast<std::int32_t>(request.waypoints.size() / request.joint_names.size());
    run.report.waypoint_count = static_cast<std::size_t>(waypoint_count);
    const IcspOptions options{request.threshold, request.max_iterations, request.enforce ? 1 : 0,
                              request.tolerance};
    IcspResult* raw = nullptr;
    run.report.status = veltrane_icsp_plan(
        request.waypoints.data(), waypoint_count, dof, request.velocity_limits.data(),
        request.acceleration_limits.data(), request.jerk_limits.data(), &options, &raw);
    const std::unique_ptr<IcspResult, ResultRelease> result(raw);
    if (run.report.status != VELTRANE_STATUS_OK) {
        run.report.message = veltrane_last_error_message();
        return run;
    }

    PlannedTiming planned;
    planned.iterations = result->iterations;
    planned.convergence_metric = result->convergence_metric;
    planned.time_knots.assign(result->time_knots, result->time_knots + result->time_knot_count);
    planned.segment_durations.assign(result->segment_durations,
                                     result->segment_durations + result->segment_duration_count);
    planned.segment_scales.assign(result->segment_scales,
                                  result->segment_scales + result->segment_scale_count);

    TrajectorySteps steps(run);
    VeltraneTrajectory* trajectory = nullptr;
    const bool made = steps.check(
        veltrane_trajectory_create(request.waypoints.data(), waypoint_count, dof,
                                   result->time_knots, result->time_knot_count, &trajectory));
    run.planned.reset(trajectory);
    if (!made) {
        return run;
    }
    planned.total_duration = veltrane_trajectory_duration(run.planned.get());
    planned.demands = segment_demands(run.planned.get(), request, steps);
    planned.limits = check_limits(run.planned.get(), request, steps);
    if (!steps.ok()) {
        return run;
    }
    run.report.planned = std::move(planned);
    if (request.feasible) {
        stretch(run, request, steps);
    }
    return run;
}

Outcome<GridSpan> grid_span(const VeltraneTrajectory& trajectory, double period) {
    std::int32_t count = 0;
    if (const auto status = veltrane_trajectory_grid_size(&trajectory, period, &count);
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(&trajectory)));
    if (const auto status = veltrane_trajectory_time_knots(&trajectory, knots.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    return GridSpan{knots.front(), knots.back(), period, static_cast<std::size_t>(count)};
}

std::optional<Failure> sample_grid_block(const VeltraneTrajectory& trajectory, const GridSpan& grid,
                                         std::size_t begin, std::size_t count, SampleGrid& block) {
    const std::size_t end = std::min(grid.count, begin + count);
    const auto dof = static_cast<std::size_t>(veltrane_trajectory_dof(&trajectory));
    block.times.resize(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
        // The ends are the knots themselves, bit for bit.
        double time = grid.first + (static_cast<double>(k) * grid.period);
        if (k == 0) {
            time = grid.first;
        } else if (k + 1 == grid.count) {
            time = grid.last;
        }
        block.times[k - begin] = time;
    }
    for (auto* column : {&block.positions, &block.velocities, &block.accelerations, &block.jerks}) {
        column->resize(block.times.size() * dof);
    }
    if (const auto status = veltrane_trajectory_sample_many(
            &trajectory, block.times.data(), static_cast<std::int32_t>(block.times.size()),
            block.positions.data(), block.velocities.data(), block.accelerations.data(),
            block.jerks.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    return std::nullopt;
}

Outcome<MotionCurves> plot_curves(const VeltraneTrajectory& trajectory) {
    // About 2000 points per curve: a few pixels apart across the picture, however many
    // segments the path has, and never fewer than four per segment.
    constexpr std::size_t points_per_curve = 2000;
    constexpr std::size_t min_points_per_segment = 4;
    const auto dof = static_cast<std::size_t>(veltrane_trajectory_dof(&trajectory));
    MotionCurves curves;
    curves.knots.resize(static_cast<std::size_t>(veltrane_trajectory_waypoint_count(&trajectory)));
    if (const auto status = veltrane_trajectory_time_knots(&trajectory, curves.knots.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    const std::size_t segments = curves.knots.size() - 1;
    const std::size_t per_segment =
        std::max(min_points_per_segment, points_per_curve / std::max<std::size_t>(segments, 1));
    std::vector<double> midpoints;
    for (std::size_t i = 0; i < segments; ++i) {
        const double start = curves.knots[i];
        const double length = curves.knots[i + 1] - start;
        for (std::size_t k = 0; k < per_segment; ++k) {
            curves.times.push_back(start + length * static_cast<double>(k) /
                                               static_cast<double>(per_segment));
        }
        midpoints.push_back(start + length * 0.5);
    }
    curves.times.push_back(curves.knots.back());
    curves.velocity.resize(curves.times.size() * dof);
    curves.acceleration.resize(curves.times.size() * dof);
    curves.jerk.resize(segments * dof);
    if (const auto status = veltrane_trajectory_sample_many(
            &trajectory, curves.times.data(), static_cast<std::int32_t>(curves.times.size()),
            nullptr, curves.velocity.data(), curves.acceleration.data(), nullptr);
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    if (const auto status = veltrane_trajectory_sample_many(
            &trajectory, midpoints.data(), static_cast<std::int32_t>(midpoints.size()), nullptr,
            nullptr, nullptr, curves.jerk.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    return curves;
}

}  // namespace veltrane::cli
