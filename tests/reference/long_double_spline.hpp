// The clamped cubic spline of one joint, solved independently of the library: in long double,
// for the knot velocities, with its own elimination. The tests rebuild the library's splines
// with it from the returned knots and measure the peaks themselves.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace veltrane::reference {

using Real = long double;

// One segment of a joint: p(t) = p0 + v0 t + c2 t² + c3 t³ for t in [0, h].
struct Cubic {
    Real h, p0, v0, c2, c3;
    Real position(Real t) const { return p0 + t * (v0 + t * (c2 + t * c3)); }
    Real velocity(Real t) const { return v0 + t * (2 * c2 + t * (3 * c3)); }
    Real acceleration(Real t) const { return 2 * c2 + 6 * c3 * t; }
    Real jerk() const { return 6 * c3; }
    // The largest |velocity| over [0, h]: at an end, or at the parabola's vertex inside.
    Real peak_velocity() const {
        Real peak = std::fabs(velocity(0)) > std::fabs(velocity(h)) ? std::fabs(velocity(0))
                                                                    : std::fabs(velocity(h));
        if (c3 != 0) {
            const Real vertex = -c2 / (3 * c3);
            if (vertex > 0 && vertex < h && std::fabs(velocity(vertex)) > peak) {
                peak = std::fabs(velocity(vertex));
            }
        }
        return peak;
    }
    // The largest |acceleration| over [0, h]: it is linear, so at an end.
    Real peak_acceleration() const {
        return std::fabs(acceleration(0)) > std::fabs(acceleration(h)) ? std::fabs(acceleration(0))
                                                                       : std::fabs(acceleration(h));
    }
};

// The clamped cubic spline of one joint through its waypoints at the given knots. Unknowns are
// the interior knot velocities (the end ones are zero); continuity of acceleration at interior
// knot i reads
//   h[i] v[i-1] + 2 (h[i-1] + h[i]) v[i] + h[i-1] v[i+1] = 3 (h[i] s[i-1] + h[i-1] s[i]),
// with s the chord slopes. The system is strictly diagonally dominant, so elimination needs no
// pivoting.
inline std::vector<Cubic> clamped_spline(const std::vector<double>& knots,
                                         const std::vector<Real>& positions) {
    const std::size_t n = knots.size();
    std::vector<Real> h(n - 1), s(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        h[i] = static_cast<Real>(knots[i + 1]) - static_cast<Real>(knots[i]);
        s[i] = (positions[i + 1] - positions[i]) / h[i];
    }
    std::vector<Real> v(n, 0), diagonal(n, 0), rhs(n, 0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        diagonal[i] = 2 * (h[i - 1] + h[i]);
        rhs[i] = 3 * (h[i] * s[i - 1] + h[i - 1] * s[i]);
    }
    // Forward elimination: row i has sub-diagonal h[i] and super-diagonal h[i-1].
    for (std::size_t i = 2; i + 1 < n; ++i) {
        const Real factor = h[i] / diagonal[i - 1];
        diagonal[i] -= factor * h[i - 2];
        rhs[i] -= factor * rhs[i - 1];
    }
    for (std::size_t i = n - 2; i >= 1; --i) {
        const Real above = i + 2 < n ? h[i - 1] * v[i + 1] : Real{0};
        v[i] = (rhs[i] - above) / diagonal[i];
    }
    std::vector<Cubic> cubics(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Real c2 = (3 * s[i] - 2 * v[i] - v[i + 1]) / h[i];
        const Real c3 = (v[i] + v[i + 1] - 2 * s[i]) / (h[i] * h[i]);
        cubics[i] = Cubic{h[i], positions[i], v[i], c2, c3};
    }
    return cubics;
}

}  // namespace veltrane::reference
