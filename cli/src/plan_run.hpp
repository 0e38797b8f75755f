// The two libraries at work: plan the path, fit the motion of the timing, check it against the
// limits and, when asked, stretch it until it keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "plan_report.hpp"
#include "plot_svg.hpp"
#include "sample_table.hpp"

struct VeltraneTrajectory;
struct VeltraneProgress;

namespace veltrane::cli {

struct PlanRequest {
    std::string path_name;
    std::vector<std::string> joint_names;
    bool named_joints = false;  // the names come from the file's header
    std::vector<double> waypoints;
    std::vector<std::size_t> lines;  // each waypoint's line in the path file
    std::vector<double> row_times;   // --time-column: the rows' times; empty: none
    std::vector<double> velocity_limits;
    std::vector<double> acceleration_limits;
    std::vector<double> jerk_limits;
    std::vector<double> position_lower;  // empty: positions are not checked
    std::vector<double> position_upper;
    double threshold = 0.0;
    std::int32_t max_iterations = 0;
    bool enforce = false;
    double tolerance = 0.0;
    bool feasible = false;
    double period = 0.0;  // of the stretch and of the retime
    bool retime = false;
    bool rest_to_rest = false;
    std::optional<double> simplify_tolerance;  // --simplify: time only the rows it keeps
    bool exact_rows = false;                   // --exact-rows: the kept rows passed exactly
    // The motion's states at the first and the last waypoint, one per joint (empty: not given).
    std::vector<double> start_velocity;
    std::vector<double> start_acceleration;
    std::vector<double> end_velocity;
    std::vector<double> end_acceleration;
};

struct TrajectoryRelease {
    void operator()(VeltraneTrajectory* trajectory) const;
};
using TrajectoryHandle = std::unique_ptr<VeltraneTrajectory, TrajectoryRelease>;

// A failure of the trajectory library, with its status (the program's exit status).
struct TrajectoryFailure {
    std::int32_t status = 0;
    std::string message;
};

struct PlanRun {
    PlanReport report;
    TrajectoryHandle planned;            // null when the planner failed
    TrajectoryHandle stretched;          // null without --feasible
    TrajectoryHandle retimed;            // null without --retime
    std::vector<double> kept_waypoints;  // with --simplify: the kept rows, which were timed
    std::int32_t trajectory_status = 0;
    std::string trajectory_message;
};

// Where the retime and the simplification report their progress (none by default; a stop it
// asks for ends the run with the trajectory library's stopped status), and what is told of each
// step as it begins: its name and whether it is such a call, which the function can stop.
struct ProgressHook {
    std::int32_t (*function)(const VeltraneProgress* progress, void* user_data) = nullptr;
    void* user_data = nullptr;
    std::function<void(const std::string& name, bool stoppable)> step;
};

// Plans and checks; with a retime also a path of 2 or 3 waypoints, which the planner refuses,
// gets its timing. A planner failure is part of the report (status and message), not a failure
// of this call; a failure of the trajectory library is in trajectory_status and its message.
PlanRun run_plan(const PlanRequest& request, const ProgressHook& hook = {});

// The control-rate grid of `period` over a trajectory: the first knot plus k periods while below
// the last knot, then the last knot itself.
struct GridSpan {
    double first = 0.0;
    double last = 0.0;
    double period = 0.0;
    std::size_t count = 0;  // times on the grid
};

// The grid of `period`, or a failure (the library's) when its count does not fit.
Outcome<GridSpan> grid_span(const VeltraneTrajectory& trajectory, double period);

// Grid times begin, begin + 1, ... (at most `count` of them, none past the grid's end) and every
// joint's samples at them, into `block`: the same times and bits as the library's own grid
// sampling, so that a grid can be written piece by piece.
std::optional<Failure> sample_grid_block(const VeltraneTrajectory& trajectory, const GridSpan& grid,
                                         std::size_t begin, std::size_t count, SampleGrid& block);

// Every joint's samples at `block.times` (set by the caller) into the block's other arrays.
std::optional<Failure> sample_block(const VeltraneTrajectory& trajectory, SampleGrid& block);

// A timing's motion thinned to the plot's columns on a time axis from 0 to `time_max`.
Outcome<TimingColumns> timing_columns(const VeltraneTrajectory& trajectory, double time_max);

}  // namespace veltrane::cli
