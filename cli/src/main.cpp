// veltrane-plan: plans a path file with the ICSP planner and shows, checks, stretches, samples
// and plots the timing. See --help.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "json_report.hpp"
#include "output_files.hpp"
#include "path_file.hpp"
#include "plan_run.hpp"
#include "plot_svg.hpp"
#include "sample_table.hpp"
#include "text_report.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace veltrane::cli {
namespace {

int usage_or_file_error(const std::string& message) {
    std::fprintf(stderr, "veltrane-plan: %s\n", message.c_str());
    return exit_usage_or_file_error;
}

void print(const std::string& text, std::FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

Outcome<PlanRequest> plan_request(const CommandLine& line) {
    const auto text = read_file(line.path);
    if (!text.ok()) {
        return Failure{text.error()};
    }
    auto table = read_path_table(text.value(), line.path);
    if (!table.ok()) {
        return Failure{table.error()};
    }
    PlanRequest request;
    request.path_name = line.path;
    const std::size_t dof = table.value().dof;
    std::vector<double>* targets[3] = {&request.velocity_limits, &request.acceleration_limits,
                                       &request.jerk_limits};
    const LimitList* lists[3] = {&line.velocity, &line.acceleration, &line.jerk};
    for (int q = 0; q < 3; ++q) {
        auto limits = limits_per_joint(*lists[q], dof);
        if (!limits.ok()) {
            return Failure{limits.error()};
        }
        *targets[q] = std::move(limits).value();
    }
    request.joint_names = table.value().joint_names;
    request.waypoints = std::move(table).value().waypoints;
    request.threshold = line.threshold;
    request.max_iterations = line.max_iterations;
    request.enforce = line.enforce;
    request.tolerance = line.enforce ? line.tolerance : 0.0;
    request.feasible = line.feasible;
    request.period = line.period;
    return request;
}

// The sample table and the picture, staged so that they appear together or not at all.
std::optional<Failure> stage_outputs(const CommandLine& line, const PlanRequest& request,
                                     const PlanRun& run, StagedFiles& files) {
    const VeltraneTrajectory& driven = run.stretched ? *run.stretched : *run.planned;
    if (line.sample_rate) {
        const auto grid = sample_grid(driven, 1.0 / *line.sample_rate);
        if (!grid.ok()) {
            return Failure{grid.error()};
        }
        if (auto failure =
                files.stage(line.sample_path, sample_table(grid.value(), request.joint_names))) {
            return failure;
        }
    }
    if (!line.plot_path.empty()) {
        PlotInput plot{request.path_name,
                       request.joint_names,
                       request.velocity_limits,
                       request.acceleration_limits,
                       request.jerk_limits,
                       line.unit,
                       run.report.planned->total_duration,
                       {}};
        if (run.report.stretched) {
            plot.time_max = std::max(plot.time_max, run.report.stretched->total_duration);
        }
        const auto add = [&](std::string name, const char* colour, const char* knots, double width,
                             const VeltraneTrajectory& trajectory) {
            auto columns = timing_columns(trajectory, plot.time_max);
            if (!columns.ok()) {
                return std::optional<Failure>(Failure{columns.error()});
            }
            plot.timings.push_back(
                {std::move(name), colour, knots, width, std::move(columns).value()});
            return std::optional<Failure>();
        };
        if (auto failure = add("planned timing", planned_colour, knot_colour, 1.4, *run.planned)) {
            return failure;
        }
        if (run.stretched) {
            if (auto failure = add("stretched timing", stretched_colour, stretched_knot_colour, 2.8,
                                   *run.stretched)) {
                return failure;
            }
        }
        if (auto failure = files.stage_written(
                line.plot_path, [&](std::FILE* out) { return write_plot_svg(plot, out); })) {
            return failure;
        }
    }
    return std::nullopt;
}

int run(const std::vector<std::string>& arguments) {
    const auto line = read_command_line(arguments);
    if (!line.ok()) {
        return usage_or_file_error(line.error());
    }
    if (line.value().help) {
        print(usage_text(), stdout);
        return 0;
    }
    if (line.value().version) {
        print(version_text(), stdout);
        return 0;
    }
    const auto request = plan_request(line.value());
    if (!request.ok()) {
        return usage_or_file_error(request.error());
    }
    const PlanRun result = run_plan(request.value());
    if (result.trajectory_status != 0) {
        std::fprintf(stderr, "veltrane-plan: checking the timing failed with status %d: %s\n",
                     static_cast<int>(result.trajectory_status), result.trajectory_message.c_str());
        return result.trajectory_status;
    }
    if (result.report.status == 0) {
        StagedFiles files;
        if (auto failure = stage_outputs(line.value(), request.value(), result, files)) {
            return usage_or_file_error(failure->message);
        }
        if (auto failure = files.commit()) {
            return usage_or_file_error(failure->message);
        }
    }
    print(line.value().json ? json_report(result.report) : text_report(result.report), stdout);
    if (result.report.status != 0 && !line.value().json) {
        std::fprintf(stderr, "veltrane-plan: planning failed with status %d: %s\n",
                     static_cast<int>(result.report.status), result.report.message.c_str());
    }
    return result.report.status;
}

}  // namespace
}  // namespace veltrane::cli

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The same bytes on every platform: no CR inserted before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        return veltrane::cli::run(arguments);
    } catch (const std::exception& error) {
        // Only running out of memory gets here; the libraries' own failures are statuses.
        std::fprintf(stderr, "veltrane-plan: %s\n", error.what());
        return veltrane::cli::exit_internal_error;
    }
}
