// The library's own cube root, correctly rounded. Planning results must be the same bits on every
// platform build, and the math libraries of the toolchains the library is built with neither agree
// on cbrt nor keep its last bit fixed from one version to the next, so the library computes cube
// roots itself from IEEE additions, multiplications and one division.
#pragma once

namespace veltrane::math {

// The double nearest to the real cube root of x. cube_root(±0) = ±0, cube_root(±inf) = ±inf,
// cube_root(NaN) is NaN, and cube_root(−x) = −cube_root(x).
double cube_root(double x) noexcept;

}  // namespace veltrane::math
