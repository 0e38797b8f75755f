/*
 * Builds the report by string concatenation: each value is first turned into finished JSON text,
 * and ObjectText then joins the members with commas and indentation. A nested object is built in
 * its own ObjectText, closed, and handed to the outer one as a plain value. The planned members
 * are written even when planning gave no result, so their keys stay in place, whereas "feasible"
 * and "retimed" are left out when their timing is absent.
 */
#include "json_report.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "number_text.hpp"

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

// `indent` is the indentation of the line that holds the member's name: the rows go two spaces
// deeper and the closing bracket lines up with it. With two spaces, each joint's row starts at
// column four. An empty list still gives a valid array, its brackets on two lines.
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

// Appends `"name": value` as one member of an object whose members are indented by `indent`.
class ObjectText {
  public:
    explicit ObjectText(std::string indent) : indent_(std::move(indent)) {}
    // `value` goes in as it stands, so it must already be JSON: text has to pass through
    // json_string first, while numbers, arrays and closed objects can be given directly. Only the
    // name is quoted here.
    void add(std::string_view name, const std::string& value) {
        // The opening brace comes with the first member, so close() needs at least one add()
        // before it.
        text_ += first_ ? "{\n" : ",\n";
        first_ = false;
        text_ += indent_ + "  " + json_string(name) + ": " + value;
    }
    // No newline follows the brace, which lets the result serve as a member's value in an outer
    // object.
    std::string close() { return text_ + "\n" + indent_ + "}"; }

  private:
    std::string indent_;
    std::string text_;
    bool first_ = true;
};

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the test for
        // control characters below; the unsigned copy keeps UTF-8 text out of that branch.
        const auto byte = static_cast<unsigned char>(c);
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
    top.add("status", std::to_string(report.status));
    top.add("message", json_string(report.message));
    const auto& planned = report.planned;
    top.add("iterations", planned ? std::to_string(planned->iterations) : "null");
    top.add("convergence_metric", planned ? json_number(planned->convergence_metric) : "null");
    top.add("time_knots", planned ? json_array(planned->time_knots) : "null");
    top.add("segment_durations", planned ? json_array(planned->segment_durations) : "null");
    top.add("segment_scales", planned ? json_array(planned->segment_scales) : "null");
    top.add("total_duration", planned ? json_number(planned->total_duration) : "null");
    top.add("peak_ratios", planned ? json_ratios(planned->limits.joints, "  ") : "null");
    top.add("within_limits", planned ? json_bool(planned->limits.within_limits) : "null");
    if (const auto& stretched = report.stretched) {
        // The indent is that of the closing brace: the members sit at four spaces, which is why
        // json_ratios gets four below.
        ObjectText feasible("  ");
        feasible.add("stretch_factor", json_number(stretched->stretch_factor));
        feasible.add("time_knots", json_array(stretched->time_knots));
        feasible.add("segment_durations", json_array(stretched->segment_durations));
        feasible.add("total_duration", json_number(stretched->total_duration));
        feasible.add("peak_ratios", json_ratios(stretched->limits.joints, "    "));
        feasible.add("within_limits", json_bool(stretched->limits.within_limits));
        top.add("feasible", feasible.close());
    }
    if (const auto& retimed = report.retimed) {
        ObjectText object("  ");
        std::string rows = "[";
        const std::size_t dof = retimed->dof;
        // The waypoints lie in one flat array, `dof` values per row. Testing `dof` first keeps the
        // division from running with zero. With 12 values and 3 joints there are 4 rows, and row 1
        // takes the values 3 to 5.
        for (std::size_t i = 0; dof > 0 && i < retimed->waypoints.size() / dof; ++i) {
            rows += i == 0 ? "" : ", ";
            rows += json_array(std::vector<double>(
                retimed->waypoints.begin() + static_cast<std::ptrdiff_t>(i * dof),
                retimed->waypoints.begin() + static_cast<std::ptrdiff_t>((i + 1) * dof)));
        }
        object.add("waypoints", rows + "]");
        object.add("time_knots", json_array(retimed->time_knots));
        object.add("segment_durations", json_array(retimed->segment_durations));
        object.add("total_duration", json_number(retimed->total_duration));
        object.add("peak_ratios", json_ratios(retimed->limits.joints, "    "));
        object.add("within_limits", json_bool(retimed->limits.within_limits));
        object.add("lower_bound", json_number(retimed->lower_bound));
        // These two members describe the simplification, so they appear only when a tolerance was
        // given. The rows are written as kept_rows holds them, without conversion to line numbers
        // of the path file.
        if (report.simplify_tolerance) {
            std::string kept = "[";
            for (std::size_t i = 0; i < report.kept_rows.size(); ++i) {
                kept += (i == 0 ? "" : ", ") + std::to_string(report.kept_rows[i]);
            }
            object.add("source_rows", kept + "]");
            object.add("max_deviation", json_number(report.max_deviation));
        }
        top.add("retimed", object.close());
    }
    return top.close() + "\n";
}

}  // namespace veltrane::cli
