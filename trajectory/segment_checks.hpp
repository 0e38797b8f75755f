// The limit checks of one segment's joints, in the widest vector lanes the library's lane choice
// (segment/lane_choice) and the joint count allow: the segment kernel's row and exact peaks
// (segment/peaks.hpp, the exact rule) for every joint, each lane doing one joint's operations, so
// every answer is the one the narrowest lanes give. Compiled once per instruction set
// (segment_checks_{sse2,avx2}.cpp, over segment_checks_kernel.hpp).
#pragma once

#include <cstddef>

#include "spline/cubic_spline.hpp"

namespace veltrane::trajectory {

// One segment of the joints' splines, in either of the two layouts the library holds: solved side
// by side (spline::SplineSet: the moments at the segment's two knots and the slopes, joint after
// joint), or as a built motion's rows (`rows`, joint after joint; the moments are then null).
struct SegmentJoints {
    const double* start_moments;
    const double* end_moments;
    const double* slopes;
    const spline::SegmentRow* rows;
    double spacing;
    double six_spacing;
    std::size_t dof;
};

// Segment `segment` of splines solved for every joint, as the segment checks read it: the rows
// are formed where they are measured, as Motion::fit() would have stored them.
inline SegmentJoints moment_segment(const spline::SplineSet& splines, std::size_t segment,
                                    std::size_t dof) noexcept {
    const double* const m = splines.second_derivatives() + (segment * dof);
    return SegmentJoints{m,
                         m + dof,
                         splines.slopes() + (segment * dof),
                         nullptr,
                         splines.spacing(segment),
                         splines.six_spacing(segment),
                         dof};
}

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
    bool not_finite;   // a coefficient a, b or c that is not finite (moment layout only)
};

// The compare form: whether any joint's peak exceeds its bound or its limit, without a division.
PeakCheck check_segment(const SegmentJoints& segment, const PeakBounds& bounds) noexcept;

// The need form's ratios: joint j's velocity, acceleration and jerk ratio into ratios[3j], [3j+1],
// [3j+2]. Returns whether a coefficient was not finite (moment layout only).
bool segment_ratios(const SegmentJoints& segment, const double* const limits[3],
                    double* ratios) noexcept;

// The checks of each lane width, for segment_checks.cpp's choice.
struct SegmentCheckLanes {
    PeakCheck (*check)(const SegmentJoints&, const PeakBounds&) noexcept;
    bool (*ratios)(const SegmentJoints&, const double* const[3], double*) noexcept;
};
// One joint at a time and two at a time (the baseline), four at a time (needs AVX2).
SegmentCheckLanes segment_checks_scalar() noexcept;
SegmentCheckLanes segment_checks_sse2() noexcept;
SegmentCheckLanes segment_checks_avx2() noexcept;

}  // namespace veltrane::trajectory
