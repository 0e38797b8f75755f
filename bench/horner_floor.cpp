/*
 * Steps through the grid times in order, carrying one segment index forward, and evaluates each
 * joint's cubic and derivatives there.
 */
#include "horner_floor.hpp"

namespace veltrane::bench {

void horner_floor(const HornerGrid& grid, double* positions, double* velocities,
                  double* accelerations, double* jerks) noexcept {
    const std::size_t dof = grid.dof;
    std::size_t segment = 0;
    for (std::size_t k = 0; k < grid.count; ++k) {
        const double time = grid.first + (static_cast<double>(k) * grid.period);
        // Grid times must not decrease, since segment never steps back. A time equal to an inner
        // knot takes the later segment; times past the last knot extend the last cubic.
        while (segment + 1 < grid.segment_count && time >= grid.knots[segment + 1]) {
            ++segment;
        }
        const double tau = time - grid.knots[segment];
        const double* const rows = grid.rows + (segment * dof * 4);
        for (std::size_t j = 0; j < dof; ++j) {
            const double* const row = rows + (j * 4);
            // Derivative factors depend only on the row: a = 2 gives 6 here and a jerk of 12.
            const double a3 = row[0] * 3.0;
            const double b2 = row[1] * 2.0;
            const double a6 = row[0] * 6.0;
            const std::size_t at = (k * dof) + j;
            positions[at] = (((((row[0] * tau) + row[1]) * tau) + row[2]) * tau) + row[3];
            velocities[at] = (((a3 * tau) * tau) + (b2 * tau)) + row[2];
            accelerations[at] = (a6 * tau) + b2;
            jerks[at] = a6;
        }
    }
}

}  // namespace veltrane::bench
