// The picture --plot writes: one panel per joint with position, velocity, acceleration and jerk
// against time. The leading timing (the one to drive) is drawn last, on top and strongest, the
// others faint under it, each with its knot times as ticks in its own colour. Each derivative
// strip spans 1.5 times its limit with the region beyond the limit shaded, spikes beyond the
// strip clipped and labelled with their peak; the position strip spans every timing's motion
// and the position limits, if any. Every curve is thinned to a min/max envelope per pixel column.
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

// The quantities a timing is thinned to, by their index in TimingColumns::ranges.
inline constexpr std::size_t plot_velocity = 0;
inline constexpr std::size_t plot_acceleration = 1;
inline constexpr std::size_t plot_jerk = 2;
inline constexpr std::size_t plot_position = 3;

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

// One timing thinned to the columns of a time axis from its first knot to `axis_max` after it:
// every peak of every curve survives in its column, since each column holds the whole range of
// values in its span.
struct TimingColumns {
    double total_duration = 0.0;
    double axis_max = 0.0;
    std::size_t dof = 0;
    // [quantity][joint * plot_columns + column], quantity as plot_velocity ... plot_position.
    std::array<std::vector<ColumnRange>, 4> ranges;
    // Each joint's least and greatest position over the whole motion, the cubics' own extrema.
    std::vector<double> position_min;
    std::vector<double> position_max;
    std::vector<unsigned char> knot_columns;  // 1 where a knot time falls into the column
};

// A timing as the picture shows it. Adding a timing to the picture is one more of these.
struct PlottedTiming {
    std::string name;  // "retimed timing", "planned timing", ...
    const char* colour;
    TimingColumns columns;
};

struct PlotInput {
    std::string title;
    std::vector<std::string> joint_names;
    std::vector<double> velocity_limits;
    std::vector<double> acceleration_limits;
    std::vector<double> jerk_limits;
    // Each joint's position limits; empty when none were given, an infinite entry for a free end.
    std::vector<double> position_lower;
    std::vector<double> position_upper;
    std::string unit;  // the joints' position unit; time is in seconds
    // The first timing leads: its time axis is the picture's, it is drawn last and strongest.
    // Every other one is drawn faint under it, on the leading axis when plot_axis_max gave it
    // that axis, else on its own axis, whose times are written under the leading one's.
    std::vector<PlottedTiming> timings;
};

// Colours, named once: a test that renders the picture looks for them in the pixels.
inline constexpr const char* planned_colour = "#1f5fbf";
inline constexpr const char* stretched_colour = "#2e9e44";
inline constexpr const char* retimed_colour = "#e07b00";
inline constexpr const char* band_colour = "#f6c9c4";
inline constexpr const char* limit_colour = "#d62728";
// How strongly a timing that does not lead is drawn (its curves, ticks and envelope).
inline constexpr double faint_opacity = 0.4;

// The time at the right edge of a timing's columns: the leading timing's duration when the two
// end within half a column of each other (so they share its axis), else its own duration.
double plot_axis_max(double total_duration, double leading_duration);

// Where a time falls on the columns of an axis from 0 to `time_max`.
std::size_t column_of(double time, double time_max);

// `text` made safe for XML character data and attribute values: `<&>"` escaped, control
// characters and bytes that are not UTF-8 replaced by U+FFFD.
std::string xml_text(std::string_view text);

// Writes the picture to `sink` as it is built. Each strip's frame is a <rect class="frame"> whose
// data-joint, data-quantity, data-value-min and data-value-max (the values at the bottom and the
// top edge), data-limit (none on a position strip) and data-time-max (the leading timing's time
// at the right edge; the left edge is 0) attributes say how values map to the picture. Each
// curve is a <polygon class="curve"> with data-timing (its index in PlotInput::timings) and
// data-time-max (its own time at the right edge), its points' x in pixel columns moved into place
// by its transform; each timing's knot ticks are a <path id="knots-INDEX"> in <defs>, placed
// under every strip by a <use class="knots">. False when a write failed.
bool write_plot_svg(const PlotInput& input, std::FILE* sink);

}  // namespace veltrane::cli
