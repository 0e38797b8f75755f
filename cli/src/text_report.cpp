/*
 * Builds the whole plain-text report of one plan as a single string. text_report fixes the order:
 * path line, simplification line, summary, retimed section, then the planner's own record. The
 * helpers share no state; they read the same PlanReport and either return a piece or append to the
 * caller's string. Each timing carries its own LimitReport, and the same table and verdict code
 * runs on each of them. Ratios are fractions of a limit, with 1.0 exactly at it, and become
 * percentages just before printing. Optional parts must be tested before the helpers that
 * dereference them are called.
 */
#include "text_report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

// printf into a std::string; every use here formats a few numbers into a short line.
template <typename... Values>
std::string format(const char* pattern, Values... values) {
    // The arguments reach a C variadic call, so their types must match the pattern: strings go in
    // as c_str(), and a width for `*` must be an int.
    std::vector<char> buffer(256);
    const int length = std::snprintf(buffer.data(), buffer.size(), pattern, values...);
    // snprintf returns the length the whole text needs, without the terminator. A length of 256
    // therefore already means that the last character was cut off, hence >= and not >.
    if (length >= static_cast<int>(buffer.size())) {
        // One more byte for the terminating null, which snprintf counts in the buffer size but not
        // in its result.
        buffer.resize(static_cast<std::size_t>(length) + 1);
        std::snprintf(buffer.data(), buffer.size(), pattern, values...);
    }
    // A negative length reports a formatting error; it becomes an empty string here instead of a
    // huge size after the cast.
    return {buffer.data(), static_cast<std::size_t>(std::max(length, 0))};
}

// Gives a phrase for any code, unknown ones included, so the result can go straight to a %s.
const char* status_words(std::int32_t status) {
    switch (status) {
        case 0:
            return "timing produced";
        case 1:
            return "invalid input";
        case 2:
            return "numerical failure";
        case 3:
            return "not converged: the final scale test rejected the timing";
        case 4:
            return "the kept iteration's number does not fit 32 bits";
        default:
            return "unknown status";
    }
}

// The number, with the header's name behind it unless that name is just "j" and the number. Joint
// 2 gives "2" when it is called "j2" and "2 (elbow)" when it is called "elbow".
std::string joint_label(const PlanReport& report, std::int32_t joint) {
    // A negative joint turns into a very large index here, fails the bounds test below and is
    // printed as its bare number.
    const auto index = static_cast<std::size_t>(joint);
    std::string number = std::to_string(joint);
    if (index < report.joint_names.size() && report.joint_names[index] != "j" + number) {
        return number + " (" + report.joint_names[index] + ")";
    }
    return number;
}

// A ratio as a percentage of the limit with four decimals, never on the wrong side of 100: a peak
// just under its limit reads 99.9999, one just over it 100.0001 (and is marked), one exactly at
// it 100.0000. The JSON keeps every bit.
std::string percent_of_limit(double ratio) {
    // Four decimals can round across the limit: a ratio of 0.9999999 is 99.99999 %, which prints
    // as "100.0000". The test below compares the ratio itself with 1.0 and puts "99.9999" in its
    // place.
    std::string text = format("%.4f", ratio * 100.0);
    if (text == "100.0000" && ratio != 1.0) {
        return ratio < 1.0 ? "99.9999" : "100.0001";
    }
    return text;
}

// A ratio above 1 is marked, so that the exceeded limits stand out in the table.
std::string ratio_cell(const std::string& percent, int width, double ratio) {
    // The mark and its absence both take two characters, so the columns stay aligned. The raw
    // ratio decides, not the rounded text.
    return format("%*s%s", width, percent.c_str(), ratio > 1.0 ? " !" : "  ");
}

// A total for reading: six significant digits (the JSON has every bit).
std::string rounded(double value) {
    return rounded_text(value);
}

// How the iteration ended. A converging iteration is always the kept one and the last one run;
// otherwise the planner ran to its cap of max_iterations + 1.
std::string iteration_line(const PlanReport& report, const PlannedTiming& planned) {
    // The test is strict: a metric equal to the threshold, or a NaN, counts as not converged.
    const bool converged = planned.convergence_metric < report.threshold;
    // The cast comes before the + 1, so a cap at the top of the 32-bit range does not overflow.
    // With a cap of 20 and no convergence the line says "of 21 run".
    const std::int64_t run =
        converged ? planned.iterations : static_cast<std::int64_t>(report.max_iterations) + 1;
    std::string out = "iterations: kept iteration " + std::to_string(planned.iterations) + " of " +
                      std::to_string(run) + " run";
    if (converged) {
        return out + " (converged: metric below the threshold " + shortest_text(report.threshold) +
               ")\n";
    }
    return out + " (not converged: stopped at the cap, --max-iterations " +
           std::to_string(report.max_iterations) + "; the kept one has the smallest metric)\n";
}

