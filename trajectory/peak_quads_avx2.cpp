// Compiled with -mavx2: only the quads live here, each instantiation of the shared formulas for
// them is this unit's alone, and the unit calls no inline function any other unit compiles.
#include <immintrin.h>

#include <limits>

#include "motion.hpp"
#include "peak_quads.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::trajectory {
namespace {

using PeakQuad = double __attribute__((vector_size(32)));

PeakQuad load_quad(const double* from) noexcept {
    return reinterpret_cast<PeakQuad>(_mm256_loadu_pd(from));
}

PeakQuad splat(double x) noexcept {
    return reinterpret_cast<PeakQuad>(_mm256_set1_pd(x));
}

// Lanes where `x` is not at most `bound`, NaN included, gathered as AnyLane does.
__m256d above(PeakQuad x, PeakQuad bound) noexcept {
    return _mm256_cmp_pd(reinterpret_cast<__m256d>(x), reinterpret_cast<__m256d>(bound),
                         _CMP_NLE_UQ);
}

bool any(__m256d mask) noexcept {
    return _mm256_movemask_pd(mask) != 0;
}

}  // namespace

QuadCheck check_segment_quads(const QuadSegment& segment, const PeakBounds& bounds) noexcept {
    const std::size_t dof = segment.dof;
    const PeakQuad h = splat(segment.spacing);
    const PeakQuad six_h = splat(segment.six_spacing);
    const PeakQuad largest = splat(std::numeric_limits<double>::max());
    const PeakQuad factors[3] = {splat(bounds.factors[0]), splat(bounds.factors[1]),
                                 splat(bounds.factors[2])};
    __m256d above_bound = _mm256_setzero_pd();
    __m256d above_limit = _mm256_setzero_pd();
    __m256d nan = _mm256_setzero_pd();
    __m256d not_finite = _mm256_setzero_pd();
    // An odd group of the last joints overlaps the group before it, which changes no answer.
    for (std::size_t from = 0; from < dof; from += 4) {
        const std::size_t j = from + 4 <= dof ? from : dof - 4;
        const spline::RowOf<PeakQuad> row = spline::row_of(
            load_quad(segment.start_second_derivatives + j),
            load_quad(segment.end_second_derivatives + j), load_quad(segment.slopes + j), h, six_h);
        not_finite = _mm256_or_pd(not_finite, above(magnitude(row.a), largest));
        not_finite = _mm256_or_pd(not_finite, above(magnitude(row.b), largest));
        not_finite = _mm256_or_pd(not_finite, above(magnitude(row.c), largest));
        const PeaksOf<PeakQuad> peaks = peaks_of(row.a, row.b, row.c, h);
        const PeakQuad values[3] = {peaks.velocity, peaks.acceleration, peaks.jerk};
        for (std::size_t q = 0; q < 3; ++q) {
            const PeakQuad limit = load_quad(bounds.limits[q] + j);
            const __m256d value = reinterpret_cast<__m256d>(values[q]);
            nan = _mm256_or_pd(nan, _mm256_cmp_pd(value, value, _CMP_UNORD_Q));
            above_limit = _mm256_or_pd(above_limit, above(values[q], limit));
            above_bound = _mm256_or_pd(above_bound, above(values[q], limit * factors[q]));
        }
    }
    return QuadCheck{{any(above_bound), any(above_limit), any(nan)}, any(not_finite)};
}

}  // namespace veltrane::trajectory
