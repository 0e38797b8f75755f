/*
 * Turns one plan request into a filled report plus the trajectories behind it, and samples such
 * trajectories for grids and plots. run_plan simplifies if asked, runs the planner, rebuilds its
 * result as a trajectory, then stretches and retimes that. Each stage fills its part of the shared
 * PlanRun, which also owns the trajectories. Failures of the trajectory library during a run go
 * through TrajectorySteps, which keeps the first, while the planner's own status is kept apart in
 * the report. The grid and column functions need only a finished trajectory and return failures
 * directly.
 */
#include "plan_run.hpp"

#include <algorithm>
#include <cmath>

#include "message_explain.hpp"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace veltrane::cli {
namespace {

// Lets a unique_ptr own the planner's result, so that every return from run_plan frees it through
// the planner library's own function.
struct ResultRelease {
    void operator()(IcspResult* result) const { veltrane_icsp_result_free(result); }
};

// Reads the library's last error message, so call it directly after the call that failed. The flag
// in the Failure is true just when the message is identified as "OutOfMemory".
Failure trajectory_failure(std::int32_t status) {
    const std::string message = veltrane_trajectory_last_error_message();
    return Failure{"trajectory library status " + std::to_string(status) + ": " + message,
                   message_identifier(status, message) == "OutOfMemory"};
}

// Everything after the first failing step of the trajectory library is skipped; the run keeps
// the first status.
class TrajectorySteps {
  public:
    // Holds a reference, so run must outlive this object and must not be moved from while steps
    // are still being checked.
    explicit TrajectorySteps(PlanRun& run) : run_(run) {}
    bool ok() const { return run_.trajectory_status == VELTRANE_TRAJECTORY_STATUS_OK; }
    // The argument is the status of a call that has already run, so checking alone skips nothing:
    // callers return early on false. The result covers the whole run so far: after one failure it
    // stays false, even when the status passed in is OK.
    bool check(std::int32_t status) {
        if (ok() && status != VELTRANE_TRAJECTORY_STATUS_OK) {
            run_.trajectory_status = status;
            // The text is copied at the first failure, together with its status, so a later
            // failing call cannot replace the cause that is reported.
            run_.trajectory_message = veltrane_trajectory_last_error_message();
        }
        return ok();
    }

  private:
    PlanRun& run_;
};

// Returns one knot per waypoint. The vector has its full length even when the call fails, so its
// size says nothing about success; ask steps before relying on the values.
std::vector<double> knots_of(const VeltraneTrajectory* trajectory, TrajectorySteps& steps) {
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)));
    steps.check(veltrane_trajectory_time_knots(trajectory, knots.data()));
    return knots;
}

// Compares the peaks with the velocity, acceleration and jerk limits first, then the positions
// with their own limits if any are given. On a failure it returns what is filled so far, with
// within_limits still false or not yet covering positions, so callers must consult steps before
// they publish the report.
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
        // The library writes three ratios per joint, side by side: joint 2 has its velocity,
        // acceleration and jerk ratios at 6, 7 and 8.
        report.joints.push_back({ratios[3 * j], ratios[3 * j + 1], ratios[3 * j + 2]});
    }
    // The cast relies on the library numbering velocity, acceleration and jerk 0, 1 and 2, as
    // Quantity does. Renumbering the enum would mislabel the worst peak and the segment demands.
    report.worst = {check.worst_joint, check.worst_segment,
                    static_cast<Quantity>(check.worst_quantity), check.worst_ratio};
    report.within_limits = check.within_limits != 0;
    std::vector<double> lowest(dof);
    std::vector<double> highest(dof);
    std::vector<std::int32_t> lowest_at(dof);
    std::vector<std::int32_t> highest_at(dof);
    if (!steps.check(veltrane_trajectory_position_range(trajectory, lowest.data(), highest.data(),
                                                        lowest_at.data(), highest_at.data()))) {
        return report;
    }
    for (std::size_t j = 0; j < dof; ++j) {
        report.positions.push_back({lowest[j], highest[j], lowest_at[j], highest_at[j]});
        // An empty position_lower means no position limits at all. Otherwise both position_lower
        // and position_upper are indexed by joint, so both must hold an entry for each joint.
        if (request.position_lower.empty()) {
            continue;
        }
        const auto joint = static_cast<std::int32_t>(j);
        // Reaching a limit exactly is no breach. With a lower limit of -1.0 and a lowest position
        // of -1.2 the overshoot is 0.2, kept positive on either side. A joint can pass both limits
        // and then adds two breaches, so the list may be longer than the joint count.
        if (lowest[j] < request.position_lower[j]) {
            report.position_breaches.push_back(
                {joint, lowest_at[j], false, request.position_lower[j] - lowest[j]});
        }
        if (highest[j] > request.position_upper[j]) {
            report.position_breaches.push_back(
                {joint, highest_at[j], true, highest[j] - request.position_upper[j]});
        }
    }
    // The library call above knows nothing of position limits, so its verdict is combined with the
    // breaches here. Slowing a motion down does not change where it goes, so a stretched timing
    // can still end up with within_limits false.
    report.within_limits = report.within_limits && report.position_breaches.empty();
    return report;
}

