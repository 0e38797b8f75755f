// veltrane-plan: plans a path file with the ICSP planner and shows, checks, stretches, samples
// and plots the timing. See --help.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.hpp"
#include "input_file.hpp"
#include "interrupt.hpp"
#include "json_report.hpp"
#include "limits_file.hpp"
#include "message_explain.hpp"
#include "number_text.hpp"
#include "output_files.hpp"
#include "path_file.hpp"
#include "plan_run.hpp"
#include "plot_svg.hpp"
#include "progress.hpp"
#include "ros_trajectory.hpp"
#include "sample_table.hpp"
#include "text_report.hpp"
#include "veltrane_trajectory.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace veltrane::cli {
namespace {

// What the program is doing, for the message when memory runs out.
const char* current_step =
    "starting";  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "veltrane-plan: %s\n", message.c_str());
    return status;
}

int usage_or_file_error(const std::string& message) {
    return fail(message, exit_usage_or_file_error);
}

// Writes all of `text`; false when the stream failed (standard output keeps the reason).
bool put(const std::string& text, std::FILE* stream) {
    return write_to(stream, text);
}

// Whether a library's failure is that its memory ran out: the program's own exhaustion then,
// with its status, wherever it happened.
bool out_of_memory(std::int32_t status, const std::string& message) {
    return message_identifier(status, message) == "OutOfMemory";
}

int out_of_memory_while(const char* step) {
    return fail(std::string("out of memory while ") + step, exit_internal_error);
}

// A failure of the program's own steps: out of memory (in a library) or a usage or file error.
// The retime's and the simplification's own progress on the line, and Ctrl-C during them as a
// request to stop (through their progress function), after which the run ends as an interrupted
// one. Outside those calls SIGINT acts as it always does.
class LongCalls {
  public:
    explicit LongCalls(Progress& progress) : progress_(progress) {}

    ProgressHook hook() {
        return {&LongCalls::report, this,
                [this](const std::string& name, bool stoppable) { step(name, stoppable); }};
    }

    // After the run's work: a SIGINT that came during it ends the run now, as an interrupted
    // one (nothing has been put in place yet).
    void finish() {
        if (InterruptWatch::interrupted()) {
            progress_.stop();
            std::fprintf(stderr, "veltrane-plan: interrupted while %s\n", step_.c_str());
            if (!watch_) {
                watch_.emplace();
            }
            watch_->act_as_interrupted();
        }
        watch_.reset();
    }

  private:
    void step(const std::string& name, bool stoppable) {
        if (InterruptWatch::interrupted()) {
            finish();
        }
        watch_.reset();
        step_ = name;
        simplify_round_ = 0;
        progress_.phase(name);
        if (stoppable) {
            watch_.emplace();
        }
    }

    static std::int32_t report(const VeltraneProgress* progress, void* user_data) {
        auto& calls = *static_cast<LongCalls*>(user_data);
        if (InterruptWatch::interrupted()) {
            return 1;
        }
        std::string name = calls.step_;
        if (progress->stage == VELTRANE_PROGRESS_SIMPLIFY) {
            calls.simplify_round_ = progress->round + 1;
            name += " (round " + std::to_string(progress->round + 1) + "), rows within tolerance";
        } else if (progress->stage == VELTRANE_PROGRESS_RETIME && calls.step_ == "simplifying") {
            name += " (round " + std::to_string(calls.simplify_round_ + 1) +
                    "), retiming the kept rows";
        } else {
            name += ", spline evaluations";
        }
        calls.progress_.report(name, static_cast<std::uint64_t>(progress->done),
                               static_cast<std::uint64_t>(progress->total));
        return 0;
    }

    Progress& progress_;
    std::string step_ = "starting";
    std::int32_t simplify_round_ = 0;
    std::optional<InterruptWatch> watch_;
};

int step_failure(const Failure& failure) {
    return failure.out_of_memory ? out_of_memory_while(current_step)
                                 : usage_or_file_error(failure.message);
}

// Which output is which, in the order given to OutputFiles.
struct OutputIndex {
    std::optional<std::size_t> samples;
    std::optional<std::size_t> plot;
    std::optional<std::size_t> ros;
};

