#include "plot_svg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

constexpr double picture_width = 960.0;
constexpr double margin_left = 80.0;
constexpr double margin_right = 20.0;
constexpr double header_height = 56.0;
constexpr double panel_title_height = 22.0;
constexpr double strip_height = 110.0;
constexpr double strip_gap = 10.0;
constexpr double time_axis_height = 36.0;
constexpr double panel_gap = 12.0;
constexpr double panel_height =
    panel_title_height + 3.0 * strip_height + 2.0 * strip_gap + time_axis_height + panel_gap;
// Room above the larger of the limit and the highest peak, so the band beyond the limit shows.
constexpr double headroom = 1.25;

std::string number(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.2f", value);
    return buffer.data();
}

// Label text for a value on an axis: short, but exact enough to tell limits apart.
std::string label(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.4g", value);
    return buffer.data();
}

struct Strip {
    double left;
    double top;
    double width;
    double height;
    double value_max;
    double time_max;
    [[nodiscard]] double x(double time) const { return left + time / time_max * width; }
    [[nodiscard]] double y(double value) const {
        return top + (value_max - value) / (2.0 * value_max) * height;
    }
};

const std::vector<double>& values_of(const MotionCurves& curves, int quantity) {
    if (quantity == 0) {
        return curves.velocity;
    }
    return quantity == 1 ? curves.acceleration : curves.jerk;
}

double largest_magnitude(const MotionCurves& curves, int quantity, std::size_t joint,
                         std::size_t dof) {
    const auto& values = values_of(curves, quantity);
    double largest = 0.0;
    for (std::size_t k = joint; k < values.size(); k += dof) {
        largest = std::max(largest, std::fabs(values[k]));
    }
    return largest;
}

// Points of one quantity of one joint: a line through the samples for velocity and
// acceleration, steps for the jerk, which is constant over each segment.
std::string curve_points(const MotionCurves& curves, int quantity, std::size_t joint,
                         std::size_t dof, const Strip& strip) {
    std::string points;
    const auto add = [&](double time, double value) {
        points += points.empty() ? "" : " ";
        points += number(strip.x(time)) + "," + number(strip.y(value));
    };
    if (quantity == 2) {
        for (std::size_t i = 0; i + 1 < curves.knots.size(); ++i) {
            const double jerk = curves.jerk[i * dof + joint];
            add(curves.knots[i] - curves.knots.front(), jerk);
            add(curves.knots[i + 1] - curves.knots.front(), jerk);
        }
        return points;
    }
    const auto& values = values_of(curves, quantity);
    for (std::size_t k = 0; k < curves.times.size(); ++k) {
        add(curves.times[k] - curves.knots.front(), values[k * dof + joint]);
    }
    return points;
}

std::string polyline(const MotionCurves& curves, int quantity, std::size_t joint, std::size_t dof,
                     const Strip& strip, const char* colour, double width) {
    return "<polyline class=\"curve\" fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"" + number(width) + "\" stroke-linejoin=\"round\" points=\"" +
           curve_points(curves, quantity, joint, dof, strip) + "\"/>\n";
}

std::string text_element(double x, double y, std::string_view anchor, std::string_view text,
                         std::string_view extra = "") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" +
           std::string(anchor) + "\"" + std::string(extra) + ">" + std::string(text) + "</text>\n";
}

std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else {
            out += c;
        }
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten that gives about six ticks over `span`.
double tick_step(double span) {
    const double rough = span / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (const double multiple : {1.0, 2.0, 5.0}) {
        if (multiple * power >= rough) {
            return multiple * power;
        }
    }
    return 10.0 * power;
}

std::string line_element(double x1, double y1, double x2, double y2, std::string_view colour,
                         double width) {
    std::string out = "<line x1=\"";
    out += number(x1);
    out += "\" y1=\"";
    out += number(y1);
    out += "\" x2=\"";
    out += number(x2);
    out += "\" y2=\"";
    out += number(y2);
    out += "\" stroke=\"";
    out += colour;
    out += "\" stroke-width=\"";
    out += number(width);
    out += "\"/>\n";
    return out;
}