// Works in two passes: the first measures labels and percentages, the second prints them, because
// the column widths must be known before the header is written.
void append_ratio_table(std::string& out, const PlanReport& report, const LimitReport& limits) {
    // Five is the length of the heading "joint"; longer labels widen the column.
    std::size_t width = 5;
    for (std::size_t j = 0; j < limits.joints.size(); ++j) {
        width = std::max(width, joint_label(report, static_cast<std::int32_t>(j)).size());
    }
    // Every column one wider than the widest percentage in the table (twelve at least): a peak a
    // few ulps below its limit takes every decimal it needs, apart from its neighbours.
    std::vector<std::array<std::string, 3>> percents;
    // Twelve is the length of "acceleration", the longest heading, so the headings fit even when
    // the numbers are short.
    std::size_t cell = 12;
    for (const auto& ratios : limits.joints) {
        percents.push_back({percent_of_limit(ratios.velocity),
                            percent_of_limit(ratios.acceleration), percent_of_limit(ratios.jerk)});
        for (const auto& text : percents.back()) {
            // The extra one keeps a blank before the widest number. "1234567.0000" has 12
            // characters and makes the cells 13 wide.
            cell = std::max(cell, text.size() + 1);
        }
    }
    // printf reads the width for `*` as an int, so a size_t must not be passed there.
    const auto cell_width = static_cast<int>(cell);
    // The two blanks before each heading balance the two characters of mark after each number, so
    // a heading ends above the end of the mark column.
    out += format("  %-*s  %*s  %*s  %*s\n", static_cast<int>(width), "joint", cell_width,
                  "velocity", cell_width, "acceleration", cell_width, "jerk");
    for (std::size_t j = 0; j < limits.joints.size(); ++j) {
        const auto& ratios = limits.joints[j];
        out += format("  %-*s", static_cast<int>(width),
                      joint_label(report, static_cast<std::int32_t>(j)).c_str()) +
               ratio_cell(percents[j][0], cell_width, ratios.velocity) +
               ratio_cell(percents[j][1], cell_width, ratios.acceleration) +
               ratio_cell(percents[j][2], cell_width, ratios.jerk) + "\n";
    }
}

// How many joints break at least one limit.
std::size_t joints_over(const LimitReport& limits) {
    // A joint that breaks two or three limits is counted once. The comparison is the one that sets
    // the mark in the table, so the count equals the number of rows with a mark.
    return static_cast<std::size_t>(
        std::count_if(limits.joints.begin(), limits.joints.end(), [](const JointRatios& r) {
            return r.velocity > 1.0 || r.acceleration > 1.0 || r.jerk > 1.0;
        }));
}

// Each joint's position range, and where the motion leaves --qmin/--qmax.
std::string position_lines(const PlanReport& report, const LimitReport& limits,
                           std::string_view timing) {
    std::size_t width = 5;
    for (std::size_t j = 0; j < limits.positions.size(); ++j) {
        width = std::max(width, joint_label(report, static_cast<std::int32_t>(j)).size());
    }
    std::string out =
        "position range, every joint (between waypoints the spline can pass "
        "beyond them):\n";
    // Twelve characters hold six significant digits with a sign and a two-digit exponent:
    // "-1.23457e-07" is exactly twelve.
    out += format("  %-*s  %12s  %12s\n", static_cast<int>(width), "joint", "lowest", "highest");
    for (std::size_t j = 0; j < limits.positions.size(); ++j) {
        const PositionRange& range = limits.positions[j];
        out += format("  %-*s  %12.6g  %12.6g\n", static_cast<int>(width),
                      joint_label(report, static_cast<std::int32_t>(j)).c_str(), range.lowest,
                      range.highest);
    }
    // One sentence per breach, so a joint can appear more than once; without breaches the range
    // table ends the text.
    for (const PositionBreach& breach : limits.position_breaches) {
        out += "The " + std::string(timing) + " LEAVES the position limits: joint " +
               joint_label(report, breach.joint) + " passes " +
               (breach.above ? "above --qmax" : "below --qmin") + " by " +
               format("%.6g", breach.overshoot) + " in segment " + std::to_string(breach.segment) +
               ".\n";
    }
    return out;
}