// The limits a robot's description gives the path file's joints, in their order.
Outcome<DescribedLimits> described_limits(const std::string& path, const PathTable& table) {
    if (!table.named_joints) {
        return Failure{"--limits " + path +
                       ": the path file has no header line naming its joints, so none can be "
                       "matched to the file's"};
    }
    const auto text = read_input(path);
    if (!text.ok()) {
        return Failure{text.error()};
    }
    return read_limits_file(text.value(), path, table.joint_names);
}

Outcome<PlanRequest> plan_request(const CommandLine& line) {
    current_step = "reading the path file";
    const auto text = read_input(line.path);
    if (!text.ok()) {
        return Failure{text.error()};
    }
    auto table = read_path_table(text.value(), line.path == "-" ? "standard input" : line.path);
    if (!table.ok()) {
        return Failure{table.error()};
    }
    PlanRequest request;
    if (!line.columns.empty() || line.time_column > 0.0) {
        if (line.time_column != std::floor(line.time_column)) {
            return Failure{"--time-column: '" + shortest_text(line.time_column) +
                           "' is no whole column number"};
        }
        table = pick_columns(std::move(table).value(), line.columns,
                             static_cast<std::size_t>(line.time_column), request.row_times);
        if (!table.ok()) {
            return Failure{table.error()};
        }
    }
    request.path_name = line.path;
    const std::size_t dof = table.value().dof;
    std::vector<double>* targets[3] = {&request.velocity_limits, &request.acceleration_limits,
                                       &request.jerk_limits};
    const LimitList* lists[3] = {&line.velocity, &line.acceleration, &line.jerk};
    std::vector<JointLimitEntry> described;
    bool described_by_urdf = false;
    if (!line.limits_path.empty()) {
        auto read = described_limits(line.limits_path, table.value());
        if (!read.ok()) {
            return read.failure();
        }
        described_by_urdf = read.value().urdf;
        described = std::move(read).value().joints;
    }
    for (int q = 0; q < 3; ++q) {
        if (lists[q]->values.empty()) {
            // From the description, every joint's, or a failure naming the first it lacks.
            for (const auto& entry : described) {
                const std::optional<double> limit = q == 0   ? entry.velocity
                                                    : q == 1 ? entry.acceleration
                                                             : entry.jerk;
                if (!limit) {
                    return Failure{
                        lists[q]->flag + ": missing, and " + line.limits_path + " gives no " +
                        quantity_name(static_cast<Quantity>(q)) + " limit for joint '" +
                        entry.name + "'" +
                        (described_by_urdf ? " (a URDF has no acceleration or jerk limits)" : "")};
                }
                targets[q]->push_back(*limit);
            }
            continue;
        }
        auto limits = limits_per_joint(*lists[q], dof);
        if (!limits.ok()) {
            return Failure{limits.error()};
        }
        *targets[q] = std::move(limits).value();
    }
    const bool described_positions =
        std::any_of(described.begin(), described.end(),
                    [](const JointLimitEntry& entry) { return entry.lowest.has_value(); });
    if (line.position_lower.values.empty() && described_positions) {
        // A joint the description leaves free has no position limit.
        for (const auto& entry : described) {
            request.position_lower.push_back(entry.lowest.value_or(-HUGE_VAL));
            request.position_upper.push_back(entry.highest.value_or(HUGE_VAL));
        }
    }
    if (!line.position_lower.values.empty()) {
        auto lower = limits_per_joint(line.position_lower, dof);
        auto upper = limits_per_joint(line.position_upper, dof);
        if (!lower.ok() || !upper.ok()) {
            return Failure{lower.ok() ? upper.error() : lower.error()};
        }
        for (std::size_t j = 0; j < dof; ++j) {
            if (!(lower.value()[j] < upper.value()[j])) {
                return Failure{"--qmin and --qmax: joint " + std::to_string(j) + " (" +
                               table.value().joint_names[j] + ") has no room between " +
                               shortest_text(lower.value()[j]) + " and " +
                               shortest_text(upper.value()[j])};
            }
        }
        request.position_lower = std::move(lower).value();
        request.position_upper = std::move(upper).value();
    }
    request.joint_names = table.value().joint_names;
    request.named_joints = table.value().named_joints;
    request.lines = table.value().lines;
    request.waypoints = std::move(table).value().waypoints;
    request.threshold = line.threshold;
    request.max_iterations = line.max_iterations;
    request.enforce = line.enforce;
    request.tolerance = line.enforce ? line.tolerance : 0.0;
    request.feasible = line.feasible;
    request.period = line.period;
    request.retime = !line.plan_only;
    request.rest_to_rest = line.rest_to_rest;
    request.simplify_tolerance = line.simplify_tolerance;
    request.exact_rows = line.exact_rows;
    const std::array states{std::pair{&line.start_velocity, &request.start_velocity},
                            std::pair{&line.start_acceleration, &request.start_acceleration},
                            std::pair{&line.end_velocity, &request.end_velocity},
                            std::pair{&line.end_acceleration, &request.end_acceleration}};
    for (const auto& [given, target] : states) {
        if (given->values.empty()) {
            continue;
        }
        auto values = limits_per_joint(*given, dof);
        if (!values.ok()) {
            return Failure{values.error()};
        }
        *target = std::move(values).value();
    }
    return request;
}