// Knot times as short ticks in the gap under a strip, `from` to `to` pixels below its edge, so that
// they stay readable on a dense path and never hide the bands or the curves.
std::string knot_ticks(const std::vector<double>& knots, const Strip& strip, const char* colour,
                       double from, double to) {
    std::string out;
    const double bottom = strip.top + strip.height;
    for (const double knot : knots) {
        const double x = strip.x(knot - knots.front());
        out += line_element(x, bottom + from, x, bottom + to, colour, 1.0);
    }
    return out;
}

std::string draw_strip(const PlotInput& input, std::size_t joint, int quantity,
                       const Strip& strip) {
    constexpr std::array<const char*, 3> names{"velocity", "acceleration", "jerk"};
    const std::size_t dof = input.joint_names.size();
    const std::array<const std::vector<double>*, 3> limits{
        &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
    const double limit = (*limits[static_cast<std::size_t>(quantity)])[joint];
    const double right = strip.left + strip.width;
    std::string out = "<g class=\"strip\">\n";
    out += "<rect class=\"frame\" x=\"" + number(strip.left) + "\" y=\"" + number(strip.top) +
           "\" width=\"" + number(strip.width) + "\" height=\"" + number(strip.height) +
           "\" fill=\"#ffffff\" stroke=\"#606060\" stroke-width=\"1\" data-joint=\"" +
           std::to_string(joint) + "\" data-quantity=\"" +
           names[static_cast<std::size_t>(quantity)] + "\" data-value-max=\"" +
           shortest_text(strip.value_max) + "\" data-time-max=\"" + shortest_text(strip.time_max) +
           "\" data-limit=\"" + shortest_text(limit) + "\"/>\n";
    // The bands: everything beyond +limit and below -limit.
    for (const double edge : {limit, -limit}) {
        const double inner = strip.y(edge);
        const double outer = edge > 0.0 ? strip.top : strip.top + strip.height;
        out += "<rect class=\"band\" x=\"" + number(strip.left) + "\" y=\"" +
               number(std::min(inner, outer)) + "\" width=\"" + number(strip.width) +
               "\" height=\"" + number(std::fabs(outer - inner)) + "\" fill=\"" + band_colour +
               "\"/>\n";
        out += line_element(strip.left, inner, right, inner, limit_colour, 1.0);
    }
    out += line_element(strip.left, strip.y(0.0), right, strip.y(0.0), "#909090", 0.5);
    out += knot_ticks(input.planned.knots, strip, knot_colour, 1.0, 4.5);
    if (input.stretched) {
        out += knot_ticks(input.stretched->knots, strip, stretched_knot_colour, 5.0, 8.5);
    }
    // The stretched curve first and wider, so that where both timings nearly coincide the planned
    // one still shows inside it.
    if (input.stretched) {
        out += polyline(*input.stretched, quantity, joint, dof, strip, stretched_colour, 2.8);
    }
    out += polyline(input.planned, quantity, joint, dof, strip, planned_colour, 1.4);
    // Labels at the limits and at zero, or one "±limit" where the limits lie too close together
    // to label apart; the value at the top edge where there is room for it.
    constexpr double label_spacing = 12.0;
    const double label_x = strip.left - 6.0;
    if (strip.y(0.0) - strip.y(limit) >= label_spacing) {
        out += text_element(label_x, strip.y(limit) + 4.0, "end", label(limit));
        out += text_element(label_x, strip.y(0.0) + 4.0, "end", "0");
        out += text_element(label_x, strip.y(-limit) + 4.0, "end", label(-limit));
    } else {
        out += text_element(label_x, strip.y(0.0) + 4.0, "end", "\xC2\xB1" + label(limit));
    }
    if (strip.y(limit) - strip.top >= label_spacing) {
        out += text_element(label_x, strip.top + 9.0, "end", label(strip.value_max),
                            " fill=\"#808080\"");
    }
    const std::string centre_y = number(strip.top + strip.height / 2.0);
    out += "<text x=\"14\" y=\"" + centre_y +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " + centre_y + ")\">" +
           names[static_cast<std::size_t>(quantity)] + "</text>\n";
    return out + "</g>\n";
}