// The joint and quantity behind each segment's need, as the trajectory library forms it.
std::vector<SegmentDemand> segment_demands(const VeltraneTrajectory* trajectory,
                                           const PlanRequest& request, TrajectorySteps& steps) {
    // There is one segment fewer than waypoints, so the trajectory must have at least one waypoint
    // or the unsigned subtraction would wrap.
    const std::size_t segments =
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)) - 1;
    std::vector<std::int32_t> joints(segments);
    std::vector<std::int32_t> quantities(segments);
    std::vector<SegmentDemand> demands(segments);
    if (!steps.check(veltrane_trajectory_segment_needs(
            trajectory, request.velocity_limits.data(), request.acceleration_limits.data(),
            request.jerk_limits.data(), nullptr, joints.data(), quantities.data()))) {
        // These are default entries (joint 0, velocity), not results; run_plan drops them because
        // it checks steps before it stores the planned timing.
        return demands;
    }
    for (std::size_t i = 0; i < segments; ++i) {
        demands[i] = {joints[i], static_cast<Quantity>(quantities[i])};
    }
    return demands;
}

// The planner's timing stretched uniformly until it keeps every limit.
std::optional<StretchedTiming> stretch(PlanRun& run, const PlanRequest& request,
                                       TrajectorySteps& steps) {
    // Needs both run.planned and run.report.planned, so run_plan stores the planned timing in the
    // report before it calls this.
    StretchedTiming stretched;
    stretched.period = request.period;
    if (!steps.check(veltrane_trajectory_feasible_stretch(
            run.planned.get(), request.velocity_limits.data(), request.acceleration_limits.data(),
            request.jerk_limits.data(), request.period, &stretched.stretch_factor))) {
        return std::nullopt;
    }
    VeltraneTrajectory* result = nullptr;
    const bool made = steps.check(
        veltrane_trajectory_stretch(run.planned.get(), stretched.stretch_factor, &result));
    // Ownership passes to run before the outcome is looked at, so whatever the call left in result
    // is released with run on every path.
    run.stretched.reset(result);
    if (!made) {
        return std::nullopt;
    }
    stretched.time_knots = knots_of(run.stretched.get(), steps);
    // The durations the stretched splines were fitted over: the planned knot differences times
    // the factor.
    const auto& planned_knots = run.report.planned->time_knots;
    // Planned knots 0, 0.5 and 1.5 with a factor of 2 give durations 1.0 and 2.0. Writing the
    // condition as i + 1 < size keeps it right for an empty list, where size - 1 would wrap.
    for (std::size_t i = 0; i + 1 < planned_knots.size(); ++i) {
        stretched.segment_durations.push_back((planned_knots[i + 1] - planned_knots[i]) *
                                              stretched.stretch_factor);
    }
    stretched.total_duration = veltrane_trajectory_duration(run.stretched.get());
    stretched.limits = check_limits(run.stretched.get(), request, steps);
    if (!steps.ok()) {
        return std::nullopt;
    }
    return stretched;
}