// What the sample table holds, for the lines under the report.
struct SampleSummary {
    std::size_t rows = 0;
    double last_step = 0.0;
};

// The samples, formatted and written block by block: the memory used does not grow with their
// number.
Outcome<SampleSummary> write_samples(const VeltraneTrajectory& driven, const CommandLine& line,
                                     const PlanRequest& request, OutputFiles& outputs,
                                     std::size_t out, Progress& progress) {
    current_step = "sampling the timing";
    const double period = 1.0 / *line.sample_rate;
    const auto grid = grid_span(driven, period);
    if (!grid.ok()) {
        // Before anything is allocated for them: say how many samples that would have been.
        const double duration = veltrane_trajectory_duration(&driven);
        return Failure{"--sample " + shortest_text(*line.sample_rate) + ": about " +
                       rounded_text(duration * *line.sample_rate + 1.0, 3) + " samples over the " +
                       rounded_text(duration) +
                       " s timing, more than the 2147483647 one table can hold (" + grid.error() +
                       ")"};
    }
    const std::size_t count = grid.value().count;
    progress.phase("writing the samples", count);
    // About a quarter million numbers per block, whatever the number of joints.
    const std::size_t block_size =
        std::max<std::size_t>(1, (std::size_t{1} << 18U) / (4 * request.joint_names.size() + 1));
    SampleGrid block;
    std::string text = sample_header(request.joint_names);
    SampleSummary summary{count, 0.0};
    double before_last = grid.value().first;
    for (std::size_t begin = 0; begin < count; begin += block_size) {
        if (auto failure = sample_grid_block(driven, grid.value(), begin, block_size, block)) {
            return *failure;
        }
        append_sample_rows(block, request.joint_names.size(), text);
        if (!outputs.write(out, text)) {
            break;  // the failure shows when the outputs are committed
        }
        text.clear();
        if (block.times.size() >= 2) {
            before_last = block.times[block.times.size() - 2];
        }
        progress.advance(begin + block.times.size());
    }
    if (count >= 2) {
        summary.last_step = grid.value().last - before_last;
    }
    return summary;
}

