// The pack pass on two lanes (SSE2, which every x86-64 processor has).
#include <emmintrin.h>

#include "icsp/cube_root_lanes.hpp"
#include "icsp/pack_kernel.hpp"

namespace veltrane::icsp {
namespace {

struct Sse2Lanes {
    using V = __m128d;
    using Mask = __m128d;
    static constexpr std::size_t width = 2;

    static V load(const double* from) noexcept { return _mm_loadu_pd(from); }
    static V load_first(const double* from, std::size_t count) noexcept {
        return count == width ? _mm_loadu_pd(from) : _mm_load_sd(from);
    }
    static void store(double* to, V v) noexcept { _mm_storeu_pd(to, v); }
    static V splat(double x) noexcept { return _mm_set1_pd(x); }
    static V add(V a, V b) noexcept { return _mm_add_pd(a, b); }
    static V sub(V a, V b) noexcept { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) noexcept { return _mm_mul_pd(a, b); }
    static V div(V a, V b) noexcept { return _mm_div_pd(a, b); }
    static V sqrt(V a) noexcept { return _mm_sqrt_pd(a); }
    static V abs(V a) noexcept { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static V neg(V a) noexcept { return _mm_xor_pd(_mm_set1_pd(-0.0), a); }
    static V max(V a, V b) noexcept { return _mm_max_pd(a, b); }
    static Mask gt(V a, V b) noexcept { return _mm_cmpgt_pd(a, b); }
    static Mask lt(V a, V b) noexcept { return _mm_cmplt_pd(a, b); }
    static Mask unordered(V a, V b) noexcept { return _mm_cmpunord_pd(a, b); }
    static Mask mask_or(Mask a, Mask b) noexcept { return _mm_or_pd(a, b); }
    static Mask mask_and(Mask a, Mask b) noexcept { return _mm_and_pd(a, b); }
    static V select(Mask m, V if_set, V if_clear) noexcept {
        return _mm_or_pd(_mm_and_pd(m, if_set), _mm_andnot_pd(m, if_clear));
    }
    static bool any(Mask m) noexcept { return _mm_movemask_pd(m) != 0; }
    static double hmax(V v) noexcept { return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v))); }
    static void cube_roots(const double* x, double* y, std::size_t count) noexcept {
        cube_root_many_sse2(x, y, count);
    }
};

}  // namespace

std::size_t pack_pass_sse2(const PackPass& pass) noexcept {
    return run_pack_pass<Sse2Lanes>(pass);
}

}  // namespace veltrane::icsp
