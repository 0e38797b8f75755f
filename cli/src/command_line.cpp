#include "command_line.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

enum class Flag {
    vmax,
    amax,
    jmax,
    threshold,
    max_iterations,
    enforce,
    tolerance,
    feasible,
    period,
    json,
    sample,
    out,
    plot,
    help
};

struct FlagInfo {
    Flag flag;
    bool takes_value;
};

const std::map<std::string_view, FlagInfo>& known_flags() {
    static const std::map<std::string_view, FlagInfo> flags{
        {"--vmax", {Flag::vmax, true}},
        {"--amax", {Flag::amax, true}},
        {"--jmax", {Flag::jmax, true}},
        {"--threshold", {Flag::threshold, true}},
        {"--max-iterations", {Flag::max_iterations, true}},
        {"--enforce", {Flag::enforce, false}},
        {"--tolerance", {Flag::tolerance, true}},
        {"--feasible", {Flag::feasible, false}},
        {"--period", {Flag::period, true}},
        {"--json", {Flag::json, false}},
        {"--sample", {Flag::sample, true}},
        {"--out", {Flag::out, true}},
        {"--plot", {Flag::plot, true}},
        {"--help", {Flag::help, false}},
        {"-h", {Flag::help, false}},
    };
    return flags;
}

Failure flag_failure(std::string_view flag, std::string_view what) {
    return Failure{std::string(flag) + ": " + std::string(what)};
}

Outcome<double> positive_number(std::string_view flag, std::string_view text) {
    const auto value = read_double(trim_blanks(text));
    if (!value || !std::isfinite(*value) || *value <= 0.0) {
        return flag_failure(flag, "'" + std::string(text) + "' is not a finite positive number");
    }
    return *value;
}

Outcome<double> non_negative_number(std::string_view flag, std::string_view text) {
    const auto value = read_double(trim_blanks(text));
    if (!value || !std::isfinite(*value) || *value < 0.0) {
        return flag_failure(flag, "'" + std::string(text) + "' is not a finite number >= 0");
    }
    return *value;
}

Outcome<std::vector<double>> positive_list(std::string_view flag, std::string_view text) {
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        const auto item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto number = read_double(trim_blanks(item));
        if (!number || !std::isfinite(*number) || *number <= 0.0) {
            const std::string position = "value " + std::to_string(values.size() + 1);
            if (trim_blanks(item).empty()) {
                return flag_failure(flag, position + " is empty");
            }
            return flag_failure(flag, position + " '" + std::string(trim_blanks(item)) +
                                          "' is not a finite positive number");
        }
        values.push_back(*number);
        if (comma == std::string_view::npos) {
            return values;
        }
        start = comma + 1;
    }
}

// Applies one flag and its value to the command line read so far.
std::optional<Failure> apply(CommandLine& line, std::string_view name, Flag flag,
                             std::string_view value) {
    const auto take_list = [&](LimitList& list) -> std::optional<Failure> {
        auto values = positive_list(name, value);
        if (!values.ok()) {
            return Failure{values.error()};
        }
        list.values = std::move(values).value();
        return std::nullopt;
    };
    const auto take_number = [&](auto read, auto& target) -> std::optional<Failure> {
        const auto number = read(name, value);
        if (!number.ok()) {
            return Failure{number.error()};
        }
        target = number.value();
        return std::nullopt;
    };
    switch (flag) {
        case Flag::vmax:
            return take_list(line.velocity);
        case Flag::amax:
            return take_list(line.acceleration);
        case Flag::jmax:
            return take_list(line.jerk);
        case Flag::threshold:
            return take_number(positive_number, line.threshold);
        case Flag::tolerance:
            return take_number(non_negative_number, line.tolerance);
        case Flag::period:
            return take_number(positive_number, line.period);
        case Flag::sample: {
            double rate = 0.0;
            if (auto failure = take_number(positive_number, rate)) {
                return failure;
            }
            line.sample_rate = rate;
            return std::nullopt;
        }
        case Flag::max_iterations: {
            const auto count = read_integer(trim_blanks(value));
            if (!count || *count < 0 || *count > std::numeric_limits<std::int32_t>::max()) {
                return flag_failure(name, "'" + std::string(value) +
                                              "' is not a whole number from 0 to 2147483647");
            }
            line.max_iterations = static_cast<std::int32_t>(*count);
            return std::nullopt;
        }
        case Flag::out:
        case Flag::plot:
            if (value.empty()) {
                return flag_failure(name, "the file name is empty");
            }
            (flag == Flag::out ? line.sample_path : line.plot_path) = std::string(value);
            return std::nullopt;
        case Flag::enforce:
            line.enforce = true;
            return std::nullopt;
        case Flag::feasible:
            line.feasible = true;
            return std::nullopt;
        case Flag::json:
            line.json = true;
            return std::nullopt;
        case Flag::help:
            line.help = true;
            return std::nullopt;
    }
    return std::nullopt;
}