// Chooses between three openings: velocity, acceleration and jerk kept but a position limit
// broken, everything kept, or a peak over its limit. The position ranges follow in each case, so
// breaches are listed even when a peak is the headline.
std::string verdict(const PlanReport& report, const LimitReport& limits, std::string_view timing) {
    const WorstPeak& worst = limits.worst;
    // With position breaches the worst peak alone answers for velocity, acceleration and jerk, so
    // that the text can tell the two kinds of limit apart. Without them the report's own
    // within_limits flag decides.
    const bool peaks_within =
        limits.position_breaches.empty() ? limits.within_limits : worst.ratio <= 1.0;
    if (peaks_within && !limits.position_breaches.empty()) {
        return "The " + std::string(timing) +
               " keeps the velocity, acceleration and jerk "
               "limits but not the position limits.\n" +
               position_lines(report, limits, timing);
    }
    if (peaks_within) {
        return "The " + std::string(timing) + " keeps every limit; the closest peak is the " +
               quantity_name(worst.quantity) + " of joint " + joint_label(report, worst.joint) +
               " in segment " + std::to_string(worst.segment) + ", at " +
               percent_of_limit(worst.ratio) + " % of its limit.\n" +
               position_lines(report, limits, timing);
    }
    // The excess is the ratio less one, in percent: a worst ratio of 1.25 reads "125.0000 %" and
    // "(25 % over)". The joint count covers the whole table, while the joint named is the worst
    // one.
    return "The " + std::string(timing) + " EXCEEDS the limits: joint " +
           joint_label(report, worst.joint) + " reaches " + percent_of_limit(worst.ratio) +
           " % of its " + quantity_name(worst.quantity) + " limit (" +
           format("%.4g", (worst.ratio - 1.0) * 100.0) + " % over) in segment " +
           std::to_string(worst.segment) + "; " + std::to_string(joints_over(limits)) + " of " +
           std::to_string(limits.joints.size()) + " joints exceed a limit.\n" +
           position_lines(report, limits, timing);
}

// With --simplify: how many rows were kept and how far the retimed motion strays from the file's.
std::string simplified_line(const PlanReport& report) {
    // Dereferences simplify_tolerance, so the caller must have checked that it is set. The largest
    // deviation is stated for the retimed motion; when there is none, the last clause says that
    // the planner's timing is not bound by the tolerance.
    return "simplified: kept " + std::to_string(report.kept_rows.size()) + " of " +
           std::to_string(report.file_waypoint_count) + " waypoints; every row lies within " +
           shortest_text(*report.simplify_tolerance) +
           " of the retimed motion (largest deviation " + format("%.3g", report.max_deviation) +
           ")" + (report.retimed ? "" : "; the planned timing of the kept rows is not held to it") +
           "\n";
}

// The retimed timing: its total against the stretched one and the lower bound, and its peaks.
void append_retimed(std::string& out, const PlanReport& report) {
    // Needs report.retimed to be set; text_report tests it before the call.
    const RetimedTiming& retimed = *report.retimed;
    out += "Retimed timing, the one to drive (";
    out += retimed.rest_to_rest ? "rest to rest: two extra waypoints" : "the default";
    // A period of zero or less means that the total was not rounded to whole periods, and the
    // clause is dropped.
    out += retimed.period > 0.0 ? ", whole periods of " + shortest_text(retimed.period) : "";
    out += "): retimed " + rounded(retimed.total_duration) + " s";
    if (retimed.stretched_total) {
        out += ", stretched " + rounded(*retimed.stretched_total) + " s";
    }
    out += ", no timing shorter than " + rounded(retimed.lower_bound) + " s.\n";
    // The order matters: a start from the planner's timing is reported first, even with
    // --simplify. The last branch, which blames too few waypoints, is reached when neither of the
    // other two reasons holds.
    if (retimed.from_planned) {
        out +=
            "It started from the planner's timing and is never slower than its uniform stretch.\n";
    } else if (report.simplify_tolerance) {
        out += "It times the kept rows without an initial timing.\n";
    } else {
        out +=
            "It was retimed without an initial timing: the planner needs at least 4 "
            "waypoints.\n";
    }
    out += "peak as % of the limit, retimed:\n";
    append_ratio_table(out, report, retimed.limits);
    out += "\n" + verdict(report, retimed.limits, "retimed timing");
}

