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
constexpr double strip_height = 120.0;
constexpr double knot_row_height = 4.0;  // one row of knot ticks per timing, under each strip
constexpr double strip_gap_margin = 4.0;
constexpr double time_axis_height = 44.0;
constexpr double panel_gap = 8.0;
// Each strip spans ±strip_scale times its limit: the band beyond the limit shows, and the room
// to judge a curve at its limit is the same in every strip.
constexpr double strip_scale = 1.5;
constexpr double font_size = 11.0;
constexpr double small_font_size = 10.0;
constexpr double legend_swatch = 22.0;
constexpr double legend_swatch_gap = 6.0;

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

struct Strip {
    double top;
    double value_max;
    [[nodiscard]] double y(double value) const {
        const double clipped = std::clamp(value, -value_max, value_max);
        return top + (value_max - clipped) / (2.0 * value_max) * strip_height;
    }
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

// One curve as a polyline through the columns' ranges: in each column from the end nearer the
// previous point to the other, so that the line stays continuous and every peak is reached.
// Runs of points at one height are written as their two ends.
void polyline(SvgSink& out, const std::vector<ColumnRange>& ranges, std::size_t joint,
              const Strip& strip, const PlottedTiming& timing) {
    out << "<polyline class=\"curve\" fill=\"none\" stroke=\"" << timing.colour
        << "\" stroke-width=\"" << timing.stroke_width << "\" stroke-linejoin=\"round\" points=\"";
    const auto tenths = [](double y) { return std::llround(y * 10.0); };
    bool any = false;
    double pending_x = 0.0;
    double run_y = 0.0;
    bool pending = false;  // the last point of a run at run_y, not written yet
    const auto point = [&](double x, double y) {
        if (any && tenths(y) == tenths(run_y)) {
            pending_x = x;
            pending = true;
            return;
        }
        if (pending) {
            out << " " << pending_x << "," << run_y;
            pending = false;
        }
        out << (any ? " " : "") << x << "," << y;
        any = true;
        run_y = y;
    };
    for (std::size_t column = 0; column < plot_columns; ++column) {
        const ColumnRange range = ranges[joint * plot_columns + column];
        if (range.empty()) {
            continue;
        }
        const double x = Strip::x_of_column(column);
        const double low = strip.y(range.low);
        const double high = strip.y(range.high);
        const bool low_first = !any || std::fabs(low - run_y) <= std::fabs(high - run_y);
        point(x, low_first ? low : high);
        point(x, low_first ? high : low);
    }
    if (pending) {
        out << " " << pending_x << "," << run_y;
    }
    out << "\"/>\n";
}

// A label of a spike beyond the strip, its value in the timing's colour over a white halo.
struct PeakLabel {
    double x;  // the spike's column
    std::string text;
    const char* colour;
    bool above;
};

void write_peak_labels(SvgSink& out, std::vector<PeakLabel> labels, const Strip& strip) {
    constexpr double spacing = 6.0;
    for (const bool above : {true, false}) {
        std::vector<PeakLabel> row;
        std::copy_if(labels.begin(), labels.end(), std::back_inserter(row),
                     [&](const PeakLabel& l) { return l.above == above; });
        std::sort(row.begin(), row.end(),
                  [](const PeakLabel& a, const PeakLabel& b) { return a.x < b.x; });
        // Left to right, each label centred on its spike where there is room, else pushed right
        // of the one before; then the row pulled back inside the strip.
        std::vector<double> lefts;
        double next_free = margin_left + 2.0;
        for (const auto& l : row) {
            const double width = text_width(l.text, small_font_size);
            const double left = std::max(l.x - width / 2.0, next_free);
            lefts.push_back(left);
            next_free = left + width + spacing;
        }
        const double overflow = next_free - spacing - (margin_left + strip_width - 2.0);
        const double baseline = above ? strip.top + 11.0 : strip.top + strip_height - 4.0;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const double left = lefts[i] - std::max(overflow, 0.0);
            out << "<text class=\"peak\" x=\"" << left << "\" y=\"" << baseline
                << "\" text-anchor=\"start\" font-size=\"" << small_font_size << "\" fill=\""
                << row[i].colour
                << "\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\">" << row[i].text
                << "</text>\n";
        }
    }
}

constexpr std::array<const char*, 3> quantity_names{"velocity", "acceleration", "jerk"};
constexpr std::array<const char*, 3> unit_suffixes{"/s", "/s\xC2\xB2", "/s\xC2\xB3"};

