// The picture --plot writes: one panel per joint with velocity, acceleration and jerk against
// time, each strip scaled to 1.5 times its limit with the region beyond the limit shaded, spikes
// beyond the strip clipped and labelled with their peak, the knot times marked, and every timing
// (planned, stretched, ...) drawn over the others in its own colour.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::cli {

// The drawing's resolution: a strip is this many pixels wide, and each timing is thinned to one
// value range per pixel column before it is drawn.
inline constexpr std::size_t plot_columns = 830;
// At most this many joints get a panel, so the picture's size is bounded whatever the path.
inline constexpr std::size_t plot_joint_limit = 16;

// The least and the greatest value of one quantity of one joint over a column's time span
// (low > high: the timing has ended before the column).
struct ColumnRange {
    double low = 1.0;
    double high = -1.0;
    [[nodiscard]] bool empty() const { return low > high; }
    void add(double value) {
        if (empty()) {
            low = value;
            high = value;
        } else {
            low = value < low ? value : low;
            high = value > high ? value : high;
        }
    }
};

// One timing thinned to the columns of a time axis from 0 to `time_max`: every peak of every
// curve survives in its column, since each column holds the whole range of values in its span.
struct TimingColumns {
    double total_duration = 0.0;
    std::size_t dof = 0;
    // [quantity][joint * plot_columns + column]; quantity 0 velocity, 1 acceleration, 2 jerk.
    std::array<std::vector<ColumnRange>, 3> ranges;
    std::vector<unsigned char> knot_columns;  // 1 where a knot time falls into the column
};

// A timing as the picture shows it. Adding a timing to the picture is one more of these.
struct PlottedTiming {
    std::string name;  // "planned timing", "stretched timing"
    const char* colour;
    const char* knot_colour;
    double stroke_width;
    TimingColumns columns;
};

struct PlotInput {
    std::string title;
    std::vector<std::string> joint_names;
    std::vector<double> velocity_limits;
    std::vector<double> acceleration_limits;
    std::vector<double> jerk_limits;
    std::string unit;  // the joints' position unit; time is in seconds
    double time_max = 0.0;
    // Drawn in this order, so that a later, thinner curve shows inside an earlier, wider one.
    std::vector<PlottedTiming> timings;
};

// Colours, named once: a test that renders the picture looks for them in the pixels.
inline constexpr const char* planned_colour = "#1f5fbf";
inline constexpr const char* stretched_colour = "#2e9e44";
inline constexpr const char* retimed_colour = "#e07b00";
inline constexpr const char* band_colour = "#f6c9c4";
inline constexpr const char* limit_colour = "#d62728";
inline constexpr const char* knot_colour = "#c8c8c8";
inline constexpr const char* stretched_knot_colour = "#c9b3e0";
inline constexpr const char* retimed_knot_colour = "#f3c78f";

// Where a time falls on the columns of an axis from 0 to `time_max`.
std::size_t column_of(double time, double time_max);

// `text` made safe for XML character data and attribute values: `<&>"` escaped, control
// characters and bytes that are not UTF-8 replaced by U+FFFD.
std::string xml_text(std::string_view text);

// Writes the picture to `sink` as it is built. Each strip's frame is a <rect class="frame"> whose
// data-joint, data-quantity, data-value-max (the value at the top edge; the bottom edge is its
// negative), data-limit and data-time-max (the time at the right edge; the left edge is 0)
// attributes say how values map to the picture. False when a write failed.
bool write_plot_svg(const PlotInput& input, std::FILE* sink);

}  // namespace veltrane::cli
