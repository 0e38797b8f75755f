// The picture --plot writes: one panel per joint with velocity, acceleration and jerk against
// time, the region beyond each limit shaded as a band, the knot times marked, and the planned and
// the stretched timing drawn over each other when both exist.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltrane::cli {

// One timing's motion, sampled.
struct MotionCurves {
    std::vector<double> times;         // ascending, from the first knot to the last
    std::vector<double> velocity;      // times.size() * dof, sample by sample
    std::vector<double> acceleration;  // the same
    std::vector<double> jerk;          // (knots.size() - 1) * dof: each segment's constant jerk
    std::vector<double> knots;
};

struct PlotInput {
    std::string title;
    std::vector<std::string> joint_names;
    std::vector<double> velocity_limits;
    std::vector<double> acceleration_limits;
    std::vector<double> jerk_limits;
    MotionCurves planned;
    std::optional<MotionCurves> stretched;
};

// Colours, named once: a test that renders the picture looks for them in the pixels.
inline constexpr const char* planned_colour = "#1f5fbf";
inline constexpr const char* stretched_colour = "#2e9e44";
inline constexpr const char* band_colour = "#f6c9c4";
inline constexpr const char* limit_colour = "#d62728";
inline constexpr const char* knot_colour = "#c8c8c8";
inline constexpr const char* stretched_knot_colour = "#c9b3e0";

// Each strip's frame is a <rect class="frame"> whose data-joint, data-quantity, data-value-max
// (the value at the top edge; the bottom edge is its negative) and data-time-max (the time at the
// right edge; the left edge is 0) attributes say how values map to the picture.
std::string plot_svg(const PlotInput& input);

}  // namespace veltrane::cli