// The driven timing as a JointTrajectory: at its knots, or on the grid of --sample. The number
// of points written.
Outcome<std::size_t> write_ros_trajectory(const VeltraneTrajectory& driven, const CommandLine& line,
                                          const PlanRequest& request, OutputFiles& outputs,
                                          std::size_t out, Progress& progress) {
    current_step = "writing the ROS trajectory";
    const std::size_t dof = request.joint_names.size();
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(&driven)));
    if (veltrane_trajectory_time_knots(&driven, knots.data()) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return Failure{"--ros-trajectory: " +
                       std::string(veltrane_trajectory_last_error_message())};
    }
    if (auto end = ros_duration(knots.back() - knots.front()); !end.ok()) {
        return end.failure();
    }
    std::optional<GridSpan> grid;
    if (line.sample_rate) {
        auto span = grid_span(driven, 1.0 / *line.sample_rate);
        if (!span.ok()) {
            return Failure{"--ros-trajectory with --sample " + shortest_text(*line.sample_rate) +
                           ": " + span.error()};
        }
        grid = span.value();
    }
    const std::size_t count = grid ? grid->count : knots.size();
    progress.phase("writing the ROS trajectory", count);
    std::string text =
        ros_trajectory_header(ros_joint_names(request.joint_names, request.named_joints, dof));
    RosPoints points(knots.front(), dof);
    const std::size_t block_size =
        std::max<std::size_t>(1, (std::size_t{1} << 18U) / (3 * dof + 1));
    SampleGrid block;
    for (std::size_t begin = 0; begin < count; begin += block_size) {
        if (grid) {
            if (auto failure = sample_grid_block(driven, *grid, begin, block_size, block)) {
                return *failure;
            }
        } else {
            const std::size_t end = std::min(count, begin + block_size);
            block.times.assign(knots.begin() + static_cast<std::ptrdiff_t>(begin),
                               knots.begin() + static_cast<std::ptrdiff_t>(end));
            if (auto failure = sample_block(driven, block)) {
                return *failure;
            }
        }
        if (auto failure = points.add(block, begin + block.times.size() >= count, text)) {
            return *failure;
        }
        if (!outputs.write(out, text)) {
            break;  // the failure shows when the outputs are committed
        }
        text.clear();
        progress.advance(begin + block.times.size());
    }
    return points.written();
}

std::optional<Failure> write_plot(const CommandLine& line, const PlanRequest& request,
                                  const PlanRun& run, OutputFiles& outputs, std::size_t out,
                                  Progress& progress) {
    current_step = "drawing the plot";
    progress.phase("drawing the plot");
    PlotInput plot{request.path_name,           request.joint_names, request.velocity_limits,
                   request.acceleration_limits, request.jerk_limits, request.position_lower,
                   request.position_upper,      line.unit,           {}};
    // The timing that --sample samples leads, the others follow in the report's order.
    struct Shown {
        const VeltraneTrajectory* trajectory;
        const char* name;
        const char* colour;
    };
    std::vector<Shown> shown;
    for (const Shown& timing : {Shown{run.retimed.get(), "retimed", retimed_colour},
                                Shown{run.planned.get(), "planned", planned_colour},
                                Shown{run.stretched.get(), "stretched", stretched_colour}}) {
        if (timing.trajectory != nullptr) {
            shown.push_back(timing);
        }
    }
    if (!run.retimed && run.stretched) {
        std::rotate(shown.begin(), shown.end() - 1, shown.end());
    }
    if (shown.empty()) {
        return std::nullopt;
    }
    const double leading = veltrane_trajectory_duration(shown.front().trajectory);
    for (const auto& timing : shown) {
        auto columns =
            timing_columns(*timing.trajectory,
                           plot_axis_max(veltrane_trajectory_duration(timing.trajectory), leading));
        if (!columns.ok()) {
            return Failure{columns.error()};
        }
        plot.timings.push_back({timing.name, timing.colour, std::move(columns).value()});
    }
    // A failed write shows when the outputs are committed.
    write_plot_svg(plot, outputs.stream(out));
    return std::nullopt;
}

// The lines under the report about the sample table: where it went, which timing it holds, how
// its last step ends, and a warning when that timing breaks the limits.
std::string sample_note(const CommandLine& line, const PlanRun& run, const SampleSummary& summary) {
    const bool retimed = run.report.retimed.has_value();
    const bool stretched = !retimed && run.report.stretched.has_value();
    const double period = 1.0 / *line.sample_rate;
    const char* timing = retimed ? "retimed" : stretched ? "stretched" : "planned";
    std::string note =
        "samples: " + std::to_string(summary.rows) + " rows of the " + timing + " timing every " +
        shortest_text(period) + " s in " +
        (line.sample_path == "-" ? std::string("standard output") : line.sample_path) + "\n";
    // The grid ends on the final waypoint: say so when that makes the last step short.
    if (summary.rows >= 2 && std::fabs(summary.last_step - period) > 1e-9 * period) {
        note +=
            "samples: the last row is the final waypoint, " + shortest_text(summary.last_step) +
            " s after the one before it" +
            (retimed || stretched ? std::string(" (--period rounds the duration to whole periods)")
                                  : std::string("")) +
            "\n";
    }
    const bool within = retimed     ? run.report.retimed->limits.within_limits
                        : stretched ? run.report.stretched->limits.within_limits
                                    : run.report.planned->limits.within_limits;
    if (!within) {
        note += "warning: the sampled timing exceeds the limits" +
                std::string(retimed || stretched
                                ? ""
                                : "; leave out --plan-only (or add --feasible) to sample one that "
                                  "keeps them") +
                "\n";
    }
    return note;
}

