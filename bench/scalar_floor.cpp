/*
 * Each step turns one entry of every operand array into eight quotients or roots of quotients,
 * then adds them into one output.
 */
#include "scalar_floor.hpp"

#include <cmath>

#include "math/cube_root.hpp"

namespace veltrane::bench {

void scalar_floor(const FloorOperands& operands, double* sums) noexcept {
    const FloorOperands& o = operands;
    for (std::size_t k = 0; k < o.steps; ++k) {
        const double slope = o.position_difference[k] / o.duration[k];
        const double z = o.sweep_rhs[k] / o.pivot[k];
        const double a = o.curvature_difference[k] / (o.duration[k] * 6.0);
        const double c = o.weighted_curvature[k] / 6.0;
        const double t_star = (-o.quadratic[k]) / o.cubic3[k];
        // Stretching time by s divides velocity by s, acceleration by s² and jerk by s³, hence the
        // roots: jerk 320 against limit 40 gives 2.
        const double rv = o.velocity[k] / o.velocity_limit;
        const double ra = std::sqrt(o.acceleration[k] / o.acceleration_limit);
        const double rj = math::cube_root(o.jerk[k] / o.jerk_limit);
        sums[k] = ((((((slope + z) + a) + c) + t_star) + rv) + ra) + rj;
    }
}

}  // namespace veltrane::bench
