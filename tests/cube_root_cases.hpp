// Inputs and knobs shared by the tests of cube_root and of its lane versions.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace veltrane::cube_root_cases {

// Reduced arguments in [1, 8) whose cube roots lie within 2^-32 of a grid step from a midpoint
// between two doubles, found by a search over random significands. Such inputs defeat any
// rounding that is not exact, and they take the exact decision in the library. Scaled by 2^(3j)
// (while normal), each has the same significand scaled by 2^j as its root.
inline constexpr double kNearMidpointReduced[] = {
    0x1.51680cb6ac1f2p+0, 0x1.bffbc04c96a0ap+0, 0x1.ecb329e88c3dbp+1, 0x1.100879b32d2cp+1,
    0x1.1940164da70efp+0, 0x1.7dbfa2096f2d1p+0, 0x1.df792fb2bb1e8p+1, 0x1.9a73dd20319f4p+0,
    0x1.1ac8124847c94p+2, 0x1.3d89094fa8283p+1, 0x1.dee4ab1142e1bp+0, 0x1.5e811147cc4f8p+0,
    0x1.41abc2a4a374cp+0, 0x1.7c894ac4b903dp+0, 0x1.0b1202a02d67dp+1, 0x1.72849188c6d75p+1,
    0x1.31637cfc3f43cp+1, 0x1.4465b79d5d50dp+0, 0x1.267e47d90cfe9p+0, 0x1.72c6d7d807f71p+0,
    0x1.fbeaa6f6632f1p+2, 0x1.1282da605e082p+0, 0x1.1678d37310408p+2, 0x1.65af3f9bff5ecp+1,
};

// A seed or a count from the environment (decimal or 0x-hex), so that a failing run can be
// repeated or widened: VNP_CBRT_SEED, VNP_CBRT_COUNT.
inline std::uint64_t environment_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    return std::strtoull(text, nullptr, 0);
}

}  // namespace veltrane::cube_root_cases