void draw_strip(SvgSink& out, const PlotInput& input, std::size_t joint, std::size_t quantity,
                const Strip& strip) {
    const std::array<const std::vector<double>*, 3> limits{
        &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
    const double limit = (*limits[quantity])[joint];
    const double right = margin_left + strip_width;
    out << "<g class=\"strip\">\n";
    out << "<rect class=\"frame\" x=\"" << margin_left << "\" y=\"" << strip.top << "\" width=\""
        << strip_width << "\" height=\"" << strip_height
        << "\" fill=\"#ffffff\" stroke=\"#606060\" stroke-width=\"1\" data-joint=\""
        << std::to_string(joint) << "\" data-quantity=\"" << quantity_names[quantity]
        << "\" data-value-max=\"" << shortest_text(strip.value_max) << "\" data-time-max=\""
        << shortest_text(input.time_max) << "\" data-limit=\"" << shortest_text(limit) << "\"/>\n";
    // The bands: everything beyond +limit and below -limit.
    const double band_height = strip.y(limit) - strip.top;
    for (const double band_top : {strip.top, strip.y(-limit)}) {
        out << "<rect class=\"band\" x=\"" << margin_left << "\" y=\"" << band_top << "\" width=\""
            << strip_width << "\" height=\"" << band_height << "\" fill=\"" << band_colour
            << "\"/>\n";
    }
    for (const double edge : {limit, -limit}) {
        line_element(out, margin_left, strip.y(edge), right, strip.y(edge), limit_colour, 1.0);
    }
    line_element(out, margin_left, strip.y(0.0), right, strip.y(0.0), "#909090", 0.5);

    // The knot times as short ticks in the gap under the strip, one row per timing, so that they
    // stay readable on a dense path and never hide the bands or the curves.
    const double bottom = strip.top + strip_height;
    for (std::size_t t = 0; t < input.timings.size(); ++t) {
        const double from = bottom + 1.0 + knot_row_height * static_cast<double>(t);
        out << "<path class=\"knots\" stroke=\"" << input.timings[t].knot_colour
            << "\" stroke-width=\"1\" d=\"";
        const auto& knots = input.timings[t].columns.knot_columns;
        for (std::size_t column = 0; column < knots.size(); ++column) {
            if (knots[column] != 0) {
                out << "M" << Strip::x_of_column(column) << " " << from << "v3.5";
            }
        }
        out << "\"/>\n";
    }

    // The last timing first, so that the first (the planned one, drawn thinnest) shows on top.
    std::vector<PeakLabel> peak_labels;
    for (auto t = input.timings.rbegin(); t != input.timings.rend(); ++t) {
        const PlottedTiming& timing = *t;
        const auto& ranges = timing.columns.ranges[quantity];
        polyline(out, ranges, joint, strip, timing);
        // The highest and the lowest spike beyond the strip, if any, labelled with their value.
        std::size_t highest = plot_columns;
        std::size_t lowest = plot_columns;
        for (std::size_t column = 0; column < plot_columns; ++column) {
            const ColumnRange range = ranges[joint * plot_columns + column];
            if (range.empty()) {
                continue;
            }
            if (range.high > strip.value_max &&
                (highest == plot_columns ||
                 range.high > ranges[joint * plot_columns + highest].high)) {
                highest = column;
            }
            if (range.low < -strip.value_max &&
                (lowest == plot_columns || range.low < ranges[joint * plot_columns + lowest].low)) {
                lowest = column;
            }
        }
        if (highest != plot_columns) {
            peak_labels.push_back({Strip::x_of_column(highest),
                                   "peak " + label(ranges[joint * plot_columns + highest].high),
                                   timing.colour, true});
        }
        if (lowest != plot_columns) {
            peak_labels.push_back({Strip::x_of_column(lowest),
                                   "peak " + label(ranges[joint * plot_columns + lowest].low),
                                   timing.colour, false});
        }
    }
    write_peak_labels(out, std::move(peak_labels), strip);

    // Values at the limits and at zero, the value at the top edge in grey.
    const double label_x = margin_left - 6.0;
    text_element(out, label_x, strip.top + 9.0, "end", label(strip.value_max), " fill=\"#808080\"");
    text_element(out, label_x, strip.y(limit) + 4.0, "end", label(limit));
    text_element(out, label_x, strip.y(0.0) + 4.0, "end", "0");
    text_element(out, label_x, strip.y(-limit) + 4.0, "end", label(-limit));
    // The quantity and its unit, turned along the strip's left side.
    const double centre = strip.top + strip_height / 2.0;
    const std::string unit =
        fitted(input.unit, font_size, strip_height - 8.0 - text_width("/s2", font_size), false) +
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

void time_axis(SvgSink& out, double top, double time_max) {
    const double step = tick_step(time_max);
    const auto ticks = static_cast<int>(std::floor(time_max * (1.0 + 1e-9) / step));
    for (int k = 0; k <= ticks; ++k) {
        const double tick = step * k;
        const double x = margin_left + tick / time_max * strip_width;
        line_element(out, x, top, x, top + 4.0, "#606060", 1.0);
        text_element(out, x, top + 15.0, "middle", label(tick));
    }
    text_element(out, margin_left + strip_width / 2.0, top + 29.0, "middle", "time (s)");
}

// The legend: one entry per timing with its total, the band, and each timing's knot ticks,
// wrapped into rows.
struct LegendEntry {
    std::string text;
    const char* colour;
    enum { curve, band, ticks } kind;
    double x = 0.0;
    double row_top = 0.0;
};

std::vector<LegendEntry> legend_entries(const PlotInput& input) {
    std::vector<LegendEntry> entries;
    for (const auto& timing : input.timings) {
        entries.push_back({timing.name + " (" + label(timing.columns.total_duration) + " s)",
                           timing.colour, LegendEntry::curve});
    }
    entries.push_back({"beyond the limit", band_colour, LegendEntry::band});
    for (const auto& timing : input.timings) {
        entries.push_back({"knots of the " + timing.name, timing.knot_colour, LegendEntry::ticks});
    }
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

void draw_legend(SvgSink& out, const std::vector<LegendEntry>& entries) {
    for (const auto& entry : entries) {
        const double x = entry.x;
        const double row_top = entry.row_top;
        if (entry.kind == LegendEntry::band) {
            out << "<rect x=\"" << x << "\" y=\"" << row_top << "\" width=\"" << legend_swatch
                << "\" height=\"10\" fill=\"" << entry.colour << "\"/>\n";
        } else if (entry.kind == LegendEntry::curve) {
            line_element(out, x, row_top + 5.0, x + legend_swatch, row_top + 5.0, entry.colour,
                         2.0);
        } else {
            out << "<path stroke=\"" << entry.colour << "\" stroke-width=\"1\" d=\"";
            constexpr int swatch_ticks = 5;
            for (int tick = 0; tick < swatch_ticks; ++tick) {
                out << "M" << x + 2.0 + 4.0 * tick << " " << row_top + 2.0 << "v7";
            }
            out << "\"/>\n";
        }
        text_element(out, x + legend_swatch + legend_swatch_gap, row_top + 9.0, "start",
                     entry.text);
    }
}

}  // namespace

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
    const double timings = static_cast<double>(input.timings.size());
    const double strip_gap = knot_row_height * timings + strip_gap_margin;
    const double panel_height = panel_title_height + 3.0 * strip_height + 2.0 * strip_gap +
                                knot_row_height * timings + time_axis_height + panel_gap;

    const auto entries = legend_entries(input);
    const double legend_height = entries.back().row_top + legend_row_height - legend_top;
    const bool some_left_out = drawn < dof;
    const double header_height =
        legend_top + legend_height + (some_left_out ? legend_row_height : 0.0) + 6.0;
    const double height = header_height + panel_height * static_cast<double>(drawn);

    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture_width << "\" height=\""
        << height << "\" viewBox=\"0 0 " << picture_width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"" << font_size << "\">\n"
        << "<rect x=\"0\" y=\"0\" width=\"" << picture_width << "\" height=\"" << height
        << "\" fill=\"#ffffff\"/>\n";
    text_element(out, 16.0, title_baseline, "start",
                 fitted(input.title, 14.0, picture_width - 40.0, true),
                 " font-size=\"14\" font-weight=\"bold\"");
    draw_legend(out, entries);
    if (some_left_out) {
        text_element(out, margin_left, legend_top + legend_height + 9.0, "start",
                     "joints " + std::to_string(drawn) + " to " + std::to_string(dof - 1) +
                         " are not drawn: the plot shows the first " + std::to_string(drawn));
    }
    for (std::size_t joint = 0; joint < drawn; ++joint) {
        const double panel_top = header_height + panel_height * static_cast<double>(joint);
        out << "<g class=\"panel\" id=\"joint-" << std::to_string(joint) << "\">\n";
        text_element(out, margin_left, panel_top + 15.0, "start",
                     "joint " + std::to_string(joint) + ": " +
                         fitted(input.joint_names[joint], 12.0,
                                strip_width - text_width("joint 0000: ", 12.0), false),
                     " font-size=\"12\" font-weight=\"bold\"");
        const std::array<const std::vector<double>*, 3> limits{
            &input.velocity_limits, &input.acceleration_limits, &input.jerk_limits};
        double strip_top = panel_top + panel_title_height;
        for (std::size_t quantity = 0; quantity < 3; ++quantity) {
            const Strip strip{strip_top, (*limits[quantity])[joint] * strip_scale};
            draw_strip(out, input, joint, quantity, strip);
            strip_top += strip_height + strip_gap;
        }
        time_axis(out, strip_top - strip_gap + knot_row_height * timings + 1.0, input.time_max);
        out << "</g>\n";
    }
    out << "</svg>\n";
    return out.finish();
}

}  // namespace veltrane::cli