// An absent state has to reach the library as a null pointer. The data() of an empty vector is not
// guaranteed to be null, hence the explicit test.
const double* given(const std::vector<double>& values) {
    return values.empty() ? nullptr : values.data();
}

// Stores pointers into the request, not copies, so the request must stay alive and unchanged for
// as long as the options are in use.
void set_states(VeltraneTimingOptions& options, const PlanRequest& request) {
    options.start_velocity = given(request.start_velocity);
    options.start_acceleration = given(request.start_acceleration);
    options.end_velocity = given(request.end_velocity);
    options.end_acceleration = given(request.end_acceleration);
}

// Builds the settings shared by the simplifying and the retiming calls. The braces clear every
// field first, so that what is not set here, such as the tolerance, starts as null or zero. The
// options borrow from request and hook and must not outlive either.
VeltraneTimingOptions retime_options(const PlanRequest& request, const ProgressHook& hook) {
    VeltraneTimingOptions options{};
    options.size = sizeof(options);
    options.rest_to_rest = request.rest_to_rest ? 1 : 0;
    options.period = request.period;
    set_states(options, request);
    options.progress = hook.function;
    options.progress_user_data = hook.user_data;
    // Times read from the file serve as the initial knots. Without them the initial knots stay
    // null here, and run_plan puts in the planner's knots where it has some.
    if (!request.row_times.empty()) {
        options.initial_knots = request.row_times.data();
        options.initial_knot_count = static_cast<std::int32_t>(request.row_times.size());
    }
    return options;
}

// What the report shows of a retimed (or simplified and retimed) trajectory.
void describe_retimed(PlanRun& run, const PlanRequest& request, TrajectorySteps& steps) {
    RetimedTiming retimed;
    retimed.rest_to_rest = request.rest_to_rest;
    retimed.period = request.period;
    retimed.dof = request.joint_names.size();
    const VeltraneTrajectory* trajectory = run.retimed.get();
    // Sized by the trajectory's own waypoint count, not the request's, since a retimed trajectory
    // can pass extra waypoints that stand for no row of the file.
    retimed.waypoints.resize(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)) * retimed.dof);
    steps.check(veltrane_trajectory_waypoints(trajectory, retimed.waypoints.data()));
    retimed.time_knots = knots_of(trajectory, steps);
    for (std::size_t i = 0; i + 1 < retimed.time_knots.size(); ++i) {
        retimed.segment_durations.push_back(retimed.time_knots[i + 1] - retimed.time_knots[i]);
    }
    retimed.total_duration = veltrane_trajectory_duration(trajectory);
    retimed.limits = check_limits(trajectory, request, steps);
    // The bound of the waypoints the motion passes exactly; with --simplify the bound of any
    // motion within the tolerance of every row of the file, which the simplified one is.
    VeltraneTimingOptions bound_options{};
    // Only the states and the tolerance are set. Period, rest to rest and initial knots are left
    // out, so the bound is asked for without them.
    bound_options.size = sizeof bound_options;
    set_states(bound_options, request);
    if (request.simplify_tolerance) {
        bound_options.tolerance = &*request.simplify_tolerance;
        bound_options.tolerance_count = 1;
    }
    // Takes the file's rows even after simplifying, not the kept ones, which is why the tolerance
    // goes along with them.
    steps.check(veltrane_trajectory_lower_bound_ex(
        request.waypoints.data(), static_cast<std::int32_t>(request.waypoints.size() / retimed.dof),
        static_cast<std::int32_t>(retimed.dof), request.velocity_limits.data(),
        request.acceleration_limits.data(), request.jerk_limits.data(), &bound_options,
        &retimed.lower_bound));
    // The steps above do not return early, so this is the one gate: after any failure the report
    // has no retimed timing, though run.retimed still owns its trajectory.
    if (steps.ok()) {
        run.report.retimed = std::move(retimed);
    }
}