// The planner's own record: its status, how its iteration ended, its segments and peaks.
void append_planned(std::string& out, const PlanReport& report) {
    // The retime must have been asked for and have succeeded, and the planner must have nothing to
    // show for a path below its minimum. With --simplify the ordinary status is printed instead.
    if (report.retime_asked && report.retimed && !report.planned && !report.simplify_tolerance &&
        report.waypoint_count < static_cast<std::size_t>(minimum_planned_waypoints)) {
        // Not a failure: the retime needs no planner for so short a path.
        out += "planner: skipped: " + std::to_string(report.waypoint_count) +
               " waypoints are too few for it (it needs 4); retimed directly\n";
        // Leaves before the status and message lines, which would read as an error although the
        // retimed timing is good.
        return;
    }
    out +=
        format("status: %d (%s)\n", static_cast<int>(report.status), status_words(report.status));
    if (!report.message.empty()) {
        out += "message: " + report.message + "\n";
        if (!report.message_in_english.empty()) {
            out += "  in English: " + report.message_in_english + "\n";
        }
    }
    // Without a planned timing the status and message are the whole record; everything below reads
    // `planned`.
    if (!report.planned) {
        return;
    }
    const auto& planned = *report.planned;
    // Still an optional: each use below tests it first, and the extra column must appear in the
    // heading and in the rows alike.
    const auto& stretched = report.stretched;
    out += iteration_line(report, planned);
    out += "convergence metric: " + rounded(planned.convergence_metric) + "\n";
    out += "total duration: " + rounded(planned.total_duration) + " s\n";
    if (stretched) {
        out += "stretched total duration: " + rounded(stretched->total_duration) +
               " s (every duration times " + rounded(stretched->stretch_factor) + ")\n";
    }

    if (report.segments) {
        // The widths 8, 12 and 10 are repeated in the row patterns below; change them together.
        out += format("\n%8s  %12s  %10s", "segment", "duration", "scale");
        out += stretched ? format("  %12s", "stretched") : "";
        out += "  worst joint and quantity\n";
        // One index runs through the durations, scales, demands and stretched durations, so each
        // of these lists must be at least as long as the planned durations.
        for (std::size_t i = 0; i < planned.segment_durations.size(); ++i) {
            out += format("%8zu  %12.6f  %10.6f", i, planned.segment_durations[i],
                          planned.segment_scales[i]);
            out += stretched ? format("  %12.6f", stretched->segment_durations[i]) : "";
            const auto& demand = planned.demands[i];
            out += "  " + joint_label(report, demand.joint) + " " + quantity_name(demand.quantity) +
                   "\n";
        }
    } else {
        out += "segments: " + std::to_string(planned.segment_durations.size()) +
               " (--segments lists each with its duration, scale and the joint that sets it)\n";
    }

    out += "\npeak as % of the limit, every joint (! marks a limit exceeded):\n";
    append_ratio_table(out, report, planned.limits);
    out += "\n" + verdict(report, planned.limits, "planned timing");
    // The advice is given when limits are broken and neither remedy was used: no stretched timing
    // is present and no retime was asked for.
    if (!planned.limits.within_limits && !stretched && !report.retime_asked) {
        out +=
            "Run again without --plan-only (a retimed timing that keeps them) or with "
            "--feasible (a uniformly stretched one).\n";
    }
    if (stretched) {
        out += "\nStretched timing (--feasible): every duration multiplied by " +
               shortest_text(stretched->stretch_factor);
        // The factor printed above already stands in the sentence; the rounding clause joins it
        // when a positive period was set.
        if (stretched->period > 0.0) {
            out += ", total rounded up to whole periods of " + shortest_text(stretched->period);
        }
        out += ".\npeak as % of the limit after the stretch:\n";
        append_ratio_table(out, report, stretched->limits);
        out += "\n" + verdict(report, stretched->limits, "stretched timing");
    }
}

