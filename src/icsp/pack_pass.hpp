// One pass over the segments for a pack of joints side by side in vector lanes: the forward
// sweep, the back substitution and the scale of every segment, for all joints of the pack at
// once. Lane l of every array below belongs to joint pack × width + l; a pack that has fewer
// joints than lanes repeats one of its joints in the rest, which changes no segment's scale.
//
// Every lane does exactly the scalar fit's and the scalar scale evaluation's operations in their
// order (no fused multiply-add, no reassociation), so a lane's bits are the scalar path's bits.
#pragma once

#include <cstddef>

namespace veltrane::icsp {

// Segments whose jerk quotients are gathered before their cube roots are taken together.
constexpr std::size_t kScaleBlock = 64;

struct PackPass {
    std::size_t waypoint_count;  // n, at least 4
    // The factors shared by all joints (spline::ClampedSystem).
    const double* spacing;  // n − 1
    const double* pivot;    // n
    const double* upper;    // n − 1
    // This pack's arrays, `width` lanes per entry.
    const double* positions;  // n entries
    const double* velocity_limit;
    const double* acceleration_limit;
    const double* jerk_limit;
    // Work arrays, overwritten.
    double* slope;     // n − 1 entries
    double* sweep;     // n entries: the eliminated right-hand side, then the second derivatives
    double* partial;   // kScaleBlock entries
    double* quotient;  // kScaleBlock entries
    // Segment scales, n − 1: the first pack writes them, later packs fold theirs in. A segment
    // where any joint's numbers broke down gets a NaN scale.
    double* scales;
    bool first_pack;
};

using PackPassFunction = void (*)(const PackPass& pass) noexcept;

void pack_pass_sse2(const PackPass& pass) noexcept;
void pack_pass_avx2(const PackPass& pass) noexcept;
void pack_pass_avx512(const PackPass& pass) noexcept;

}  // namespace veltrane::icsp
