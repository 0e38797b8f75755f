// The tests' own model of the library's motion: one joint's spline through its positions at the
// knots, solved in long double, so neither the library's fit nor its peak code judges it.
#pragma once

#include <cstddef>
#include <vector>

namespace model_spline {

// One segment of the model: its duration, chord slope and the moments (accelerations) at its ends.
struct ModelSegment {
    long double h, slope, m0, m1;
    long double velocity(long double t) const {
        return slope - (h * (2.0L * m0 + m1) / 6.0L) + (m0 * t) + ((m1 - m0) * t * t / (2.0L * h));
    }
    long double acceleration(long double t) const { return (m0 * (h - t) + m1 * t) / h; }
};

// The spline with velocity v0 at the first knot and v1 at the last (rest by default): the moments
// solve the tridiagonal system whose first and last rows are the velocity conditions.
inline std::vector<ModelSegment> model_spline(const std::vector<double>& knots,
                                              const std::vector<double>& positions, double v0 = 0.0,
                                              double v1 = 0.0) {
    const std::size_t n = knots.size();
    const std::size_t m = n - 1;
    std::vector<long double> h(m), slope(m), diag(n), upper(n), rhs(n);
    for (std::size_t i = 0; i < m; ++i) {
        h[i] = static_cast<long double>(knots[i + 1]) - knots[i];
        slope[i] = (static_cast<long double>(positions[i + 1]) - positions[i]) / h[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const long double left = i > 0 ? h[i - 1] : 0.0L;
        const long double right = i < m ? h[i] : 0.0L;
        diag[i] = 2.0L * (left + right);
        upper[i] = right;
        const long double after = i < m ? slope[i] : static_cast<long double>(v1);
        const long double before = i > 0 ? slope[i - 1] : static_cast<long double>(v0);
        rhs[i] = 6.0L * (after - before);
    }
    for (std::size_t i = 1; i < n; ++i) {
        const long double w = h[i - 1] / diag[i - 1];
        diag[i] -= w * upper[i - 1];
        rhs[i] -= w * rhs[i - 1];
    }
    std::vector<long double> moment(n);
    moment[m] = rhs[m] / diag[m];
    for (std::size_t i = m; i-- > 0;) {
        moment[i] = (rhs[i] - upper[i] * moment[i + 1]) / diag[i];
    }
    std::vector<ModelSegment> segments(m);
    for (std::size_t i = 0; i < m; ++i) {
        segments[i] = {h[i], slope[i], moment[i], moment[i + 1]};
    }
    return segments;
}

}  // namespace model_spline