// The file line of a waypoint as a library numbered it: with --simplify the planner numbers the
// kept rows, the simplified retime the file's own.
WaypointLine line_of(const PlanRequest& request, const PlanRun& run, bool file_rows) {
    return [&request, &run, file_rows](std::size_t index) -> std::size_t {
        std::size_t row = index;
        if (!file_rows && !run.report.kept_rows.empty()) {
            if (index >= run.report.kept_rows.size()) {
                return 0;
            }
            row = static_cast<std::size_t>(run.report.kept_rows[index]);
        }
        return row < request.lines.size() ? request.lines[row] : 0;
    };
}

// This program's own remedy for a library failure, in place of the library's; empty: the
// library's.
std::string program_remedy(std::int32_t status, const std::string& message) {
    if (message_identifier(status, message) == "FinalScaleExceeded") {
        // More iterations rarely bring the planner's largest scale to 1; the retime keeps the
        // limits whatever it is.
        return "Leave out --enforce (and --plan-only): the retimed timing, the default, keeps "
               "every limit whatever the planner's largest scale; or allow a larger --tolerance.";
    }
    return "";
}

// What this program offers for a path the planner refuses.
std::string program_hint(const CommandLine& line, const PlanReport& report) {
    if (report.waypoint_count < static_cast<std::size_t>(minimum_planned_waypoints) &&
        line.plan_only) {
        return "  without --plan-only a path of 2 or 3 waypoints is retimed without the planner\n";
    }
    // A repeated waypoint is a segment of no length.
    if (message_identifier(report.status, report.message) == "SegmentLengthNotPositive" &&
        !line.simplify_tolerance) {
        return "  a recording that stands still repeats rows: --simplify TOL accepts them\n";
    }
    return "";
}