// Flags that only mean something together with another one.
std::optional<Failure> check_combinations(const CommandLine& line,
                                          const std::map<Flag, int>& seen) {
    if (line.path.empty()) {
        return Failure{
            "no path file given (veltrane-plan PATH.csv --vmax LIST --amax LIST "
            "--jmax LIST ...; see --help)"};
    }
    for (const auto* list : {&line.velocity, &line.acceleration, &line.jerk}) {
        if (list->values.empty()) {
            return flag_failure(list->flag,
                                "missing: give one limit for every joint or one per "
                                "joint, comma-separated");
        }
    }
    if (seen.contains(Flag::tolerance) && !line.enforce) {
        return flag_failure("--tolerance", "only applies together with --enforce");
    }
    if (seen.contains(Flag::period) && !line.feasible) {
        return flag_failure("--period", "only applies together with --feasible");
    }
    if (line.sample_rate && line.sample_path.empty()) {
        return flag_failure("--sample", "needs --out FILE.csv to write the samples to");
    }
    if (!line.sample_path.empty() && !line.sample_rate) {
        return flag_failure("--out", "needs --sample RATE");
    }
    return std::nullopt;
}

}  // namespace

Outcome<CommandLine> read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::map<Flag, int> seen;
    bool only_paths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (only_paths || argument.size() < 2 || argument.front() != '-') {
            if (!line.path.empty()) {
                return Failure{"unexpected argument '" + std::string(argument) +
                               "': only one path file is planned at a time"};
            }
            line.path = std::string(argument);
            continue;
        }
        if (argument == "--") {
            only_paths = true;
            continue;
        }
        // --flag=value and --flag value both work.
        const auto equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const auto known = known_flags().find(name);
        if (known == known_flags().end()) {
            return Failure{"unknown option '" + std::string(name) + "' (see --help)"};
        }
        const FlagInfo info = known->second;
        if (info.flag == Flag::help) {
            line.help = true;
            return line;
        }
        if (++seen[info.flag] > 1) {
            return flag_failure(name, "given more than once");
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!info.takes_value) {
                return flag_failure(name, "takes no value");
            }
            value = argument.substr(equals + 1);
        } else if (info.takes_value) {
            if (i + 1 == arguments.size()) {
                return flag_failure(name, "needs a value");
            }
            value = arguments[++i];
        }
        if (auto failure = apply(line, name, info.flag, value)) {
            return *failure;
        }
    }
    if (auto failure = check_combinations(line, seen)) {
        return *failure;
    }
    return line;
}

Outcome<std::vector<double>> limits_per_joint(const LimitList& list, std::size_t dof) {
    if (list.values.size() == dof) {
        return list.values;
    }
    if (list.values.size() == 1) {
        return std::vector<double>(dof, list.values.front());
    }
    return flag_failure(list.flag, std::to_string(list.values.size()) + " values for a path of " +
                                       std::to_string(dof) + " joints: give one value or " +
                                       std::to_string(dof));
}

std::string usage_text() {
    return R"(Usage: veltrane-plan PATH.csv --vmax LIST --amax LIST --jmax LIST [options]

Times a multi-joint path with the ICSP planner and shows whether the timing keeps the limits.

PATH.csv        one waypoint per line, one column per joint, comma-separated; an optional
                header line names the joints; '#' starts a comment; - reads standard input.
                At most 256 MiB, 65536 bytes per line, 1024 joints and 16777216 numbers
--vmax LIST     velocity limits, --amax LIST acceleration limits, --jmax LIST jerk limits:
                one value for every joint or one per joint, comma-separated (e.g. 2 or 2,2,3)

Planner options:
--threshold X        stop once the sum of |scale - 1| is below X (default 0.001)
--max-iterations N   at most N duration updates (default 1000); each is a pass over the
                     whole path, so a large N with a tiny --threshold can run for hours
                     (on a terminal, standard error shows the step and the time taken)
--enforce            fail (exit 3) when the kept timing's largest scale exceeds 1 + tolerance
--tolerance X        the tolerance of --enforce (default 0.001)

Checking and output:
--feasible           also stretch the timing uniformly until every limit holds
--period DT          with --feasible: round the stretched duration up to whole periods DT
--json               print one JSON object instead of the report
--sample RATE        sample at RATE samples per time unit (with --feasible: the stretched
--out FILE.csv       timing) and write time, then position, velocity, acceleration and jerk
                     of every joint, one row per sample; --out - writes them to standard
                     output and the report to standard error
--plot FILE.svg      draw velocity, acceleration and jerk of every joint against the limits
--help               show this text

Exit status: 0 when a timing was produced (also when it exceeds the limits; the report and
the JSON say so), the planner's status 1 to 4 when it failed, the trajectory library's
status 1 or 2 when the timing could not be checked, 64 for a usage or file error, 70 when
memory ran out, 74 when an output or standard output could not be written. Output files are
written completely or not at all; a device or FIFO is written directly.
)";
}

}  // namespace veltrane::cli
