/*
 * One table of flag rows drives the reading of the command line, the help text and the Markdown
 * flag reference, so a row added there reaches all three. An argument is looked up in the table,
 * its value is converted as the row's kind asks, and the result is stored through the row's member
 * pointer. Rules that span several flags are checked once the whole line has been read, since
 * flags may come in any order. Problems are returned as Failure values, and the first one found
 * ends the reading.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>

#include "number_text.hpp"

#ifndef VELTRANE_CLI_VERSION
#error "VELTRANE_CLI_VERSION names the project's version (set by cli/CMakeLists.txt)"
#endif

namespace veltrane::cli {
namespace {

using L = CommandLine;

// The kind fixes the type of the value read and the target the field it goes to. The two must fit,
// because store() drops a value whose type the field does not take, without an error. The default
// column is text for display: parsing does not read it, and a flag not given leaves the field as
// CommandLine sets it up. Row order is the order shown in the help, within a group, and in the
// Markdown table.
constexpr std::array<FlagRow, 32> flags{{
    {"--vmax", "--velocity", "LIST", ValueKind::limit_list, &L::velocity, "",
     "velocity limits: one value for every joint or one per joint, comma-separated (e.g. 2 or "
     "2,2,3)",
     FlagGroup::limits},
    {"--amax", "--acceleration", "LIST", ValueKind::limit_list, &L::acceleration, "",
     "acceleration limits, given like --vmax", FlagGroup::limits},
    {"--jmax", "--jerk", "LIST", ValueKind::limit_list, &L::jerk, "",
     "jerk limits, given like --vmax", FlagGroup::limits},
    {"--qmin", "", "LIST", ValueKind::number_list, &L::position_lower, "",
     "lowest position of each joint, given like --vmax (with --qmax): a timing whose motion "
     "passes below it is not within the limits",
     FlagGroup::limits},
    {"--qmax", "", "LIST", ValueKind::number_list, &L::position_upper, "",
     "highest position of each joint, given like --qmin", FlagGroup::limits},
    {"--limits", "", "FILE", ValueKind::file_name, &L::limits_path, "",
     "limits from the robot's description, matched to the path file's header by joint name: a "
     "MoveIt joint_limits.yaml (velocity, acceleration, jerk, position) or a URDF (velocity and "
     "position; --amax and --jmax still needed); --vmax, --amax, --jmax, --qmin and --qmax "
     "override it",
     FlagGroup::limits},
    {"--columns", "", "LIST", ValueKind::text, &L::columns, "",
     "the path file's columns taken as joints, header names included, 1-based and in the order "
     "given, ranges allowed (e.g. 1-6,9); the others are ignored",
     FlagGroup::limits},
    {"--time-column", "", "N", ValueKind::positive_number, &L::time_column, "",
     "column N of the path file (counted in the file, never a joint) holds the rows' times, "
     "strictly increasing: the initial knots of the retime",
     FlagGroup::limits},
    {"--threshold", "", "X", ValueKind::positive_number, &L::threshold, "0.001",
     "stop once the sum of |scale - 1| over the segments is below X", FlagGroup::planner},
    {"--max-iterations", "", "N", ValueKind::iteration_count, &L::max_iterations, "1000",
     "at most N duration updates: the planner runs at most N + 1 iterations; each is a pass over "
     "the whole path, so a large N with a tiny --threshold can run for hours (on a terminal, "
     "standard error shows the step and the time taken)",
     FlagGroup::planner},
    {"--enforce", "", "", ValueKind::none, &L::enforce, "off",
     "fail (exit 3) when the kept timing's largest scale exceeds 1 + the tolerance",
     FlagGroup::planner},
    {"--tolerance", "", "X", ValueKind::non_negative_number, &L::tolerance, "0.001",
     "the tolerance of --enforce", FlagGroup::planner},
    {"--feasible", "", "", ValueKind::none, &L::feasible, "off",
     "also stretch the timing uniformly until every limit holds", FlagGroup::output},
    {"--retime", "", "", ValueKind::none, &L::retime, "on",
     "retime the path (the default): the shortest timing found that keeps every limit, started "
     "from the planner's timing (never slower than its uniform stretch); paths of 2 or 3 "
     "waypoints, which the planner refuses, are retimed from no initial timing; the report, the "
     "JSON, --sample and --plot lead with it",
     FlagGroup::output},
    {"--plan-only", "", "", ValueKind::none, &L::plan_only, "off",
     "the planner's timing alone, not retimed: it may exceed the limits (the report says so); "
     "not with --retime, --rest-to-rest, --simplify or --time-column",
     FlagGroup::output},
    {"--rest-to-rest", "", "", ValueKind::none, &L::rest_to_rest, "off",
     "two extra waypoints inside the first and the last segment of the retimed timing, so that "
     "the motion also starts and ends at zero acceleration",
     FlagGroup::output},
    {"--start-velocity", "", "LIST", ValueKind::number_list, &L::start_velocity, "0",
     "the velocity of each joint at the first waypoint, given like --vmax, each within its "
     "limit: the retimed motion starts moving so",
     FlagGroup::output},
    {"--start-acceleration", "", "LIST", ValueKind::number_list, &L::start_acceleration, "free",
     "the acceleration of each joint at the first waypoint, given like --vmax: an extra waypoint "
     "inside the first segment; not with --rest-to-rest",
     FlagGroup::output},
    {"--end-velocity", "", "LIST", ValueKind::number_list, &L::end_velocity, "0",
     "the velocity of each joint at the last waypoint, given like --start-velocity",
     FlagGroup::output},
    {"--end-acceleration", "", "LIST", ValueKind::number_list, &L::end_acceleration, "free",
     "the acceleration of each joint at the last waypoint, given like --start-acceleration",
     FlagGroup::output},
    {"--simplify", "", "TOL", ValueKind::positive_number, &L::simplify_tolerance, "",
     "time only the rows the simplified retime keeps, every row of the file within TOL (position "
     "units, every joint) of the retimed motion; repeated rows are allowed. The kept rows but the "
     "first and the last may move within TOL of their rows (the band), so that the rounding and "
     "noise of a recording do not become jerk",
     FlagGroup::output},
    {"--exact-rows", "", "", ValueKind::none, &L::exact_rows, "off",
     "with --simplify: pass every kept row exactly instead of within the band", FlagGroup::output},
    {"--period", "", "DT", ValueKind::positive_number, &L::period, "",
     "round the retimed (and with --feasible the stretched) duration up to whole periods DT",
     FlagGroup::output},
    {"--json", "", "", ValueKind::none, &L::json, "off",
     "print one JSON object instead of the report", FlagGroup::output},
    {"--segments", "", "", ValueKind::none, &L::segments, "off",
     "add the planner's per-segment table (duration, scale, the joint and quantity that set it) "
     "to the report, one line per segment",
     FlagGroup::output},
    {"--sample", "", "RATE", ValueKind::positive_number, &L::sample_rate, "",
     "sample at RATE samples per second the leading timing (the retimed one; with --plan-only "
     "the stretched one with --feasible, else the planned one); needs --out or --ros-trajectory",
     FlagGroup::output},
    {"--out", "", "FILE.csv", ValueKind::file_name, &L::sample_path, "",
     "where --sample writes time, then position, velocity, acceleration and jerk of every "
     "joint, one row per sample; --out - writes them to standard output and the report to "
     "standard error",
     FlagGroup::output},
    {"--plot", "", "FILE.svg", ValueKind::file_name, &L::plot_path, "",
     "draw position, velocity, acceleration and jerk of every joint against the limits (SVG), the "
     "leading timing (the one --sample samples) on top",
     FlagGroup::output},
    {"--ros-trajectory", "", "FILE.yaml", ValueKind::file_name, &L::ros_path, "",
     "write the timing (the one --sample samples) as a ROS 2 trajectory_msgs/JointTrajectory in "
     "YAML: a point at every waypoint, or at RATE with --sample; joint names from the path "
     "file's header, else joint_1, joint_2, ...",
     FlagGroup::output},
    {"--unit", "", "NAME", ValueKind::text, &L::unit, default_unit,
     "the joints' position unit on the plot's axes; time is in seconds", FlagGroup::output},
    {"--help", "-h", "", ValueKind::none, &L::help, "", "show this text and exit",
     FlagGroup::program},
    {"--version", "", "", ValueKind::none, &L::version, "", "show the program's version and exit",
     FlagGroup::program},
}};

// Puts the flag in front, as in "--period: needs a value", so that the user sees which option to
// change.
Failure flag_failure(std::string_view flag, std::string_view what) {
    return Failure{std::string(flag) + ": " + std::string(what)};
}

// The finiteness test is not covered by the comparison: NaN <= 0.0 is false, so NaN would pass
// without it, as would infinity. Blanks around the number are ignored, but the message quotes the
// text as it was given.
Outcome<double> positive_number(std::string_view flag, std::string_view text) {
    const auto value = read_double(trim_blanks(text));
    if (!value || !std::isfinite(*value) || *value <= 0.0) {
        return flag_failure(flag, "'" + std::string(text) + "' is not a finite positive number");
    }
    return *value;
}

// Differs from positive_number in accepting 0, so that --tolerance 0 can ask for no slack at all.
Outcome<double> non_negative_number(std::string_view flag, std::string_view text) {
    const auto value = read_double(trim_blanks(text));
    if (!value || !std::isfinite(*value) || *value < 0.0) {
        return flag_failure(flag, "'" + std::string(text) + "' is not a finite number >= 0");
    }
    return *value;
}

// Comma-separated finite numbers, each above 0 when `positive`.
Outcome<std::vector<double>> number_list(std::string_view flag, std::string_view text,
                                         bool positive) {
    // A successful result holds at least one number, since empty text is one empty item and fails
    // as "value 1 is empty". check_combinations relies on this: an empty list there means that the
    // flag was not given.
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        const auto comma = text.find(',', start);
        // The last item has no comma after it and runs to the end of the text. After a trailing
        // comma, as in "2,3,", start equals the text's length, which substr allows, and the empty
        // item is reported as value 3.
        const auto item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto number = read_double(trim_blanks(item));
        if (!number || !std::isfinite(*number) || (positive && *number <= 0.0)) {
            // Counted from 1 for the user: with "2,x,3" one value is already stored when x fails,
            // so the message says "value 2 'x'".
            const std::string position = "value " + std::to_string(values.size() + 1);
            if (trim_blanks(item).empty()) {
                return flag_failure(flag, position + " is empty");
            }
            return flag_failure(flag, position + " '" + std::string(trim_blanks(item)) +
                                          (positive ? "' is not a finite positive number"
                                                    : "' is not a finite number"));
        }
        values.push_back(*number);
        if (comma == std::string_view::npos) {
            return values;
        }
        start = comma + 1;
    }
}

Outcome<std::int32_t> iteration_count(std::string_view flag, std::string_view text) {
    const auto count = read_integer(trim_blanks(text));
    // The upper bound is tested before the cast to std::int32_t, so the cast cannot change the
    // number. 0 is allowed and asks for no duration updates.
    if (!count || *count < 0 || *count > std::numeric_limits<std::int32_t>::max()) {
        return flag_failure(
            flag, "'" + std::string(text) + "' is not a whole number from 0 to 2147483647");
    }
    return static_cast<std::int32_t>(*count);
}

// Stores a value read for `row` in the field it names.
template <typename Value>
std::optional<Failure> store(CommandLine& line, const FlagRow& row, Outcome<Value> value) {
    // A failed read leaves the field untouched and passes its message on as it is.
    if (!value.ok()) {
        return Failure{value.error()};
    }
    // The visitor is compiled for every member type the target can hold, combined with each Value.
    // The if constexpr branches keep assignments that do not fit from being compiled; such a pair
    // stores nothing and still reports success.
    return std::visit(
        [&](auto member) -> std::optional<Failure> {
            auto& field = line.*member;
            using Field = std::remove_reference_t<decltype(field)>;
            // A LimitList also carries the name of its flag, which later messages print, so the
            // numbers are replaced and the rest is kept.
            if constexpr (std::is_same_v<Field, LimitList>) {
                if constexpr (std::is_same_v<Value, std::vector<double>>) {
                    field.values = std::move(value).value();
                }
            } else if constexpr (std::is_same_v<Field, Value> ||
                                 std::is_same_v<Field, std::optional<Value>>) {
                // Serves plain and optional fields alike. An optional field becomes engaged here,
                // which is how check_combinations can tell that --simplify or --sample was given.
                field = std::move(value).value();
            }
            return std::nullopt;
        },
        row.target);
}

// Reads `value` as the row's kind asks and sets the row's field.
std::optional<Failure> apply(CommandLine& line, const FlagRow& row, std::string_view value) {
    switch (row.kind) {
        case ValueKind::none:
            // A switch has no value to read; being present sets its field to true, and no spelling
            // sets it back to false.
            return store(line, row, Outcome<bool>(true));
        case ValueKind::limit_list:
            return store(line, row, number_list(row.name, value, true));
        case ValueKind::number_list:
            return store(line, row, number_list(row.name, value, false));
        case ValueKind::positive_number:
            return store(line, row, positive_number(row.name, value));
        case ValueKind::non_negative_number:
            return store(line, row, non_negative_number(row.name, value));
        case ValueKind::iteration_count:
            return store(line, row, iteration_count(row.name, value));
        case ValueKind::file_name:
        case ValueKind::text:
            // Refused here because an empty string in a path field counts as "not given" in
            // check_combinations: "--out=" would otherwise be ignored in silence.
            if (value.empty()) {
                return flag_failure(row.name, row.kind == ValueKind::file_name
                                                  ? "the file name is empty"
                                                  : "the value is empty");
            }
            return store(line, row, Outcome<std::string>(std::string(value)));
    }
    // Reached when the kind matches none of the cases, as each of them returns.
    return std::nullopt;
}

// Compares without regard to case, so "plot.SVG" passes. A name that is nothing but ".svg" does
// not.
bool ends_with_svg(std::string_view name) {
    constexpr std::string_view extension = ".svg";
    // Besides refusing a bare ".svg", this keeps the unsigned subtraction below from wrapping
    // round for names shorter than the extension.
    if (name.size() <= extension.size()) {
        return false;
    }
    const auto tail = name.substr(name.size() - extension.size());
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = tail[i];
        // Folds only A to Z, by arithmetic, so the result does not depend on the locale: 'S' - 'A'
        // + 'a' is 's'.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) {
            return false;
        }
    }
    return true;
}

// Flags that only mean something together with another one.
std::optional<Failure> check_combinations(const CommandLine& line, const std::vector<bool>& seen) {
    // Tells whether the flag was typed, which a field with a default cannot show. seen is indexed
    // like the table. A name that is in no row gives false, so a misspelling in a check below
    // would quietly switch that check off.
    const auto given = [&](std::string_view name) {
        const std::span<const FlagRow> rows = flags;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].name == name) {
                return static_cast<bool>(seen[i]);
            }
        }
        return false;
    };
    // The first rule broken is the one reported, so the order of these checks decides what a user
    // with several mistakes reads first.
    if (line.path.empty()) {
        return Failure{
            "no path file given (veltrane-plan PATH.csv --vmax LIST --amax LIST "
            "--jmax LIST ...; see --help)"};
    }
    // A --limits file lifts this demand for all three lists at once. Whether the file really holds
    // each of them is not known at this point.
    for (const auto* list : {&line.velocity, &line.acceleration, &line.jerk}) {
        if (list->values.empty() && line.limits_path.empty()) {
            return flag_failure(list->flag,
                                "missing: give one limit for every joint or one per "
                                "joint, comma-separated");
        }
    }
    // True when exactly one of the two bounds was given, also next to --limits. The message is
    // filed under the flag that is present and names the absent one: with --qmax alone it reads
    // "--qmax: needs --qmin as well".
    if (line.position_lower.values.empty() != line.position_upper.values.empty()) {
        return flag_failure(
            line.position_lower.values.empty() ? "--qmax" : "--qmin",
            line.position_lower.values.empty() ? "needs --qmin as well" : "needs --qmax as well");
    }
    if (given("--tolerance") && !line.enforce) {
        return flag_failure("--tolerance", "only applies together with --enforce");
    }
    // --plan-only keeps the planner's timing alone: nothing that shapes a retimed one goes with
    // it.
    if (line.plan_only) {
        // Asks what was typed instead of reading the fields, since --retime is the default and its
        // field would not show a clash. When several of these were given, the first in this list
        // is named.
        for (const std::string_view flag :
             {"--retime", "--rest-to-rest", "--simplify", "--start-velocity",
              "--start-acceleration", "--end-velocity", "--end-acceleration", "--time-column"}) {
            if (given(flag)) {
                return flag_failure(flag, "does not go with --plan-only, which skips the retime");
            }
        }
        // --period rounds the retimed and the stretched duration. --plan-only takes the first
        // away, so without --feasible there is nothing left to round.
        if (given("--period") && !line.feasible) {
            return flag_failure("--period",
                                "with --plan-only only applies together with --feasible");
        }
    }
    if (line.exact_rows && !line.simplify_tolerance) {
        return flag_failure("--exact-rows", "only applies together with --simplify");
    }
    if (line.segments && line.json) {
        return flag_failure("--segments",
                            "the JSON always holds every segment; the flag is for the "
                            "report");
    }
    // Either destination will do. The reverse does not hold for both: --ros-trajectory works
    // without a rate, with a point at every waypoint, while --out needs one, as the next check
    // demands.
    if (line.sample_rate && line.sample_path.empty() && line.ros_path.empty()) {
        return flag_failure("--sample",
                            "needs --out FILE.csv or --ros-trajectory FILE.yaml to write the "
                            "samples to");
    }
    if (!line.sample_path.empty() && !line.sample_rate) {
        return flag_failure("--out", "needs --sample RATE");
    }
    // The name "-" has no extension to look at and is let through.
    if (!line.plot_path.empty() && line.plot_path != "-" && !ends_with_svg(line.plot_path)) {
        return flag_failure(
            "--plot", "'" + line.plot_path + "' does not end in .svg: the plot is written as SVG");
    }
    return std::nullopt;
}

// `text` broken into lines of at most `width` characters at spaces, every line after the first
// indented by `indent` spaces.
std::string wrapped(std::string_view text, std::size_t first_width, std::size_t width,
                    std::size_t indent) {
    // Example with room 7: in "one two three" the last space at or before index 7 is at 7, so "one
    // two" fills the line exactly and "three" is left for the next.
    std::string out;
    // The first line may have a different width because the caller has already put the flag's
    // spelling in front of it.
    std::size_t room = first_width;
    while (text.size() > room) {
        auto cut = text.rfind(' ', room);
        // No usable space within the room means a word longer than the line. It is kept whole and
        // the cut moves to the next space; if there is none, the rest becomes the last line.
        if (cut == std::string_view::npos || cut == 0) {
            cut = text.find(' ');
            if (cut == std::string_view::npos) {
                break;
            }
        }
        out += std::string(text.substr(0, cut)) + "\n" + std::string(indent, ' ');
        // Drops the space at the cut along with the text before it, so each pass shortens the text
        // and the loop ends.
        text.remove_prefix(cut + 1);
        // Both are unsigned, so indent must not exceed width. The help uses 96 - 24 = 72
        // characters.
        room = width - indent;
    }
    return out + std::string(text);
}

// The value's name is repeated after the alias, as in "--vmax LIST, --velocity LIST". Switches
// have none and read "--help, -h".
std::string spelled(const FlagRow& row) {
    const std::string value = row.value_name.empty() ? "" : " " + std::string(row.value_name);
    std::string out = std::string(row.name) + value;
    if (!row.alias.empty()) {
        out += ", " + std::string(row.alias) + value;
    }
    return out;
}

std::string help_with_default(const FlagRow& row) {
    std::string out(row.help);
    // The "on" and "off" of switches are left out of the help; the Markdown table does show them.
    if (!row.default_text.empty() && row.kind != ValueKind::none) {
        out += " (default " + std::string(row.default_text) + ")";
    }
    return out;
}

// Words for the value column of the Markdown table. They restate the ranges that the reading
// functions enforce, so a changed range has to be changed here too.
const char* kind_words(ValueKind kind) {
    switch (kind) {
        case ValueKind::none:
            return "none (a switch)";
        case ValueKind::limit_list:
            return "numbers > 0, comma-separated";
        case ValueKind::number_list:
            return "numbers, comma-separated";
        case ValueKind::positive_number:
            return "number > 0";
        case ValueKind::non_negative_number:
            return "number >= 0";
        case ValueKind::iteration_count:
            return "whole number 0 to 2147483647";
        case ValueKind::file_name:
            return "file name";
        case ValueKind::text:
            return "text";
    }
    return "";
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run.
std::span<const FlagRow> flag_table() {
    return flags;
}

Outcome<CommandLine> read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    const std::span<const FlagRow> rows = flags;
    // One entry per row, at the same index as in the table.
    std::vector<bool> seen(rows.size(), false);
    bool only_paths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // A lone "-" is shorter than 2 characters and so counts as the path, which stands for
        // standard input. An empty argument also lands here, but leaves the path empty and ends as
        // "no path file given".
        if (only_paths || argument.size() < 2 || argument.front() != '-') {
            if (!line.path.empty()) {
                return Failure{"unexpected argument '" + std::string(argument) +
                               "': only one path file is planned at a time"};
            }
            line.path = std::string(argument);
            continue;
        }
        // Only the first "--" gets here; a second one is taken as the path by the test above.
        if (argument == "--") {
            only_paths = true;
            continue;
        }
        // --flag=value and --flag value both work.
        const auto equals = argument.find('=');
        // Splits at the first '=', so "--unit=a=b" gives the value "a=b". Without an '=' the
        // position is npos and the name is the whole argument.
        const std::string_view name = argument.substr(0, equals);
        std::size_t index = 0;
        // The bound is tested before the row is read. Rows without an alias hold an empty one,
        // which cannot match because the name starts with '-'.
        while (index < rows.size() && rows[index].name != name && rows[index].alias != name) {
            ++index;
        }
        if (index == rows.size()) {
            return Failure{"unknown option '" + std::string(name) + "' (see --help)"};
        }
        const FlagRow& row = rows[index];
        // --help and --version answer at once, whatever else the line holds.
        if (row.name == "--help" || row.name == "--version") {
            // Returning here skips check_combinations, so neither flag needs a path or limits.
            // Arguments before it have already been read, so a mistake among them is reported
            // first.
            line.help = row.name == "--help";
            line.version = row.name == "--version";
            return line;
        }
        // A flag and its alias share a row, so "--vmax 2 --velocity 3" is refused as well.
        if (seen[index]) {
            return flag_failure(row.name, "given more than once");
        }
        seen[index] = true;
        const bool takes_value = row.kind != ValueKind::none;
        std::string_view value;
        if (equals != std::string_view::npos) {
            if (!takes_value) {
                return flag_failure(row.name, "takes no value");
            }
            // "--flag=" yields an empty value and not a missing one; apply() then reports it in
            // the words of the row's kind.
            value = argument.substr(equals + 1);
        } else if (takes_value) {
            if (i + 1 == arguments.size()) {
                return flag_failure(row.name, "needs a value");
            }
            // Takes the next argument whatever it looks like, which lets "--qmin -1,-2" work. It
            // also means that "--vmax --amax 3" reads "--amax" as the value and fails on it as a
            // number.
            value = arguments[++i];
        }
        if (auto failure = apply(line, row, value)) {
            return *failure;
        }
    }
    // Has to wait for the end of the loop: --tolerance may stand before the --enforce it depends
    // on.
    if (auto failure = check_combinations(line, seen)) {
        return *failure;
    }
    return line;
}

// For 6 joints, "2" becomes six times 2, six values are returned as they are, and three values
// fail. An empty list, from a flag not given, fails too when the path has joints, with "0 values".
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
    constexpr std::size_t line_width = 96;
    // The paragraph on PATH.csv below is indented by hand to this column, so both have to change
    // together.
    constexpr std::size_t flag_column = 24;
    std::string out =
        "Usage: veltrane-plan PATH.csv --vmax LIST --amax LIST --jmax LIST [options]\n\n"
        "Times a multi-joint path with the ICSP planner, retimes it to keep every limit and shows "
        "both timings.\n\n"
        "PATH.csv                one waypoint per line (at least 2 waypoints, 4 with "
        "--plan-only),\n"
        "                        one column per joint, comma-separated; an optional header line\n"
        "                        names the joints; '#' starts a comment; '--' before it when the\n"
        "                        name starts with '-'; - reads standard input. At most 256 MiB,\n"
        "                        65536 bytes per line, 1024 joints and 16777216 numbers\n";
    // Heading number i stands over the rows whose group has the numeric value i. The order must
    // therefore follow the enumerators of FlagGroup, and a row with a value of 4 or more would not
    // be printed.
    constexpr std::array<const char*, 4> headings{
        "Limits (required):", "Planner options:", "Checking and output:", "The program:"};
    for (std::size_t group = 0; group < headings.size(); ++group) {
        out += "\n" + std::string(headings[group]) + "\n";
        for (const FlagRow& row : flags) {
            if (static_cast<std::size_t>(row.group) != group) {
                continue;
            }
            std::string name = spelled(row);
            // Pads to column 24, or by two spaces when the spelling is too long for that.
            // "--period DT" is 11 characters and grows to 24, leaving 72 for the first help line;
            // "--start-acceleration LIST" is 25, grows to 27 and leaves 69.
            name.resize(std::max(name.size() + 2, flag_column), ' ');
            out +=
                name +
                wrapped(help_with_default(row), line_width - name.size(), line_width, flag_column) +
                "\n";
        }
    }
    // Printed exactly as typed, line breaks included; the break right after the opening
    // parenthesis makes the blank line before the paragraph.
    out += R"(
The defaults are those of the Python and C# bindings too: see "Defaults" in the README.

Exit status: 0 when a timing was produced (also when it exceeds the limits; the report and
the JSON say so), the planner's status 1 to 4 when it failed, the trajectory library's
status 1 or 2 when the timing could not be checked, 64 for a usage or file error (also an
output refused: a folder, the path file, a file with more than one hard link), 70 when memory
ran out, 74 when an output or standard output could not be written (a full disk, a folder that
may not be written). The output files of a run appear together, complete, once the run has
succeeded, or not at all; a device or FIFO is written directly.
)";
    return out;
}

std::string flag_reference_markdown() {
    std::string out = "| flag | value | default | what it does |\n|---|---|---|---|\n";
    for (const FlagRow& row : flags) {
        std::string spelling = "`" + std::string(row.name);
        if (!row.value_name.empty()) {
            spelling += " " + std::string(row.value_name);
        }
        spelling += "`";
        if (!row.alias.empty()) {
            spelling += ", `" + std::string(row.alias) + "`";
        }
        std::string help;
        for (const char c : row.help) {
            // A bare '|' would end the table cell. The help of --threshold contains "|scale - 1|",
            // which comes out as "\|scale - 1\|".
            help += c == '|' ? std::string("\\|") : std::string(1, c);
        }
        // Goes by the kind, which --vmax, --amax and --jmax alone have. Other rows show their
        // default text, which may be empty.
        const std::string default_text =
            row.kind == ValueKind::limit_list ? "required" : std::string(row.default_text);
        // The order has to match the header row. The views refer to strings of this iteration,
        // which outlive the inner loop.
        for (const std::string_view cell :
             {std::string_view(spelling), std::string_view(kind_words(row.kind)),
              std::string_view(default_text), std::string_view(help)}) {
            out += "| ";
            out += cell;
            out += " ";
        }
        out += "|\n";
    }
    // "--" has no row in the table, because read_command_line handles it before the lookup, so its
    // line is added by hand.
    return out +
           "| `--` |  |  | ends the flags: what follows is the path file, even if it starts "
           "with `-` |\n";
}

std::string version_text() {
    // The macro is joined to its neighbours as adjacent string literals, so it must be defined
    // with its quotes or this does not compile.
    return "veltrane-plan " VELTRANE_CLI_VERSION "\n";
}

}  // namespace veltrane::cli
