/*
 * Builds the JSON report by joining strings: small helpers turn vectors, ratios and limits into
 * value text, ObjectText strings these together as members, and json_report decides which timing
 * leads. The planner's record is written by the same function whether it fills the top object or a
 * nested one. Values reach ObjectText already encoded, so text must first pass through json_string
 * and doubles through json_number.
 */
#include "json_report.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "number_text.hpp"
#include "path_file.hpp"

namespace veltrane::cli {
namespace {

std::string json_array(const std::vector<double>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += json_number(values[i]);
    }
    return out + "]";
}

// Takes the indentation of the line that holds the member's name: rows go two spaces deeper and
// the closing bracket lines up with the name. At the top level that is "  ", in a nested object "
// ".
std::string json_ratios(const std::vector<JointRatios>& joints, std::string_view indent) {
    std::string out = "[";
    for (std::size_t j = 0; j < joints.size(); ++j) {
        out += j == 0 ? "\n" : ",\n";
        out += std::string(indent) + "  {\"velocity\": " + json_number(joints[j].velocity) +
               ", \"acceleration\": " + json_number(joints[j].acceleration) +
               ", \"jerk\": " + json_number(joints[j].jerk) + "}";
    }
    return out + "\n" + std::string(indent) + "]";
}

// Each joint's [lowest, highest] position.
std::string json_positions(const LimitReport& limits) {
    std::string out = "[";
    for (std::size_t j = 0; j < limits.positions.size(); ++j) {
        out += (j == 0 ? "[" : ", [") + json_number(limits.positions[j].lowest) + ", " +
               json_number(limits.positions[j].highest) + "]";
    }
    return out + "]";
}

// Where the motion leaves --qmin/--qmax: joint, segment, which limit and by how much.
std::string json_breaches(const LimitReport& limits) {
    std::string out = "[";
    for (std::size_t i = 0; i < limits.position_breaches.size(); ++i) {
        const PositionBreach& breach = limits.position_breaches[i];
        // The explicit std::string is what makes this chain a concatenation, since two plain
        // literals can't be added.
        out += (i == 0 ? "" : ", ") + std::string("{\"joint\": ") + std::to_string(breach.joint) +
               ", \"segment\": " + std::to_string(breach.segment) +
               ", \"limit\": " + (breach.above ? "\"max\"" : "\"min\"") +
               ", \"overshoot\": " + json_number(breach.overshoot) + "}";
    }
    return out + "]";
}

// Appends `"name": value` as one member of an object whose members are indented by `indent`.
class ObjectText {
  public:
    // The indent is that of the line on which the object starts, so a nested object gets the
    // indentation of its parent's members.
    explicit ObjectText(std::string indent) : indent_(std::move(indent)) {}
    void add(std::string_view name, const std::string& value) {
        // The first member also opens the brace, and each later one first writes the comma that
        // ends its predecessor, so no trailing comma can appear.
        text_ += first_ ? "{\n" : ",\n";
        first_ = false;
        // Only the name is escaped here; the value is inserted exactly as given.
        text_ += indent_ + "  " + json_string(name) + ": " + value;
    }
    // Expects at least one add before it, because the opening brace comes with the first member.
    std::string close() { return text_ + "\n" + indent_ + "}"; }

