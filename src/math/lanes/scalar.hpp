// One lane: a plain double, for the code written over a lane type that also runs one value at a
// time. Every operation is the IEEE operation the wider lanes do (max is a > b ? a : b, as
// theirs is), so a formula gives the same bits in it as in each lane of theirs. It needs no
// instruction set beyond the baseline and may be included anywhere.
#pragma once

#include <cstddef>

#include "math/cube_root.hpp"

namespace veltrane::math::lanes {
namespace {

// In an unnamed namespace as the wider lane types are, so that no unit compiled for a wider
// instruction set shares its inline functions with another.
struct Scalar {
    static constexpr std::size_t kWidth = 1;

    using V = double;
    using Mask = bool;

    static V load(const double* from) noexcept { return *from; }
    static V load_first(const double* from, std::size_t count) noexcept {
        return count == 0 ? 0.0 : *from;
    }
    static void store(double* to, V v) noexcept { *to = v; }
    static V splat(double x) noexcept { return x; }
    static V add(V a, V b) noexcept { return a + b; }
    static V sub(V a, V b) noexcept { return a - b; }
    static V mul(V a, V b) noexcept { return a * b; }
    static V div(V a, V b) noexcept { return a / b; }
    static V sqrt(V a) noexcept { return __builtin_sqrt(a); }
    static V abs(V a) noexcept { return __builtin_fabs(a); }
    static V neg(V a) noexcept { return -a; }
    static V max(V a, V b) noexcept { return a > b ? a : b; }
    static Mask gt(V a, V b) noexcept { return a > b; }
    static Mask lt(V a, V b) noexcept { return a < b; }
    static Mask unordered(V a, V b) noexcept { return __builtin_isunordered(a, b); }
    static Mask not_at_most(V a, V b) noexcept { return !(a <= b); }
    static Mask mask_or(Mask a, Mask b) noexcept { return a || b; }
    static Mask mask_and(Mask a, Mask b) noexcept { return a && b; }
    static V select(Mask m, V if_set, V if_clear) noexcept { return m ? if_set : if_clear; }
    static bool any(Mask m) noexcept { return m; }
    static double hmax(V v) noexcept { return v; }
    static V hmax_each(const double* packs) noexcept { return *packs; }
    static void cube_roots(const double* x, double* y, std::size_t count) noexcept {
        for (std::size_t i = 0; i < count; ++i) {
            y[i] = cube_root(x[i]);
        }
    }
};

}  // namespace
}  // namespace veltrane::math::lanes
