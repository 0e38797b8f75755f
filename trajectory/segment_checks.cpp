/*
 * Each call picks a lane width from the segment's joint count and the chosen lane path, then
 * forwards its arguments unchanged.
 */
#include "segment_checks.hpp"

#include "segment/lane_choice.hpp"

namespace veltrane::trajectory {
namespace {

// The widest lanes the library's lane choice runs that the joints fill.
SegmentCheckLanes lanes_for(std::size_t dof) noexcept {
    // Any path other than Sse2 leads to AVX2 code, so it must imply AVX2; three joints still take
    // the two-wide checks.
    if (dof >= 4 && segment::chosen_lane_path() != segment::LanePath::Sse2) {
        return segment_checks_avx2();
    }
    if (dof >= 2) {
        return segment_checks_sse2();
    }
    return segment_checks_scalar();
}

}  // namespace

PeakCheck check_segment(const SegmentJoints& segment, const PeakBounds& bounds) noexcept {
    return lanes_for(segment.dof).check(segment, bounds);
}

bool segment_ratios(const SegmentJoints& segment, const double* const limits[3],
                    double* ratios) noexcept {
    return lanes_for(segment.dof).ratios(segment, limits, ratios);
}

}  // namespace veltrane::trajectory