  private:
    std::string indent_;
    std::string text_;
    bool first_ = true;
};

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

// The waypoints a timing passes, one array of joint positions per waypoint.
std::string waypoint_rows(const RetimedTiming& retimed) {
    std::string rows = "[";
    const std::size_t dof = retimed.dof;
    // The waypoints lie in one flat vector, dof values each: with dof 2 and six values there are
    // three rows, and row 1 takes values 2 and 3. The dof test comes first, so a zero dof gives
    // "[]" instead of a division by zero.
    for (std::size_t i = 0; dof > 0 && i < retimed.waypoints.size() / dof; ++i) {
        rows += i == 0 ? "" : ", ";
        rows += json_array(std::vector<double>(
            retimed.waypoints.begin() + static_cast<std::ptrdiff_t>(i * dof),
            retimed.waypoints.begin() + static_cast<std::ptrdiff_t>((i + 1) * dof)));
    }
    return rows + "]";
}

// The planner's record: its status and message, and with a timing every field of it.
void add_planned(ObjectText& object, const PlanReport& report) {
    // Must match the object being filled: under "planned" the members sit four spaces in, at the
    // top level two.
    const std::string indent = report.retime_asked ? "    " : "  ";
    const auto& planned = report.planned;
    object.add("status", std::to_string(report.status));
    object.add("message", json_string(report.message));
    // Status and message are written even for a failed plan; from here on a missing timing gives
    // null, so the members stay the same either way.
    object.add("iterations", planned ? std::to_string(planned->iterations) : "null");
    object.add("convergence_metric", planned ? json_number(planned->convergence_metric) : "null");
    object.add("time_knots", planned ? json_array(planned->time_knots) : "null");
    object.add("segment_durations", planned ? json_array(planned->segment_durations) : "null");
    object.add("segment_scales", planned ? json_array(planned->segment_scales) : "null");
    object.add("total_duration", planned ? json_number(planned->total_duration) : "null");
    object.add("peak_ratios", planned ? json_ratios(planned->limits.joints, indent) : "null");
    object.add("within_limits", planned ? json_bool(planned->limits.within_limits) : "null");
    object.add("position_range", planned ? json_positions(planned->limits) : "null");
    object.add("position_breaches", planned ? json_breaches(planned->limits) : "null");
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A plain char may be signed, which would make bytes from 0x80 up negative and break the
        // range tests below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            // Well-formed UTF-8 passes; any other byte (a header in Latin-1) is U+FFFD, so that
            // the object stays valid JSON.
            const std::size_t length = utf8_sequence_length(text.substr(i));
            out += length == 0 ? std::string_view("\\ufffd") : text.substr(i, length);
            // The loop's own increment covers one byte, so a three-byte sequence skips two more
            // here. After a malformed byte nothing extra is skipped, and decoding resumes at the
            // very next byte.
            i += length == 0 ? 0 : length - 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20) {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(byte));
            out += escape.data();
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    return std::isfinite(value) ? shortest_text(value) : "null";
}

std::string json_report(const PlanReport& report) {
    ObjectText top("");
    top.add("format_version", std::to_string(json_format_version));
    std::string names = "[";
    for (std::size_t j = 0; j < report.joint_names.size(); ++j) {
        names += (j == 0 ? "" : ", ") + json_string(report.joint_names[j]);
    }
    top.add("joint_names", names + "]");
    // The layout follows what was asked for, not what succeeded: a retime that gave no timing
    // still leads, with its fields null, and the planner's record stays under "planned".
    if (report.retime_asked) {
        // The retimed timing leads; the planner's own record follows under "planned".
        const auto& retimed = report.retimed;
        // The timing fields carry the same names as in add_planned, so total_duration, for
        // example, is found at the top level in both layouts.
        top.add("waypoints", retimed ? waypoint_rows(*retimed) : "null");
        top.add("time_knots", retimed ? json_array(retimed->time_knots) : "null");
        top.add("segment_durations", retimed ? json_array(retimed->segment_durations) : "null");
        top.add("total_duration", retimed ? json_number(retimed->total_duration) : "null");
        top.add("peak_ratios", retimed ? json_ratios(retimed->limits.joints, "  ") : "null");
        top.add("within_limits", retimed ? json_bool(retimed->limits.within_limits) : "null");
        top.add("position_range", retimed ? json_positions(retimed->limits) : "null");
        top.add("position_breaches", retimed ? json_breaches(retimed->limits) : "null");
        top.add("lower_bound", retimed ? json_number(retimed->lower_bound) : "null");
        // These two members exist only when a simplify tolerance was set; otherwise they are left
        // out, not null.
        if (report.simplify_tolerance) {
            const auto& rows = report.source_rows;
            std::string kept = "[";
            for (std::size_t i = 0; i < rows.size(); ++i) {
                kept += (i == 0 ? "" : ", ") + std::to_string(rows[i]);
            }
            // The list is still missing its closing bracket, which is added only when it is used.
            top.add("source_rows", retimed ? kept + "]" : "null");
            top.add("max_deviation", retimed ? json_number(report.max_deviation) : "null");
        }
        // Filled and closed as an object of its own, then added to top as one finished value.
        ObjectText planned("  ");
        add_planned(planned, report);
        top.add("planned", planned.close());
    } else {
        add_planned(top, report);
    }
    // Without a stretched timing the member is absent altogether, unlike the null fields above.
    if (const auto& stretched = report.stretched) {
        ObjectText object("  ");
        object.add("stretch_factor", json_number(stretched->stretch_factor));
        object.add("time_knots", json_array(stretched->time_knots));
        object.add("segment_durations", json_array(stretched->segment_durations));
        object.add("total_duration", json_number(stretched->total_duration));
        object.add("peak_ratios", json_ratios(stretched->limits.joints, "    "));
        object.add("within_limits", json_bool(stretched->limits.within_limits));
        object.add("position_range", json_positions(stretched->limits));
        object.add("position_breaches", json_breaches(stretched->limits));
        top.add("stretched", object.close());
    }
    return top.close() + "\n";
}

}  // namespace veltrane::cli