// The rows --simplify keeps, and their simplified retimed trajectory.
void simplify(PlanRun& run, const PlanRequest& request, const ProgressHook& hook,
              TrajectorySteps& steps) {
    const std::size_t dof = request.joint_names.size();
    const std::size_t rows = request.waypoints.size() / dof;
    // Room for every row, as the library may keep them all; it is cut to kept_count once the call
    // has succeeded.
    std::vector<std::int32_t> kept(rows);
    std::int32_t kept_count = 0;
    // The options point at this local, so it has to live until the library call below has
    // returned.
    const double tolerance = *request.simplify_tolerance;
    VeltraneTimingOptions options = retime_options(request, hook);
    options.tolerance = &tolerance;
    options.tolerance_count = 1;
    options.exact_rows = request.exact_rows ? 1 : 0;
    VeltraneTrajectory* result = nullptr;
    const bool made = steps.check(veltrane_trajectory_simplify_retime_ex(
        request.waypoints.data(), static_cast<std::int32_t>(rows), static_cast<std::int32_t>(dof),
        request.velocity_limits.data(), request.acceleration_limits.data(),
        request.jerk_limits.data(), &options, &result, kept.data(), &kept_count,
        &run.report.max_deviation));
    run.retimed.reset(result);
    if (!made) {
        return;
    }
    kept.resize(static_cast<std::size_t>(kept_count));
    for (const std::int32_t row : kept) {
        // Rows lie one after another, dof values each: with 6 joints, row 3 is the values 18 to
        // 23. The copies in kept_waypoints are what the planner gets instead of the file's rows.
        const auto* first = request.waypoints.data() + static_cast<std::size_t>(row) * dof;
        run.kept_waypoints.insert(run.kept_waypoints.end(), first, first + dof);
    }
    // The timing's extra waypoints (rest to rest's two, one per given end acceleration) stand
    // for no row: the one after the first kept row and the one before the last.
    const bool first_extra = options.rest_to_rest != 0 || options.start_acceleration != nullptr;
    const bool last_extra = options.rest_to_rest != 0 || options.end_acceleration != nullptr;
    auto& source_rows = run.report.source_rows;
    // The order of the two tests places the extras: the last one goes in before its row, the first
    // one after. Kept rows 0, 4, 9 with both extras give 0, -1, 4, -1, 9, and kept rows 0, 9 give
    // 0, -1, -1, 9.
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (last_extra && k + 1 == kept.size()) {
            source_rows.push_back(-1);
        }
        source_rows.push_back(kept[k]);
        if (first_extra && k == 0) {
            source_rows.push_back(-1);
        }
    }
    run.report.kept_rows = std::move(kept);
}

}  // namespace

// Gives the trajectory back to the library that allocated it, which is the only one that can free
// it properly.
void TrajectoryRelease::operator()(VeltraneTrajectory* trajectory) const {
    veltrane_trajectory_free(trajectory);
}

