#include "plot_svg.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

constexpr double picture_width = 960.0;
constexpr double margin_left = 110.0;
constexpr double margin_right = 20.0;
constexpr double strip_width = picture_width - margin_left - margin_right;
static_assert(strip_width == static_cast<double>(plot_columns), "one column per pixel");
constexpr double title_baseline = 22.0;
constexpr double legend_top = 34.0;
constexpr double legend_row_height = 16.0;
constexpr double panel_title_height = 24.0;
constexpr double position_strip_height = 90.0;
constexpr double strip_height = 120.0;
constexpr double knot_row_height = 4.0;  // one row of knot ticks per timing, under each strip
constexpr double strip_gap_margin = 4.0;
constexpr double time_row_height = 18.0;      // the leading timing's ticks and times
constexpr double own_time_row_height = 14.0;  // each further time axis under it
constexpr double time_caption_height = 16.0;
constexpr double panel_gap = 10.0;
// Each derivative strip spans ±strip_scale times its limit: the band beyond the limit shows, and
// the room to judge a curve at its limit is the same in every strip.
constexpr double strip_scale = 1.5;
// The position strip reaches this share of its span beyond the motion and the limits.
constexpr double position_margin = 0.08;
constexpr double font_size = 11.0;
constexpr double small_font_size = 10.0;
constexpr double legend_swatch = 22.0;
constexpr double legend_swatch_gap = 6.0;
// The lines and the envelopes of the curves: the leading timing a little heavier.
constexpr double leading_stroke = 1.5;
constexpr double faint_stroke = 1.2;
// A curve that spans more than dense_span pixels in more than dense_share of its columns swings
// inside them (a noisy recording): it is outlined finely, so that its envelope shows.
constexpr double dense_stroke = 0.7;
constexpr double dense_span = 3.0;
constexpr double dense_share = 0.25;
constexpr double envelope_opacity = 0.3;

// An estimate of a text's advance width, a little on the wide side so that texts placed by it
// never touch: DejaVu Sans, the usual sans-serif, averages about 0.6 em per Latin letter and
// 0.64 em per digit; any other character is counted as a full em.
double text_width(std::string_view text, double size) {
    double ems = 0.0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            ems += c == ' ' ? 0.34 : (c >= 'A' && c <= 'Z') || c == 'm' || c == 'w' ? 0.82 : 0.66;
        } else if ((byte & 0xC0) != 0x80) {
            ems += 1.0;  // the first byte of a multi-byte character
        }
    }
    return ems * size;
}

// `text` shortened a character at a time, at its start or at its end, until it fits `room`
// pixels, with an ellipsis where it was cut; escaped for XML.
std::string fitted(std::string_view text, double size, double room, bool keep_end) {
    std::string escaped = xml_text(text);
    if (text_width(escaped, size) <= room) {
        return escaped;
    }
    const auto continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U;
    };
    // No character is narrower than a third of an em: beyond that many, nothing fits anyway.
    const auto most_bytes = static_cast<std::size_t>(4.0 * room / (size / 3.0));
    if (text.size() > most_bytes) {
        text = keep_end ? text.substr(text.size() - most_bytes) : text.substr(0, most_bytes);
    }
    constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    while (!text.empty()) {
        if (keep_end) {
            std::size_t cut = 1;
            while (cut < text.size() && continuation(cut)) {
                ++cut;
            }
            text.remove_prefix(cut);
        } else {
            std::size_t cut = text.size() - 1;
            while (cut > 0 && continuation(cut)) {
                --cut;
            }
            text.remove_suffix(text.size() - cut);
        }
        escaped = keep_end ? std::string(ellipsis) + xml_text(text)
                           : xml_text(text) + std::string(ellipsis);
        if (text_width(escaped, size) <= room) {
            return escaped;
        }
    }
    return std::string(ellipsis);
}

// The picture, written as it is built through a buffer of its own.
class SvgSink {
  public:
    explicit SvgSink(std::FILE* file) : file_(file) {}
    SvgSink(const SvgSink&) = delete;
    SvgSink& operator=(const SvgSink&) = delete;
    ~SvgSink() = default;

