// The floor of grid sampling: a plain loop that evaluates the motion's cubics and their
// derivatives at every grid time, by the sampler's own formulas, and does nothing else. The
// trajectory benchmark reports the sampler's cost per value as a multiple of this loop's.
#pragma once

#include <cstddef>

namespace veltrane::bench {

struct HornerGrid {
    std::size_t dof;
    std::size_t segment_count;
    const double* knots;  // segment_count + 1 ascending times
    // a, b, c and d of p(τ) = ((a τ + b) τ + c) τ + d, joint j of segment i at (i × dof + j) × 4
    const double* rows;
    double first;
    double period;
    std::size_t count;  // grid times
};

// Position, velocity, acceleration and jerk of every joint at every grid time, sample k of
// joint j at k × dof + j of each array.
void horner_floor(const HornerGrid& grid, double* positions, double* velocities,
                  double* accelerations, double* jerks) noexcept;

}  // namespace veltrane::bench