// Each stage returns at its first failure and leaves the later parts of the report empty, so a
// caller tells how far the run got from the planner's status, the trajectory status and the
// optional parts. The hook's user data must stay valid throughout the call.
PlanRun run_plan(const PlanRequest& request, const ProgressHook& hook) {
    PlanRun run;
    run.report.path_name = request.path_name;
    run.report.joint_names = request.joint_names;
    run.report.threshold = request.threshold;
    run.report.max_iterations = request.max_iterations;
    run.report.retime_asked = request.retime;
    run.report.simplify_tolerance = request.simplify_tolerance;
    const auto dof = static_cast<std::int32_t>(request.joint_names.size());
    // The joint count divides here and below, so a request must name at least one joint.
    run.report.file_waypoint_count = request.waypoints.size() / request.joint_names.size();
    TrajectorySteps steps(run);
    // The hook may have no step function. Stoppable is true just for simplifying and retiming, the
    // calls whose options carry the progress function; planning, stretching and checking receive
    // none.
    const auto step = [&hook](const std::string& name, bool stoppable) {
        if (hook.step) {
            hook.step(name, stoppable);
        }
    };
    if (request.simplify_tolerance) {
        step("simplifying", true);
        simplify(run, request, hook, steps);
        if (!steps.ok()) {
            return run;
        }
        if (!request.retime) {
            // Simplifying always yields a retimed trajectory as well. Without --retime it is
            // dropped here, and later tests of run.retimed then see that there is none.
            run.retimed.reset();  // only its kept rows are used
        }
    }
    // The planner times the file's rows, or with --simplify the kept ones.
    const std::vector<double>& waypoints =
        request.simplify_tolerance ? run.kept_waypoints : request.waypoints;
    // Counts the rows the planner really gets. With --simplify this is the number of kept rows,
    // which can fall below the planner's minimum even when the file has plenty.
    const auto waypoint_count =
        static_cast<std::int32_t>(waypoints.size() / request.joint_names.size());
    run.report.waypoint_count = static_cast<std::size_t>(waypoint_count);
    const IcspOptions options{request.threshold, request.max_iterations, request.enforce ? 1 : 0,
                              request.tolerance};
    IcspResult* raw = nullptr;
    step("planning (at most " + std::to_string(request.max_iterations) + " iterations)", false);
    run.report.status = veltrane_icsp_plan(
        waypoints.data(), waypoint_count, dof, request.velocity_limits.data(),
        request.acceleration_limits.data(), request.jerk_limits.data(), &options, &raw);
    // Takes ownership before the status is tested, so the early returns below free the result too.
    // It also has to live until the retiming is done, because the retime options point straight at
    // its knots.
    const std::unique_ptr<IcspResult, ResultRelease> result(raw);
    if (run.report.status != VELTRANE_STATUS_OK) {
        run.report.message = veltrane_last_error_message();
        // A path too short for the planner still has a retimed timing, without an initial one.
        const bool too_short = waypoint_count < minimum_planned_waypoints;
        // Any other planner failure ends the run without a retimed timing, unless simplifying has
        // already made one. A path of 3 waypoints, for example, fails in the planner but goes on
        // to be retimed.
        if (request.retime && (too_short || run.retimed)) {
            if (!run.retimed) {
                VeltraneTrajectory* retimed = nullptr;
                const VeltraneTimingOptions retime = retime_options(request, hook);
                step("retiming", true);
                const bool made = steps.check(veltrane_trajectory_retime_ex(
                    waypoints.data(), waypoint_count, dof, request.velocity_limits.data(),
                    request.acceleration_limits.data(), request.jerk_limits.data(), &retime,
                    &retimed));
                run.retimed.reset(retimed);
                if (!made) {
                    return run;
                }
            }
            // There is no planned timing on this path, so the retimed one is reported without a
            // stretched total to compare it with.
            describe_retimed(run, request, steps);
        }
        return run;
    }

    PlannedTiming planned;
    planned.iterations = result->iterations;
    planned.convergence_metric = result->convergence_metric;
    // The arrays belong to the planner's result and are freed with it, so the report takes copies.
    planned.time_knots.assign(result->time_knots, result->time_knots + result->time_knot_count);
    planned.segment_durations.assign(result->segment_durations,
                                     result->segment_durations + result->segment_duration_count);
    planned.segment_scales.assign(result->segment_scales,
                                  result->segment_scales + result->segment_scale_count);

    VeltraneTrajectory* trajectory = nullptr;
    // Rebuilds the planner's motion from the same waypoints and its knots, because the peaks,
    // ranges and stretch are all computed from a trajectory of the trajectory library.
    const bool made = steps.check(veltrane_trajectory_create(waypoints.data(), waypoint_count, dof,
                                                             result->time_knots,
                                                             result->time_knot_count, &trajectory));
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
    // Must come before stretch, which reads the planned knots back from the report.
    run.report.planned = std::move(planned);
    std::optional<StretchedTiming> stretched;
    // Retiming needs the stretch as well, even without --feasible: its total duration is reported
    // next to the retimed one.
    if (request.feasible || request.retime) {
        step("stretching", false);
        stretched = stretch(run, request, steps);
        if (!steps.ok()) {
            return run;
        }
    }
    if (request.feasible) {
        run.report.stretched = stretched;
    } else {
        // The stretch was made only for its total, which the local copy still holds, so the
        // trajectory is released and the report leaves it out.
        run.stretched.reset();
    }
    if (request.retime) {
        // After --simplify the retimed trajectory already exists, with the extra waypoints that
        // source_rows describes, and is only described below, not computed again.
        if (!run.retimed) {
            // The planner's timing (or the file's) as the initial one: never slower than its
            // uniform stretch.
            VeltraneTimingOptions retime = retime_options(request, hook);
            // Times from the file win over the planner's; retime_options has already put them in.
            if (request.row_times.empty()) {
                retime.initial_knots = result->time_knots;
                retime.initial_knot_count = result->time_knot_count;
            }
            VeltraneTrajectory* retimed = nullptr;
            step("retiming", true);
            const bool retimed_made = steps.check(veltrane_trajectory_retime_ex(
                waypoints.data(), waypoint_count, dof, request.velocity_limits.data(),
                request.acceleration_limits.data(), request.jerk_limits.data(), &retime, &retimed));
            run.retimed.reset(retimed);
            if (!retimed_made) {
                return run;
            }
        }
        const bool from_planned = !request.simplify_tolerance;
        step("checking the retimed timing", false);
        describe_retimed(run, request, steps);
        // Empty when a step inside describe_retimed failed; the reason is then in the run's
        // trajectory status.
        if (run.report.retimed) {
            run.report.retimed->from_planned = from_planned;
            if (stretched) {
                run.report.retimed->stretched_total = stretched->total_duration;
            }
        }
    }
    return run;
}

