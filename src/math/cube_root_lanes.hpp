// cube_root over arrays, several values at a time in vector registers, one version per
// instruction set. Each gives exactly the bits of cube_root for every input: the lanes run the
// same fast path and return zero, infinity and NaN as cube_root does, and a lane whose input is
// subnormal, or whose root lies too near a rounding midpoint, is finished by cube_root itself.
//
// Callers choose a version the processor supports (the AVX2 and AVX-512 ones execute those
// instructions unconditionally). x and y may be the same array; any n, 0 included.
#pragma once

#include <cstddef>

namespace veltrane::math {

// y[i] = cube_root(x[i]) for every i < n: two lanes, the x86-64 baseline.
void cube_root_many_sse2(const double* x, double* y, std::size_t n) noexcept;
// Four lanes; needs AVX2.
void cube_root_many_avx2(const double* x, double* y, std::size_t n) noexcept;
// Eight lanes; needs AVX-512 F, DQ, VL and BW.
void cube_root_many_avx512(const double* x, double* y, std::size_t n) noexcept;

}  // namespace veltrane::math