std::string time_axis(const Strip& strip) {
    std::string out;
    const double step = tick_step(strip.time_max);
    const double bottom = strip.top + strip.height;
    const auto ticks = static_cast<int>(std::floor(strip.time_max * (1.0 + 1e-9) / step));
    for (int k = 0; k <= ticks; ++k) {
        const double tick = step * k;
        const double x = strip.x(tick);
        out += line_element(x, bottom + 9.0, x, bottom + 13.0, "#606060", 1.0);
        out += text_element(x, bottom + 24.0, "middle", label(tick));
    }
    out += text_element(strip.left + strip.width, bottom + 34.0, "end", "time");
    return out;
}

std::string legend(const PlotInput& input) {
    const auto duration = [](const MotionCurves& curves) {
        return label(curves.knots.back() - curves.knots.front());
    };
    std::string out;
    double x = margin_left;
    const auto entry = [&](const char* colour, const std::string& text, bool band) {
        if (band) {
            out += "<rect x=\"" + number(x) + "\" y=\"34\" width=\"22\" height=\"10\" fill=\"" +
                   colour + "\"/>\n";
        } else {
            out += line_element(x, 39.0, x + 22.0, 39.0, colour, 2.0);
        }
        out += text_element(x + 28.0, 43.0, "start", text);
        x += 36.0 + 7.0 * static_cast<double>(text.size());
    };
    entry(planned_colour, "planned timing (" + duration(input.planned) + ")", false);
    if (input.stretched) {
        entry(stretched_colour, "stretched timing (" + duration(*input.stretched) + ")", false);
    }
    entry(band_colour, "beyond the limit", true);
    entry(knot_colour, "knot times", false);
    if (input.stretched) {
        entry(stretched_knot_colour, "stretched knot times", false);
    }
    return out;
}

}  // namespace

std::string plot_svg(const PlotInput& input) {
    const std::size_t dof = input.joint_names.size();
    const double height = header_height + panel_height * static_cast<double>(dof);
    double time_max = input.planned.knots.back() - input.planned.knots.front();
    if (input.stretched) {
        time_max =
            std::max(time_max, input.stretched->knots.back() - input.stretched->knots.front());
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(picture_width) +
           "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(picture_width) + " " +
           number(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    out += "<rect x=\"0\" y=\"0\" width=\"" + number(picture_width) + "\" height=\"" +
           number(height) + "\" fill=\"#ffffff\"/>\n";
    out += text_element(margin_left, 20.0, "start", xml_text(input.title),
                        " font-size=\"14\" font-weight=\"bold\"");
    out += legend(input);
    const std::array<const std::vector<double>*, 3> limits{
        &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
    for (std::size_t joint = 0; joint < dof; ++joint) {
        const double panel_top = header_height + panel_height * static_cast<double>(joint);
        out += "<g class=\"panel\" id=\"joint-" + std::to_string(joint) + "\">\n";
        out += text_element(
            margin_left, panel_top + 15.0, "start",
            "joint " + std::to_string(joint) + ": " + xml_text(input.joint_names[joint]),
            " font-size=\"12\" font-weight=\"bold\"");
        Strip strip{};
        for (int quantity = 0; quantity < 3; ++quantity) {
            double peak = (*limits[static_cast<std::size_t>(quantity)])[joint];
            peak = std::max(peak, largest_magnitude(input.planned, quantity, joint, dof));
            if (input.stretched) {
                peak = std::max(peak, largest_magnitude(*input.stretched, quantity, joint, dof));
            }
            strip = Strip{margin_left,
                          panel_top + panel_title_height +
                              (strip_height + strip_gap) * static_cast<double>(quantity),
                          picture_width - margin_left - margin_right,
                          strip_height,
                          peak * headroom,
                          time_max};
            out += draw_strip(input, joint, quantity, strip);
        }
        out += time_axis(strip);
        out += "</g>\n";
    }
    return out + "</svg>\n";
}

}  // namespace veltrane::cli
