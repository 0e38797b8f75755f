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

// The limits of every joint (velocity, acceleration and jerk), and a factor of each kind: a
// bound is a joint's limit times its kind's factor.
struct QuadLimits {
    const double* limits[3];
    double factors[3];
};

// What any joint of the segment showed.
struct QuadFound {
    bool above_bound;  // a peak not at most its bound, NaN included
    bool above_limit;  // a peak not at most its limit, NaN included
    bool nan;          // a peak that is NaN
    bool not_finite;   // a coefficient a, b or c that is not finite
};

// Whether this processor runs the quads; false also after use_peak_quads(false).
bool peak_quads_available() noexcept;

// For tests: turns the quads off (or back on where the processor has them), so that the paths
// without them can be compared with the paths with them.
void use_peak_quads(bool use) noexcept;

// Runs only where peak_quads_available().
QuadFound check_segment_quads(const QuadSegment& segment, const QuadLimits& limits) noexcept;

}  // namespace veltrane::trajectory
