// One pass over the segments for a group of joint packs side by side in vector lanes: the
// forward sweep, the back substitution and the scale of every segment, for all joints of the
// group at once. A pack is one vector of `width` joints; the packs of a group run interleaved, so
// that their independent recurrences overlap. A pack that has fewer joints than lanes holds a
// joint at rest in the rest (position zero throughout), whose ratios are all zero: it changes
// no segment's scale.
//
// Every lane does exactly the scalar fit's and the scalar scale evaluation's operations in their
// order (no fused multiply-add, no reassociation), so a lane's bits are the scalar path's bits.
#pragma once

#include <cstddef>

namespace veltrane::icsp {

// Segments whose jerk quotients are gathered before their cube roots are taken together.
constexpr std::size_t kScaleBlock = 64;
// Packs one pass interleaves at most.
constexpr std::size_t kPacksPerPass = 4;

struct PackPass {
    std::size_t waypoint_count;  // n, at least 4
    // The factors shared by all joints: the knot spacing, and the pivots and the eliminated
    // super-diagonal, which the pass computes (`factor`, the first pass of an iteration) or
    // reads.
    double* spacing;  // n − 1, formed by a pass that forms the time axis
    double* pivot;    // n
    double* upper;    // n − 1
    bool factor;
    std::size_t packs;  // in this pass, 1 to kPacksPerPass
    // Waypoint i of the positions starts at i × stride (the host's waypoints as they are, one
    // joint after the other), entry i of slope and sweep at i × work_stride; the group's packs
    // lie side by side, `width` lanes each. The last pack may have fewer joints than lanes:
    // `last_pack_joints` of them (width when it is full), read without touching the rest.
    std::size_t stride;
    std::size_t work_stride;
    std::size_t last_pack_joints;
    const double* positions;  // n waypoints
    // One entry, packs × width; finite and positive, as the inputs' checks let through.
    const double* velocity_limit;
    const double* acceleration_limit;
    const double* jerk_limit;
    // Work arrays, overwritten.
    double* slope;  // n − 1 entries
    double* sweep;  // n entries: the eliminated right-hand side, then the second derivatives
    // Per segment of a block of kScaleBlock: the largest velocity ratio and acceleration quotient
    // (2 × kScaleBlock), and the largest jerk quotient (kScaleBlock).
    double* partial;
    double* quotient;
    // Segment scales, n − 1: the first pass writes them, later passes fold theirs in. A segment
    // where any joint's numbers broke down gets a NaN scale.
    double* scales;
    bool first_pass;
    // With `factor`, optionally the time axis the spacing comes from, formed on the way as
    // fill_scaled_time_axis forms it (next_durations[i] = durations[i] × duration_scales[i], the
    // knots into `axis`, the spacing into `spacing`); null `axis` when the spacing is given.
    const double* durations;
    const double* duration_scales;
    double* next_durations;
    double* axis;
};

// What a pass that forms the time axis returns when the axis did not pass the checks that
// fill_scaled_time_axis makes.
constexpr std::size_t kAxisUnsound = ~std::size_t{0};

// Each returns 0, or the node (1 to n − 1) of the first pivot that is not usable, in which case
// the pass stopped there and measured nothing, or kAxisUnsound.
using PackPassFunction = std::size_t (*)(const PackPass& pass) noexcept;

std::size_t pack_pass_sse2(const PackPass& pass) noexcept;
std::size_t pack_pass_avx2(const PackPass& pass) noexcept;
std::size_t pack_pass_avx512(const PackPass& pass) noexcept;

}  // namespace veltrane::icsp