    SvgSink& operator<<(std::string_view text) {
        if (text.size() > buffer_.size() - used_) {
            flush();
        }
        if (text.size() > buffer_.size()) {
            write(text.data(), text.size());
            return *this;
        }
        std::copy(text.begin(), text.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
        used_ += text.size();
        return *this;
    }

    // A coordinate in fixed point with one decimal (a tenth of a pixel): no printf per number,
    // since a picture holds tens of thousands of them.
    SvgSink& operator<<(double value) {
        constexpr std::size_t longest = 24;
        if (buffer_.size() - used_ < longest) {
            flush();
        }
        char* out = buffer_.data() + used_;
        const char* const start = out;
        auto tenths = static_cast<long long>(std::llround(value * 10.0));
        if (tenths < 0) {
            *out++ = '-';
            tenths = -tenths;
        }
        std::array<char, 20> digits{};
        std::size_t count = 0;
        auto whole = tenths / 10;
        do {
            digits[count++] = static_cast<char>('0' + whole % 10);
            whole /= 10;
        } while (whole > 0);
        while (count > 0) {
            *out++ = digits[--count];
        }
        if (const auto fraction = tenths % 10; fraction != 0) {
            *out++ = '.';
            *out++ = static_cast<char>('0' + fraction);
        }
        used_ += static_cast<std::size_t>(out - start);
        return *this;
    }

    bool finish() {
        flush();
        return !failed_ && std::fflush(file_) == 0 && std::ferror(file_) == 0;
    }

  private:
    void flush() {
        write(buffer_.data(), used_);
        used_ = 0;
    }
    void write(const char* data, std::size_t size) {
        if (!failed_ && size > 0 && std::fwrite(data, 1, size, file_) != size) {
            failed_ = true;
        }
    }

    std::FILE* file_;
    std::array<char, std::size_t{1} << 16> buffer_{};
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Label text for a value on an axis: short, but exact enough to tell limits apart.
std::string label(double value) {
    std::array<char, 32> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.4g", value);
    return buffer.data();
}

// How a strip maps values to rows: `low` at the bottom edge, `high` at the top, values beyond
// them clipped to the edge.
struct Strip {
    double top;
    double height;
    double low;
    double high;
    [[nodiscard]] double y(double value) const {
        const double clipped = std::clamp(value, low, high);
        return top + (high - clipped) / (high - low) * height;
    }
    [[nodiscard]] double bottom() const { return top + height; }
    [[nodiscard]] static double x_of_column(std::size_t column) {
        return margin_left + static_cast<double>(column) + 0.5;
    }
};

void text_element(SvgSink& out, double x, double y, std::string_view anchor, std::string_view text,
                  std::string_view extra = "") {
    out << "<text x=\"" << x << "\" y=\"" << y << "\" text-anchor=\"" << anchor << "\"" << extra
        << ">" << text << "</text>\n";
}

void line_element(SvgSink& out, double x1, double y1, double x2, double y2, std::string_view colour,
                  double width) {
    out << "<line x1=\"" << x1 << "\" y1=\"" << y1 << "\" x2=\"" << x2 << "\" y2=\"" << y2
        << "\" stroke=\"" << colour << "\" stroke-width=\"" << width << "\"/>\n";
}

std::string fill_attribute(std::string_view colour) {
    return " fill=\"" + std::string(colour) + "\"";
}

// A polygon's points, written as they come; a run of points at one height (to a tenth of a
// pixel) is written as its two ends, so a flat stretch costs two points.
class PointWriter {
  public:
    explicit PointWriter(SvgSink& out) : out_(out) {}
    void point(double x, double y) {
        if (any_ && std::llround(y * 10.0) == std::llround(run_y_ * 10.0)) {
            pending_x_ = x;
            pending_ = true;
            return;
        }
        flush();
        out_ << (any_ ? " " : "") << x << "," << y;
        any_ = true;
        run_y_ = y;
    }
    void flush() {
        if (pending_) {
            out_ << " " << pending_x_ << "," << run_y_;
            pending_ = false;
        }
    }

  private:
    SvgSink& out_;
    bool any_ = false;
    bool pending_ = false;
    double pending_x_ = 0.0;
    double run_y_ = 0.0;
};

// One curve as its envelope: per column the whole range of its values there, the greatest
// values left to right and the least right to left, filled lightly and outlined. Where the curve
// is smooth the two edges meet and the outline is the line; where it swings inside a column (a
// noisy recording's jerk) the envelope shows how far, instead of a solid zigzag. At most two
// points per column.
void envelope(SvgSink& out, const std::vector<ColumnRange>& ranges, std::size_t joint,
              const Strip& strip, const PlottedTiming& timing, std::size_t index) {
    const bool leading = index == 0;
    const std::size_t first = joint * plot_columns;
    std::size_t swinging = 0;
    for (std::size_t column = 0; column < plot_columns; ++column) {
        const ColumnRange range = ranges[first + column];
        swinging += !range.empty() && strip.y(range.low) - strip.y(range.high) > dense_span ? 1 : 0;
    }
    const double stroke = static_cast<double>(swinging) > dense_share * plot_columns ? dense_stroke
                          : leading ? leading_stroke
                                    : faint_stroke;
    out << "<polygon class=\"curve\" data-timing=\"" << std::to_string(index)
        << "\" data-time-max=\"" << shortest_text(timing.columns.axis_max) << "\" fill=\""
        << timing.colour << "\" fill-opacity=\"" << envelope_opacity << "\" stroke=\""
        << timing.colour << "\" stroke-width=\"" << stroke
        << "\" stroke-linejoin=\"round\" opacity=\"" << (leading ? 1.0 : faint_opacity)
        << "\" transform=\"translate(" << Strip::x_of_column(0) << " 0)\" points=\"";
    // x in whole columns, moved into place by the transform: the picture's bulk is these points.
    PointWriter points(out);
    for (std::size_t column = 0; column < plot_columns; ++column) {
        if (!ranges[first + column].empty()) {
            points.point(static_cast<double>(column), strip.y(ranges[first + column].high));
        }
    }
    points.flush();
    for (std::size_t column = plot_columns; column-- > 0;) {
        if (!ranges[first + column].empty()) {
            points.point(static_cast<double>(column), strip.y(ranges[first + column].low));
        }
    }
    points.flush();
    out << "\"/>\n";
}

// A label of a spike beyond the strip, its value in the timing's colour over a white halo.
struct PeakLabel {
    double x;  // the spike's column
    std::string text;
    const char* colour;
    bool above;
    std::size_t timing;  // the leading timing's labels are placed first
};

// The labels run in a lane inside the strip along its top or bottom edge, away from the axis
// labels in the margin: each centred on its spike where that is free, else moved just beside a
// label placed before it, wherever that is nearest its spike; a label that finds no room in the
// lane is left out rather than laid over another.
void write_peak_labels(SvgSink& out, std::vector<PeakLabel> labels, const Strip& strip) {
    constexpr double spacing = 6.0;
    const double lane_left = margin_left + 2.0;
    const double lane_right = margin_left + strip_width - 2.0;
    std::stable_sort(labels.begin(), labels.end(),
                     [](const PeakLabel& a, const PeakLabel& b) { return a.timing < b.timing; });
    for (const bool above : {true, false}) {
        std::vector<std::pair<double, double>> placed;  // left and right of each label
        for (const auto& l : labels) {
            if (l.above != above) {
                continue;
            }
            const double width = text_width(l.text, small_font_size);
            if (width > lane_right - lane_left) {
                continue;
            }
            const double wanted = std::clamp(l.x - width / 2.0, lane_left, lane_right - width);
            std::vector<double> candidates{wanted};
            for (const auto& [left, right] : placed) {
                candidates.push_back(right + spacing);
                candidates.push_back(left - spacing - width);
            }
            const auto free = [&](double left) {
                return left >= lane_left && left + width <= lane_right &&
                       std::all_of(placed.begin(), placed.end(), [&](const auto& other) {
                           return left + width + spacing <= other.first ||
                                  left >= other.second + spacing;
                       });
            };
            double best = 0.0;
            bool found = false;
            for (const double left : candidates) {
                if (free(left) && (!found || std::fabs(left - wanted) < std::fabs(best - wanted))) {
                    best = left;
                    found = true;
                }
            }
            if (!found) {
                continue;
            }
            placed.emplace_back(best, best + width);
            const double baseline = above ? strip.top + 11.0 : strip.bottom() - 4.0;
            out << "<text class=\"peak\" data-timing=\"" << std::to_string(l.timing) << "\" x=\""
                << best << "\" y=\"" << baseline << "\" text-anchor=\"start\" font-size=\""
                << small_font_size << "\" fill=\"" << l.colour
                << "\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">" << l.text
                << "</text>\n";
        }
    }
}

// The highest and the lowest spike of a curve beyond its strip, if any, as labels.
void add_peak_labels(const std::vector<ColumnRange>& ranges, std::size_t joint, const Strip& strip,
                     const PlottedTiming& timing, std::size_t index,
                     std::vector<PeakLabel>& labels) {
    const std::size_t first = joint * plot_columns;
    std::size_t highest = plot_columns;
    std::size_t lowest = plot_columns;
    for (std::size_t column = 0; column < plot_columns; ++column) {
        const ColumnRange range = ranges[first + column];
        if (range.empty()) {
            continue;
        }
        if (range.high > strip.high &&
            (highest == plot_columns || range.high > ranges[first + highest].high)) {
            highest = column;
        }
        if (range.low < strip.low &&
            (lowest == plot_columns || range.low < ranges[first + lowest].low)) {
            lowest = column;
        }
    }
    if (highest != plot_columns) {
        labels.push_back({Strip::x_of_column(highest),
                          "peak " + label(ranges[first + highest].high), timing.colour, true,
                          index});
    }
    if (lowest != plot_columns) {
        labels.push_back({Strip::x_of_column(lowest), "peak " + label(ranges[first + lowest].low),
                          timing.colour, false, index});
    }
}

// Labels in the margin left of a strip, at the rows of their values, moved apart where two
// would touch and kept inside the strip's height.
struct MarginLabel {
    double y;  // the row of the value
    std::string text;
    const char* colour;
};

void write_margin_labels(SvgSink& out, std::vector<MarginLabel> labels, const Strip& strip) {
    constexpr double line_height = 12.0;
    std::sort(labels.begin(), labels.end(),
              [](const MarginLabel& a, const MarginLabel& b) { return a.y < b.y; });
    // Baselines: the row plus about half a digit's height, pushed down below the one above,
    // then pulled back up from the strip's bottom.
    std::vector<double> baselines;
    for (const auto& l : labels) {
        const double wanted = std::max(l.y + 4.0, strip.top + 9.0);
        baselines.push_back(baselines.empty() ? wanted
                                              : std::max(wanted, baselines.back() + line_height));
    }
    double limit = strip.bottom() + 2.0;
    for (std::size_t i = baselines.size(); i-- > 0;) {
        baselines[i] = std::min(baselines[i], limit);
        limit = baselines[i] - line_height;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        text_element(out, margin_left - 6.0, baselines[i], "end", labels[i].text,
                     fill_attribute(labels[i].colour));
    }
}

constexpr std::array<const char*, 4> quantity_names{"velocity", "acceleration", "jerk", "position"};
constexpr std::array<const char*, 4> unit_suffixes{"/s", "/s\xC2\xB2", "/s\xC2\xB3", ""};

double leading_axis_max(const PlotInput& input) {
    return input.timings.empty() ? 1.0 : input.timings.front().columns.axis_max;
}

bool on_own_axis(const PlotInput& input, std::size_t index) {
    return index > 0 && input.timings[index].columns.axis_max != leading_axis_max(input);
}

// A strip's band beyond a limit: from `from` to `to`, two values on the strip's scale.
void band(SvgSink& out, const Strip& strip, double from, double to) {
    const double top = strip.y(std::max(from, to));
    const double height = strip.y(std::min(from, to)) - top;
    if (height > 0.0) {
        out << "<rect class=\"band\" x=\"" << margin_left << "\" y=\"" << top << "\" width=\""
            << strip_width << "\" height=\"" << height << "\" fill=\"" << band_colour << "\"/>\n";
    }
}

void draw_strip(SvgSink& out, const PlotInput& input, std::size_t joint, std::size_t quantity,
                const Strip& strip) {
    const bool position = quantity == plot_position;
    const std::array<const std::vector<double>*, 3> limits{
        &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
    const double right = margin_left + strip_width;
    out << "<g class=\"strip\">\n";
    out << "<rect class=\"frame\" x=\"" << margin_left << "\" y=\"" << strip.top << "\" width=\""
        << strip_width << "\" height=\"" << strip.height
        << "\" fill=\"#ffffff\" stroke=\"#606060\" stroke-width=\"1\" data-joint=\""
        << std::to_string(joint) << "\" data-quantity=\"" << quantity_names[quantity]
        << "\" data-value-min=\"" << shortest_text(strip.low) << "\" data-value-max=\""
        << shortest_text(strip.high) << "\" data-time-max=\""
        << shortest_text(leading_axis_max(input)) << "\"";
    if (!position) {
        out << " data-limit=\"" << shortest_text((*limits[quantity])[joint]) << "\"";
    }
    out << "/>\n";

    std::vector<MarginLabel> margin_labels;
    // The bands beyond the limits, the limit lines and their values.
    std::vector<double> edges;
    if (position) {
        if (!input.position_lower.empty() && std::isfinite(input.position_lower[joint])) {
            band(out, strip, strip.low, input.position_lower[joint]);
            edges.push_back(input.position_lower[joint]);
        }
        if (!input.position_upper.empty() && std::isfinite(input.position_upper[joint])) {
            band(out, strip, input.position_upper[joint], strip.high);
            edges.push_back(input.position_upper[joint]);
        }
    } else {
        const double limit = (*limits[quantity])[joint];
        band(out, strip, limit, strip.high);
        band(out, strip, strip.low, -limit);
        edges = {limit, -limit};
        line_element(out, margin_left, strip.y(0.0), right, strip.y(0.0), "#909090", 0.5);
        margin_labels.push_back({strip.top, label(strip.high), "#808080"});
        margin_labels.push_back({strip.y(0.0), "0", "#000000"});
    }
    for (const double edge : edges) {
        line_element(out, margin_left, strip.y(edge), right, strip.y(edge), limit_colour, 1.0);
        margin_labels.push_back({strip.y(edge), label(edge), limit_colour});
    }

    // The knot times as short ticks in the gap under the strip, one row per timing in its
    // colour, the leading timing's first, so that they stay readable on a dense path and never
    // hide the bands or the curves. Every strip shows the same row of a timing (write_knot_rows).
    for (std::size_t t = 0; t < input.timings.size(); ++t) {
        const double from = strip.bottom() + 1.0 + knot_row_height * static_cast<double>(t);
        out << "<use class=\"knots\" data-timing=\"" << std::to_string(t)
            << "\" xlink:href=\"#knots-" << std::to_string(t) << "\" transform=\"translate("
            << Strip::x_of_column(0) << " " << from << ")\" stroke=\"" << input.timings[t].colour
            << "\" opacity=\"" << (t == 0 ? 1.0 : faint_opacity) << "\" stroke-width=\"1\"/>\n";
    }

    // The others first, faint, the leading timing last, on top.
    std::vector<PeakLabel> peak_labels;
    for (std::size_t t = input.timings.size(); t-- > 0;) {
        const auto& ranges = input.timings[t].columns.ranges[quantity];
        envelope(out, ranges, joint, strip, input.timings[t], t);
        if (!position) {
            add_peak_labels(ranges, joint, strip, input.timings[t], t, peak_labels);
        }
    }
    write_peak_labels(out, std::move(peak_labels), strip);

    if (position) {
        // The motion's own extremes over every timing, which a spline can carry past the
        // waypoints; the limits are labelled above.
        double lowest = HUGE_VAL;
        double highest = -HUGE_VAL;
        for (const auto& timing : input.timings) {
            lowest = std::min(lowest, timing.columns.position_min[joint]);
            highest = std::max(highest, timing.columns.position_max[joint]);
        }
        // A value a millionth of the strip from zero is zero at any resolution (a cubic's
        // extremum next to a waypoint at 0 lands at -6.6e-34).
        const auto shown = [&](double value) {
            return label(std::fabs(value) < 1e-6 * (strip.high - strip.low) ? 0.0 : value);
        };
        margin_labels.push_back({strip.y(highest), shown(highest), "#000000"});
        if (highest != lowest) {
            margin_labels.push_back({strip.y(lowest), shown(lowest), "#000000"});
        }
    }
    write_margin_labels(out, std::move(margin_labels), strip);

    // The quantity and its unit, turned along the strip's left side.
    const double centre = strip.top + strip.height / 2.0;
    const double suffix_room = position ? 0.0 : text_width("/s2", font_size);
    const std::string unit =
        fitted(input.unit, font_size, strip.height - 8.0 - suffix_room, false) +
        unit_suffixes[quantity];
    for (const auto& [x, text] :
         {std::pair<double, std::string_view>{18.0, quantity_names[quantity]},
          std::pair<double, std::string_view>{32.0, unit}}) {
        out << "<text x=\"" << x << "\" y=\"" << centre
            << "\" text-anchor=\"middle\" transform=\"rotate(-90 " << x << " " << centre << ")\">"
            << text << "</text>\n";
    }
    out << "</g>\n";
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

std::size_t own_axis_count(const PlotInput& input) {
    std::size_t count = 0;
    for (std::size_t t = 0; t < input.timings.size(); ++t) {
        count += on_own_axis(input, t) ? 1 : 0;
    }
    return count;
}

// Ticks and times of one axis from 0 to `time_max` at the top of a row.
void time_ticks(SvgSink& out, double top, double time_max, double tick_length, double baseline,
                const char* colour, double size) {
    const double step = tick_step(time_max);
    const auto ticks = static_cast<int>(std::floor(time_max * (1.0 + 1e-9) / step));
    const std::string extra =
        fill_attribute(colour) + " font-size=\"" + std::to_string(static_cast<int>(size)) + "\"";
    for (int k = 0; k <= ticks; ++k) {
        const double tick = step * k;
        const double x = margin_left + tick / time_max * strip_width;
        line_element(out, x, top, x, top + tick_length, colour, 1.0);
        text_element(out, x, top + baseline, "middle", label(tick), extra);
    }
}

// The leading timing's time axis and, under it, one for each timing drawn on its own, in its
// colour and named in the margin.
void time_axes(SvgSink& out, double top, const PlotInput& input) {
    const bool several = own_axis_count(input) > 0;
    time_ticks(out, top, leading_axis_max(input), 4.0, 15.0, "#000000", font_size);
    if (several) {
        text_element(
            out, margin_left - 8.0, top + 15.0, "end",
            fitted(input.timings.front().name + " (s)", font_size, margin_left - 12.0, false),
            fill_attribute(input.timings.front().colour));
    }
    double row_top = top + time_row_height;
    for (std::size_t t = 1; t < input.timings.size(); ++t) {
        if (!on_own_axis(input, t)) {
            continue;
        }
        const auto& timing = input.timings[t];
        time_ticks(out, row_top, timing.columns.axis_max, 3.0, 11.0, timing.colour,
                   small_font_size);
        text_element(out, margin_left - 8.0, row_top + 11.0, "end",
                     fitted(timing.name + " (s)", small_font_size, margin_left - 12.0, false),
                     fill_attribute(timing.colour) + " font-size=\"10\"");
        row_top += own_time_row_height;
    }
    text_element(out, margin_left + strip_width / 2.0, row_top + 12.0, "middle",
                 several ? "time (s), each timing on its own axis" : "time (s)");
}

// The legend: one entry per timing with its total, the band and the knot ticks, wrapped into
// rows.
struct LegendEntry {
    std::string text;
    const char* colour;
    enum { curve, band, ticks } kind;
    double opacity = 1.0;
    double x = 0.0;
    double row_top = 0.0;
};

std::vector<LegendEntry> legend_entries(const PlotInput& input) {
    std::vector<LegendEntry> entries;
    for (std::size_t t = 0; t < input.timings.size(); ++t) {
        const auto& timing = input.timings[t];
        const char* role = t == 0 ? ", leads" : on_own_axis(input, t) ? ", own time axis" : "";
        entries.push_back(
            {timing.name + " timing (" + label(timing.columns.total_duration) + " s" + role + ")",
             timing.colour, LegendEntry::curve, t == 0 ? 1.0 : faint_opacity});
    }
    entries.push_back({"beyond the limit", band_colour, LegendEntry::band});
    entries.push_back({"knot times, in their timing's colour",
                       input.timings.empty() ? limit_colour : input.timings.front().colour,
                       LegendEntry::ticks});
    constexpr double entry_gap = 18.0;
    double x = margin_left;
    double row_top = legend_top;
    for (auto& entry : entries) {
        const double width = legend_swatch + legend_swatch_gap + text_width(entry.text, font_size);
        if (x > margin_left && x + width > picture_width - margin_right) {
            x = margin_left;
            row_top += legend_row_height;
        }
        entry.x = x;
        entry.row_top = row_top;
        x += width + entry_gap;
    }
    return entries;
}

void draw_legend(SvgSink& out, const PlotInput& input, const std::vector<LegendEntry>& entries) {
    for (const auto& entry : entries) {
        const double x = entry.x;
        const double row_top = entry.row_top;
        if (entry.kind == LegendEntry::band) {
            out << "<rect x=\"" << x << "\" y=\"" << row_top << "\" width=\"" << legend_swatch
                << "\" height=\"10\" fill=\"" << entry.colour << "\"/>\n";
        } else if (entry.kind == LegendEntry::curve) {
            out << "<line x1=\"" << x << "\" y1=\"" << row_top + 5.0 << "\" x2=\""
                << x + legend_swatch << "\" y2=\"" << row_top + 5.0 << "\" stroke=\""
                << entry.colour << "\" stroke-width=\"2.5\" opacity=\"" << entry.opacity
                << "\"/>\n";
        } else {
            // A few ticks in each timing's colour.
            constexpr int swatch_ticks = 6;
            for (int tick = 0; tick < swatch_ticks; ++tick) {
                const std::size_t t = input.timings.empty()
                                          ? 0
                                          : static_cast<std::size_t>(tick) % input.timings.size();
                const char* colour = input.timings.empty() ? entry.colour : input.timings[t].colour;
                out << "<path stroke=\"" << colour << "\" opacity=\""
                    << (t == 0 ? 1.0 : faint_opacity) << "\" stroke-width=\"1\" d=\"M"
                    << x + 1.0 + 4.0 * tick << " " << row_top + 2.0 << "v7\"/>\n";
            }
        }
        text_element(out, x + legend_swatch + legend_swatch_gap, row_top + 9.0, "start",
                     entry.text);
    }
}

// Each timing's row of knot ticks, once: a tick at every column holding a knot, x in whole
// columns from the first, y from 0; each strip places it with a <use>.
void write_knot_rows(SvgSink& out, const PlotInput& input) {
    out << "<defs>\n";
    for (std::size_t t = 0; t < input.timings.size(); ++t) {
        out << "<path id=\"knots-" << std::to_string(t) << "\" d=\"";
        const auto& knots = input.timings[t].columns.knot_columns;
        for (std::size_t column = 0; column < knots.size(); ++column) {
            if (knots[column] != 0) {
                out << "M" << static_cast<double>(column) << " 0v3.5";
            }
        }
        out << "\"/>\n";
    }
    out << "</defs>\n";
}

// Where each joint's position strip reaches: every timing's motion and the finite limits, with
// a margin.
Strip position_strip(const PlotInput& input, std::size_t joint, double top) {
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    for (const auto& timing : input.timings) {
        low = std::min(low, timing.columns.position_min[joint]);
        high = std::max(high, timing.columns.position_max[joint]);
    }
    for (const auto* limits : {&input.position_lower, &input.position_upper}) {
        if (!limits->empty() && std::isfinite((*limits)[joint])) {
            low = std::min(low, (*limits)[joint]);
            high = std::max(high, (*limits)[joint]);
        }
    }
    if (!(low <= high)) {
        low = -1.0;
        high = 1.0;
    }
    const double span = high - low;
    const double reach = span > 0.0   ? position_margin * span
                         : low != 0.0 ? 0.05 * std::fabs(low)
                                      : 1.0;
    return Strip{top, position_strip_height, low - reach, high + reach};
}

}  // namespace

double plot_axis_max(double total_duration, double leading_duration) {
    const double apart = std::fabs(total_duration - leading_duration) / leading_duration;
    return apart * static_cast<double>(plot_columns) < 0.5 ? leading_duration : total_duration;
}

std::size_t column_of(double time, double time_max) {
    const double position = time / time_max * static_cast<double>(plot_columns);
    if (!(position > 0.0)) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(position), plot_columns - 1);
}

std::string xml_text(std::string_view text) {
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            switch (byte) {
                case '<':
                    out += "&lt;";
                    break;
                case '>':
                    out += "&gt;";
                    break;
                case '&':
                    out += "&amp;";
                    break;
                case '"':
                    out += "&quot;";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        out += replacement;
                    } else {
                        out += static_cast<char>(byte);
                    }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence: its length from the first byte, continuation bytes
        // after it, no overlong form, no surrogate, nothing above U+10FFFF; C1 controls go too.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        std::uint32_t code = length == 4 ? byte & 0x07U : length == 3 ? byte & 0x0FU : byte & 0x1FU;
        bool valid = length != 0 && byte <= 0xF4 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6U) | (next & 0x3FU);
        }
        constexpr std::array<std::uint32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
        valid = valid && code >= smallest[length] && code <= 0x10FFFF &&
                !(code >= 0xD800 && code <= 0xDFFF) && !(code >= 0x80 && code <= 0x9F);
        if (valid) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += replacement;
            ++i;
        }
    }
    return out;
}