int run(const std::vector<std::string>& arguments) {
    const auto parsed = read_command_line(arguments);
    if (!parsed.ok()) {
        return usage_or_file_error(parsed.error());
    }
    const CommandLine& line = parsed.value();
    if (line.help) {
        put(usage_text(), stdout);
        if (auto failure = finish_standard_output()) {
            return fail(failure->message, failure->exit_status);
        }
        return 0;
    }
    if (line.version) {
        put(version_text(), stdout);
        if (auto failure = finish_standard_output()) {
            return fail(failure->message, failure->exit_status);
        }
        return 0;
    }
    // Every output is checked, and its staging file made, before any work.
    current_step = "opening the outputs";
    std::vector<OutputTarget> targets;
    OutputIndex index;
    if (!line.sample_path.empty()) {
        index.samples = targets.size();
        targets.push_back({"--out", line.sample_path});
    }
    if (!line.ros_path.empty()) {
        index.ros = targets.size();
        targets.push_back({"--ros-trajectory", line.ros_path});
    }
    if (!line.plot_path.empty()) {
        index.plot = targets.size();
        targets.push_back({"--plot", line.plot_path});
    }
    OutputFiles outputs;
    if (auto failure = outputs.open(targets, line.path)) {
        return fail(failure->message, failure->exit_status);
    }
    // With the samples on standard output the report goes to standard error.
    std::FILE* report_stream = outputs.uses_standard_output() ? stderr : stdout;

    const auto request = plan_request(line);
    if (!request.ok()) {
        return step_failure(request.failure());
    }
    Progress progress;
    LongCalls long_calls(progress);
    current_step = "planning";
    PlanRun result = run_plan(request.value(), long_calls.hook());
    long_calls.finish();
    result.report.segments = line.segments;
    if (result.report.status != 0) {
        result.report.message_in_english =
            message_in_english(result.report.status, result.report.message,
                               program_remedy(result.report.status, result.report.message));
    }
    if (result.trajectory_status != 0) {
        progress.stop();
        if (out_of_memory(result.trajectory_status, result.trajectory_message)) {
            return out_of_memory_while("checking the timing");
        }
        std::fprintf(stderr, "veltrane-plan: checking the timing failed with status %d: %s\n",
                     static_cast<int>(result.trajectory_status), result.trajectory_message.c_str());
        put(explain_message(result.trajectory_status, result.trajectory_message,
                            line_of(request.value(), result, true)),
            stderr);
        return result.trajectory_status;
    }
    if (result.report.status != 0 && out_of_memory(result.report.status, result.report.message)) {
        progress.stop();
        return out_of_memory_while("planning");
    }
    std::string note;
    // The timing to drive: the retimed one, else (--plan-only) the stretched, else the planned.
    const VeltraneTrajectory* driven = result.retimed     ? result.retimed.get()
                                       : result.stretched ? result.stretched.get()
                                                          : result.planned.get();
    const bool write_outputs = result.report.status == 0 || result.report.retimed;
    if (write_outputs) {
        if (index.samples) {
            const auto summary =
                write_samples(*driven, line, request.value(), outputs, *index.samples, progress);
            if (!summary.ok()) {
                progress.stop();
                return step_failure(summary.failure());
            }
            note = sample_note(line, result, summary.value());
        }
        if (index.ros) {
            const auto points =
                write_ros_trajectory(*driven, line, request.value(), outputs, *index.ros, progress);
            if (!points.ok()) {
                progress.stop();
                return step_failure(points.failure());
            }
            const char* timing = result.retimed     ? "retimed"
                                 : result.stretched ? "stretched"
                                                    : "planned";
            note += "ROS trajectory: " + std::to_string(points.value()) + " points of the " +
                    timing + " timing " +
                    (line.sample_rate ? "every " + shortest_text(1.0 / *line.sample_rate) + " s"
                                      : std::string("at its waypoints")) +
                    " in " +
                    (line.ros_path == "-" ? std::string("standard output") : line.ros_path) + "\n";
        }
        if (index.plot) {
            if (auto failure =
                    write_plot(line, request.value(), result, outputs, *index.plot, progress)) {
                progress.stop();
                return step_failure(*failure);
            }
        }
        current_step = "finishing the outputs";
        progress.stop();
        if (auto failure = outputs.finish()) {
            return fail(failure->message, failure->exit_status);
        }
    }
    progress.stop();
    // The report is made whole before it is written, and written before any output goes in place:
    // a run that fails on the way replaces nothing.
    current_step = "writing the report";
    // A path too short for the planner that was retimed has the timing asked for.
    const bool retimed_instead = result.report.status != 0 && result.report.retimed;
    std::string report = line.json ? json_report(result.report) : text_report(result.report);
    if (!line.json) {
        report += note;
    }
    std::string complaint;
    if (result.report.status != 0 && !line.json && !retimed_instead) {
        complaint = "veltrane-plan: planning failed with status " +
                    std::to_string(result.report.status) + ": " + result.report.message + "\n" +
                    explain_message(result.report.status, result.report.message,
                                    line_of(request.value(), result, false),
                                    program_remedy(result.report.status, result.report.message)) +
                    program_hint(line, result.report);
    }
    put(report, report_stream);
    put(complaint, stderr);
    if (auto failure = finish_standard_output()) {
        return fail(failure->message, failure->exit_status);
    }
    if (write_outputs) {
        current_step = "putting the outputs in place";
        if (auto failure = outputs.commit()) {
            return fail(failure->message, failure->exit_status);
        }
    }
    return retimed_instead ? 0 : result.report.status;
}

}  // namespace
}  // namespace veltrane::cli

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The same bytes on every platform: no CR inserted before each LF, also in the messages and
    // in the report that standard error carries with --out -.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    veltrane::cli::guard_standard_streams();
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return veltrane::cli::run(arguments);
    } catch (const std::bad_alloc&) {
        // The libraries' own failures are statuses; only the program's own memory gets here.
        std::fprintf(stderr, "veltrane-plan: out of memory while %s\n",
                     veltrane::cli::current_step);
        return veltrane::cli::exit_internal_error;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "veltrane-plan: %s while %s\n", error.what(),
                     veltrane::cli::current_step);
        return veltrane::cli::exit_internal_error;
    }
}
