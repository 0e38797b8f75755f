// The scalar arithmetic floor of one planning step: the divisions, the square root and the cube
// root one joint of one segment needs in one iteration, and nothing else. The planning
// benchmarks report their cost per step as a multiple of this loop's cost per step.
#pragma once

#include <cstddef>

namespace veltrane::bench {

// Operands of `steps` independent steps, one array per operand.
struct FloorOperands {
    std::size_t steps;
    const double* position_difference;  // slope = difference / duration
    const double* duration;
    const double* sweep_rhs;  // forward sweep: rhs / pivot
    const double* pivot;
    const double* curvature_difference;  // rows: difference / (6 duration), weighted / 6
    const double* weighted_curvature;
    const double* quadratic;  // interior peak: −b / 3a
    const double* cubic3;
    const double* velocity;  // ratios to the limits
    const double* acceleration;
    const double* jerk;
    double velocity_limit;
    double acceleration_limit;
    double jerk_limit;
};

// Writes one sum of the step's results per step, so that none of them can be left out.
void scalar_floor(const FloorOperands& operands, double* sums) noexcept;

}  // namespace veltrane::bench