bool write_plot_svg(const PlotInput& input, std::FILE* sink) {
    SvgSink out(sink);
    const std::size_t dof = input.joint_names.size();
    const std::size_t drawn = std::min(dof, plot_joint_limit);
    const double knot_rows = knot_row_height * static_cast<double>(input.timings.size());
    const double strip_gap = knot_rows + strip_gap_margin;
    const double axis_height = time_row_height +
                               own_time_row_height * static_cast<double>(own_axis_count(input)) +
                               time_caption_height;
    const double panel_height = panel_title_height + position_strip_height + 3.0 * strip_height +
                                3.0 * strip_gap + knot_rows + 1.0 + axis_height + panel_gap;

    const auto entries = legend_entries(input);
    const double legend_height = entries.back().row_top + legend_row_height - legend_top;
    const bool some_left_out = drawn < dof;
    const double header_height =
        legend_top + legend_height + (some_left_out ? legend_row_height : 0.0) + 6.0;
    const double height = header_height + panel_height * static_cast<double>(drawn);

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture_width << "\" height=\""
        << height << "\" viewBox=\"0 0 " << picture_width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"" << font_size
        << "\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << picture_width << "\" height=\"" << height
        << "\" fill=\"#ffffff\"/>\n";
    text_element(out, 16.0, title_baseline, "start",
                 fitted(input.title, 14.0, picture_width - 40.0, true),
                 " font-size=\"14\" font-weight=\"bold\"");
    draw_legend(out, input, entries);
    write_knot_rows(out, input);
    if (some_left_out) {
        text_element(out, margin_left, legend_top + legend_height + 9.0, "start",
                     "joints " + std::to_string(drawn) + " to " + std::to_string(dof - 1) +
                         " are not drawn: the plot shows the first " + std::to_string(drawn));
    }
    const std::array<const std::vector<double>*, 3> limits{
        &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
    for (std::size_t joint = 0; joint < drawn; ++joint) {
        const double panel_top = header_height + panel_height * static_cast<double>(joint);
        out << "<g class=\"panel\" id=\"joint-" << std::to_string(joint) << "\">\n";
        text_element(out, margin_left, panel_top + 15.0, "start",
                     "joint " + std::to_string(joint) + ": " +
                         fitted(input.joint_names[joint], 12.0,
                                strip_width - text_width("joint 0000: ", 12.0), false),
                     " font-size=\"12\" font-weight=\"bold\"");
        double strip_top = panel_top + panel_title_height;
        draw_strip(out, input, joint, plot_position, position_strip(input, joint, strip_top));
        strip_top += position_strip_height + strip_gap;
        for (const std::size_t quantity : {plot_velocity, plot_acceleration, plot_jerk}) {
            const double reach = (*limits[quantity])[joint] * strip_scale;
            draw_strip(out, input, joint, quantity, Strip{strip_top, strip_height, -reach, reach});
            strip_top += strip_height + strip_gap;
        }
        time_axes(out, strip_top - strip_gap + knot_rows + 1.0, input);
        out << "</g>\n";
    }
    out << "</svg>\n";
    return out.finish();
}

}  // namespace veltrane::cli