// One timing's line of the summary: total, whether it keeps the limits, and each quantity's
// largest peak over the joints, with its joint.
std::string summary_line(const PlanReport& report, const char* name, double total,
                         const LimitReport& limits) {
    // Ten characters, a blank and "s" fill the twelve columns that the heading in summary gives
    // the total, and "EXCEEDED" fills its eight.
    std::string out = format("  %-10s %10s s  %-8s", name, rounded(total).c_str(),
                             limits.within_limits ? "kept" : "EXCEEDED");
    constexpr std::array<Quantity, 3> quantities{Quantity::velocity, Quantity::acceleration,
                                                 Quantity::jerk};
    const auto ratio_of = [](const JointRatios& ratios, Quantity quantity) {
        return quantity == Quantity::velocity       ? ratios.velocity
               : quantity == Quantity::acceleration ? ratios.acceleration
                                                    : ratios.jerk;
    };
    for (const Quantity quantity : quantities) {
        // Starts from joint 0 and moves on a strictly larger ratio, so a tie goes to the lowest
        // joint number.
        std::size_t largest = 0;
        for (std::size_t j = 1; j < limits.joints.size(); ++j) {
            if (ratio_of(limits.joints[j], quantity) > ratio_of(limits.joints[largest], quantity)) {
                largest = j;
            }
        }
        // Must come before the lookup below: with no joints, index 0 would lie outside the vector.
        if (limits.joints.empty()) {
            break;
        }
        const double ratio = ratio_of(limits.joints[largest], quantity);
        const auto joint = static_cast<std::int32_t>(largest);
        // The joint's name from the header, else its number.
        const bool named = joint_label(report, joint) != std::to_string(joint);
        // joint_label differs from the bare number just when the index is within joint_names and
        // the name is not the default one, so this lookup stays in bounds.
        const std::string label =
            named ? report.joint_names[largest] : "joint " + std::to_string(joint);
        // Velocity comes first in the list and follows the limits column after two blanks; the
        // other two are joined with commas.
        out += std::string(quantity == Quantity::velocity ? "  " : ", ") + quantity_name(quantity) +
               " " + percent_of_limit(ratio) + (ratio > 1.0 ? " ! " : " ") + label;
    }
    return out + "\n";
}

// Every timing's total, whether it keeps the limits, its largest peaks, the bound and the kept
// rows, before the details.
std::string summary(const PlanReport& report) {
    // With no timing at all there is nothing to compare, and the report goes on to the planner's
    // status.
    if (!report.retimed && !report.planned) {
        return "";
    }
    std::string out = "\nsummary (the first timing leads: --sample and --plot use it):\n";
    out += format("  %-10s %12s  %-8s  %s\n", "timing", "total", "limits",
                  "largest peak of each quantity in % of its limit, and its joint");
    // The retimed timing has to stay first, because the heading says that the first line is the
    // one --sample and --plot use.
    if (report.retimed) {
        out +=
            summary_line(report, "retimed", report.retimed->total_duration, report.retimed->limits);
    }
    if (report.planned) {
        out +=
            summary_line(report, "planned", report.planned->total_duration, report.planned->limits);
    }
    if (report.stretched) {
        out += summary_line(report, "stretched", report.stretched->total_duration,
                            report.stretched->limits);
    }
    if (report.retimed) {
        // With --simplify the bound is the one for any motion within the tolerance of every row.
        out += std::string(report.simplify_tolerance
                               ? "  bound: no timing within the tolerance of every row is shorter "
                                 "than "
                               : "  bound: no timing through these waypoints is shorter than ") +
               rounded(report.retimed->lower_bound) + " s\n";
    }
    if (report.simplify_tolerance) {
        out += "  kept rows: " + std::to_string(report.kept_rows.size()) + " of " +
               std::to_string(report.file_waypoint_count) + "\n";
    }
    return out;
}

}  // namespace

std::string text_report(const PlanReport& report) {
    std::string out = "path: " + report.path_name + " (" +
                      std::to_string(report.file_waypoint_count) + " waypoints, " +
                      std::to_string(report.joint_names.size()) + " joints)\n";
    // Skipped when neither timing exists, since the line speaks of a motion that was produced from
    // the kept rows.
    if (report.simplify_tolerance && (report.retimed || report.planned)) {
        out += simplified_line(report);
    }
    out += summary(report);
    if (report.retimed) {
        // The safe timing first, then what the planner made of the path.
        out += "\n";
        append_retimed(out, report);
        // This heading is needed only behind a retimed section; otherwise the planner's record
        // follows the summary directly.
        out += "\nPlanner's timing (the retime's start";
        out += report.stretched ? "; --feasible stretches it" : "";
        out += "):\n";
    }
    // Runs whether or not a timing was found, so a failed plan still reports its status and
    // message.
    append_planned(out, report);
    return out;
}

}  // namespace veltrane::cli