// Fetches the extent of a sampling grid without sampling it, so that the caller can then ask
// sample_grid_block for one piece after another and need not hold the whole grid.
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

// Fills block with up to count samples from index begin, which must not exceed grid.count, as the
// subtraction below is unsigned. With 10 samples in the grid, begin 8 and count 4 give a block of
// 2.
std::optional<Failure> sample_grid_block(const VeltraneTrajectory& trajectory, const GridSpan& grid,
                                         std::size_t begin, std::size_t count, SampleGrid& block) {
    const std::size_t end = std::min(grid.count, begin + count);
    block.times.resize(end - begin);
    for (std::size_t k = begin; k < end; ++k) {
        // The ends are the knots themselves, bit for bit.
        double time = grid.first + (static_cast<double>(k) * grid.period);
        // Computing each time from its index keeps rounding errors from adding up over a long grid
        // and makes a sample the same whichever block it falls in. The last sample is the end of
        // the motion even when that is no whole number of periods away, so its step can differ
        // from the others.
        if (k == 0) {
            time = grid.first;
        } else if (k + 1 == grid.count) {
            time = grid.last;
        }
        block.times[k - begin] = time;
    }
    return sample_block(trajectory, block);
}

// The caller sets block.times; the four value columns are resized to match. Values lie time by
// time, so joint j at sample k is at k * dof + j. The sample count is passed on as a 32-bit
// number, which limits the size of one block.
std::optional<Failure> sample_block(const VeltraneTrajectory& trajectory, SampleGrid& block) {
    const auto dof = static_cast<std::size_t>(veltrane_trajectory_dof(&trajectory));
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

// Reduces a motion to value ranges per joint and plot column, so the result's size depends on the
// joints and columns and not on the number of waypoints. It samples where extremes can occur:
// column edges, knots, and the points where a velocity turns. The axis runs from 0 to time_max,
// which must be above zero because it divides below.
Outcome<TimingColumns> timing_columns(const VeltraneTrajectory& trajectory, double time_max) {
    const auto dof = static_cast<std::size_t>(veltrane_trajectory_dof(&trajectory));
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(&trajectory)));
    if (const auto status = veltrane_trajectory_time_knots(&trajectory, knots.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    // Knots need not begin at zero, so the start is subtracted wherever a time is turned into a
    // column.
    const double start = knots.front();
    TimingColumns columns;
    columns.dof = dof;
    columns.total_duration = knots.back() - start;
    columns.axis_max = time_max;
    columns.position_min.resize(dof);
    columns.position_max.resize(dof);
    if (const auto status =
            veltrane_trajectory_position_range(&trajectory, columns.position_min.data(),
                                               columns.position_max.data(), nullptr, nullptr);
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    for (auto& ranges : columns.ranges) {
        ranges.resize(dof * plot_columns);
    }
    columns.knot_columns.assign(plot_columns, 0);
    // Widens the range of one column for every joint at once; values points at the dof values of a
    // single sample. The ranges are stored joint by joint, so joint j owns the plot_columns
    // entries from j * plot_columns.
    const auto add = [&](std::size_t quantity, std::size_t column, const double* values) {
        for (std::size_t j = 0; j < dof; ++j) {
            columns.ranges[quantity][j * plot_columns + column].add(values[j]);
        }
    };
    // Resizes and fills just the quantities asked for; a null vector is passed on as a null
    // pointer. The buffers are shared by the passes below, so each pass overwrites what the one
    // before left in them.
    const auto sample = [&](const std::vector<double>& times, std::vector<double>* position,
                            std::vector<double>* velocity, std::vector<double>* acceleration,
                            std::vector<double>* jerk) -> std::int32_t {
        for (auto* values : {position, velocity, acceleration, jerk}) {
            if (values != nullptr) {
                values->resize(times.size() * dof);
            }
        }
        const auto data = [](std::vector<double>* values) {
            return values == nullptr ? nullptr : values->data();
        };
        return veltrane_trajectory_sample_many(
            &trajectory, times.data(), static_cast<std::int32_t>(times.size()), data(position),
            data(velocity), data(acceleration), data(jerk));
    };
    std::vector<double> times;
    std::vector<double> position;
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;

    // The column edges: each edge's values belong to the columns on both sides of it. A position
    // can pass beyond its values at a column's edges and knots only where its velocity vanishes
    // inside the column, by at most the acceleration times the column's span squared over 8.
    for (std::size_t edge = 0; edge <= plot_columns; ++edge) {
        const double time =
            start + time_max * static_cast<double>(edge) / static_cast<double>(plot_columns);
        // A motion shorter than the axis ends here, and the columns beyond its end get no edge
        // values.
        if (time > knots.back()) {
            break;
        }
        times.push_back(time);
    }
    if (const auto status = sample(times, &position, &velocity, &acceleration, nullptr);
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    for (std::size_t edge = 0; edge < times.size(); ++edge) {
        // Edge 3 counts for columns 2 and 3. The first edge has column 0 on both sides, and the
        // last one, at plot_columns, only has the column before it, which the test below sees to.
        for (const std::size_t column : {edge == 0 ? 0 : edge - 1, edge}) {
            if (column < plot_columns) {
                add(plot_position, column, &position[edge * dof]);
                add(plot_velocity, column, &velocity[edge * dof]);
                add(plot_acceleration, column, &acceleration[edge * dof]);
            }
        }
    }

    // The knots, a block at a time: velocity and acceleration at each, each segment's constant
    // jerk over the columns it spans, and the velocity where it turns inside a segment, at the
    // time the library gives (the acceleration is linear in a segment, so its extremes are at
    // the knots).
    constexpr std::size_t block = 4096;
    // One entry per segment and joint, segment by segment; NaN marks a joint whose velocity does
    // not turn inside that segment.
    std::vector<double> turns((knots.size() - 1) * dof);
    if (const auto status = veltrane_trajectory_velocity_turns(&trajectory, turns.data());
        status != VELTRANE_TRAJECTORY_STATUS_OK) {
        return trajectory_failure(status);
    }
    std::vector<double> turn_times;
    std::vector<std::size_t> turn_joints;
    turn_times.reserve(std::min(block, knots.size() - 1) * dof);
    turn_joints.reserve(turn_times.capacity());
    std::vector<double> midpoints;
    const double per_column = static_cast<double>(plot_columns) / time_max;
    for (std::size_t first = 0; first + 1 < knots.size(); first += block) {
        // The loop counts segments, and neighbouring blocks share a knot. With 10001 knots the
        // blocks cover segments 0 to 4095, 4096 to 8191 and 8192 to 9999, and knot 4096 is sampled
        // in both of the first two, so that every segment has both its ends in one block.
        const std::size_t last = std::min(first + block, knots.size() - 1);
        times.assign(knots.begin() + static_cast<std::ptrdiff_t>(first),
                     knots.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        midpoints.clear();
        for (std::size_t i = first; i < last; ++i) {
            // The jerk jumps at the knots, where its value would depend on the side taken. In the
            // middle of a segment it is unambiguous and holds for the whole segment.
            midpoints.push_back(knots[i] + (knots[i + 1] - knots[i]) * 0.5);
        }
        if (const auto status = sample(times, &position, &velocity, &acceleration, nullptr);
            status != VELTRANE_TRAJECTORY_STATUS_OK) {
            return trajectory_failure(status);
        }
        if (const auto status = sample(midpoints, nullptr, nullptr, nullptr, &jerk);
            status != VELTRANE_TRAJECTORY_STATUS_OK) {
            return trajectory_failure(status);
        }
        for (std::size_t k = 0; k < times.size(); ++k) {
            const std::size_t column = column_of(times[k] - start, time_max);
            columns.knot_columns[column] = 1;
            add(plot_position, column, &position[k * dof]);
            add(plot_velocity, column, &velocity[k * dof]);
            add(plot_acceleration, column, &acceleration[k * dof]);
        }
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t k = i - first;
            const std::size_t from = column_of(knots[i] - start, time_max);
            // The last column the segment reaches into. An end at 5.3 columns gives 5, while one
            // exactly on the edge at 5.0 gives 4, so the jerk does not spill into a column the
            // segment only touches. The clamp keeps a very short segment in at least its first
            // column.
            const double end = std::ceil((knots[i + 1] - start) * per_column) - 1.0;
            const std::size_t to =
                std::clamp(end > 0.0 ? static_cast<std::size_t>(end) : 0, from, plot_columns - 1);
            for (std::size_t column = from; column <= to; ++column) {
                add(plot_jerk, column, &jerk[k * dof]);
            }
        }
        turn_times.clear();
        turn_joints.clear();
        for (std::size_t i = first; i < last; ++i) {
            for (std::size_t j = 0; j < dof; ++j) {
                const double time = turns[i * dof + j];
                if (!std::isnan(time)) {
                    // The two lists run in parallel: entry k is a time and the one joint whose
                    // velocity turns then. A block of 4096 segments with 6 joints gives at most
                    // 24576 entries.
                    turn_times.push_back(time);
                    turn_joints.push_back(j);
                }
            }
        }
        if (turn_times.empty()) {
            continue;
        }
        if (const auto status = sample(turn_times, nullptr, &velocity, nullptr, nullptr);
            status != VELTRANE_TRAJECTORY_STATUS_OK) {
            return trajectory_failure(status);
        }
        for (std::size_t k = 0; k < turn_times.size(); ++k) {
            const std::size_t j = turn_joints[k];
            // The library returns every joint's velocity at each turn time, but only the turning
            // joint's value is an extreme, so just that one is added.
            columns
                .ranges[plot_velocity]
                       [j * plot_columns + column_of(turn_times[k] - start, time_max)]
                .add(velocity[k * dof + j]);
        }
    }
    return columns;
}

}  // namespace veltrane::cli
