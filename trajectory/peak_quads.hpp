// The peaks of one segment's joints four at a time, in AVX2 lanes, for the checks that only ask
// whether a limit (or a bound below it) is exceeded: each lane forms the row and the peaks of one
// joint as the one-joint path does, so that every answer is the one the narrower lanes give.
#pragma once

#include <cstddef>

namespace veltrane::trajectory {

// One segment of splines solved side by side (spline::SplineSet's layout): the second derivatives
// at its two knots and the slopes of its `dof` joints (at least 4), its duration and six times it.
struct QuadSegment {
    const double* start_second_derivatives;
    const double* end_second_derivatives;
    const double* slopes;
    double spacing;
    double six_spacing;
    std::size_t dof;
};

// What a segment's peaks are checked against: the limits of every joint (velocity, acceleration
// and jerk), and a factor of each kind; a joint's bound is its limit times its kind's factor.
struct PeakBounds {
    const double* limits[3];
    double factors[3];
};

// What any joint of a segment showed.
struct PeakCheck {
    bool above_bound;  // a peak not at most its bound, NaN included
    bool above_limit;  // a peak not at most its limit, NaN included
    bool nan;          // a peak that is NaN
};

// The quads' check, and whether a coefficient a, b or c they formed was not finite.
struct QuadCheck {
    PeakCheck peaks;
    bool not_finite;
};

// Whether this processor runs the quads; false also after use_peak_quads(false).
bool peak_quads_available() noexcept;

// For tests: turns the quads off (or back on where the processor has them), so that the paths
// without them can be compared with the paths with them.
void use_peak_quads(bool use) noexcept;

// Runs only where peak_quads_available().
QuadCheck check_segment_quads(const QuadSegment& segment, const PeakBounds& bounds) noexcept;

}  // namespace veltrane::trajectory
