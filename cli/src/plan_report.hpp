// Everything the program found out about one path: the planner's outcome, the limit check of the
// timing and, with --feasible, the stretched timing. Plain values, so that the report, the JSON
// and the plot are written from it without calling the libraries again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrane::cli {

// The planner times paths of at least this many waypoints.
inline constexpr std::int32_t minimum_planned_waypoints = 4;

enum class Quantity : std::int32_t { velocity = 0, acceleration = 1, jerk = 2 };

const char* quantity_name(Quantity quantity);

// Peak / limit of one joint over the whole timing.
struct JointRatios {
    double velocity = 0.0;
    double acceleration = 0.0;
    double jerk = 0.0;
};

// The most demanding peak, compared as the planner does: the velocity ratio, the square root of
// the acceleration ratio and the cube root of the jerk ratio.
struct WorstPeak {
    std::int32_t joint = 0;
    std::int32_t segment = 0;
    Quantity quantity = Quantity::velocity;
    double ratio = 0.0;  // peak / limit, not its root
};

// The least and the greatest position of one joint over the whole timing, and the first segment
// in which each is reached.
struct PositionRange {
    double lowest = 0.0;
    double highest = 0.0;
    std::int32_t lowest_segment = 0;
    std::int32_t highest_segment = 0;
};

// A joint whose motion leaves its position limits (--qmin, --qmax): how far past which one, in
// the segment where it goes farthest.
struct PositionBreach {
    std::int32_t joint = 0;
    std::int32_t segment = 0;
    bool above = false;  // past the upper limit, else below the lower one
    double overshoot = 0.0;
};

struct LimitReport {
    std::vector<JointRatios> joints;
    WorstPeak worst;
    bool within_limits = false;
    std::vector<PositionRange> positions;  // one per joint
    std::vector<PositionBreach> position_breaches;
};

// Which joint and quantity sets a segment's scale.
struct SegmentDemand {
    std::int32_t joint = 0;
    Quantity quantity = Quantity::velocity;
};

struct PlannedTiming {
    std::int32_t iterations = 0;
    double convergence_metric = 0.0;
    std::vector<double> time_knots;
    std::vector<double> segment_durations;
    std::vector<double> segment_scales;
    double total_duration = 0.0;
    std::vector<SegmentDemand> demands;
    LimitReport limits;
};

struct StretchedTiming {
    double stretch_factor = 0.0;
    double period = 0.0;  // 0 when not rounded to whole periods
    std::vector<double> time_knots;
    std::vector<double> segment_durations;
    double total_duration = 0.0;
    LimitReport limits;
};

// The retimed timing (--retime), or with --simplify the timing of the kept rows.
struct RetimedTiming {
    bool from_planned = false;  // started from the planner's timing, else from no initial timing
    bool rest_to_rest = false;
    double period = 0.0;  // 0 when not rounded to whole periods
    std::size_t dof = 0;
    std::vector<double> waypoints;  // every waypoint the timing passes, waypoint by waypoint
    std::vector<double> time_knots;
    std::vector<double> segment_durations;
    double total_duration = 0.0;
    LimitReport limits;
    double lower_bound = 0.0;  // of the waypoints timed: no timing through them is shorter
    std::optional<double> stretched_total;  // the planner's timing stretched to the limits
};

struct PlanReport {
    std::string path_name;
    std::vector<std::string> joint_names;
    std::size_t waypoint_count = 0;
    double threshold = 0.0;  // the planner's options, to say how its iteration ended
    std::int32_t max_iterations = 0;
    std::int32_t status = 0;         // the planner's status
    std::string message;             // the planner's message; empty on success
    std::string message_in_english;  // its cause and remedy, from the trajectory library
    bool segments = false;           // --segments: the planner's per-segment table too
    std::optional<PlannedTiming> planned;
    std::optional<StretchedTiming> stretched;
    std::optional<RetimedTiming> retimed;
    bool retime_asked = false;  // without a timing it is still said why
    // With --simplify: the file's row count, the kept rows (0-based, in the file's order), which
    // the planner and the retime time, and their largest deviation from the retimed motion.
    std::size_t file_waypoint_count = 0;
    std::vector<std::int32_t> kept_rows;
    // Per waypoint of the simplified timing the row it stands for: the kept rows, -1 for each
    // extra waypoint.
    std::vector<std::int64_t> source_rows;
    std::optional<double> simplify_tolerance;
    double max_deviation = 0.0;
};

}  // namespace veltrane::cli
