// A motion measured against per-joint limits, and the uniform stretch that makes it keep them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/expected.hpp"
#include "motion.hpp"

namespace veltrane::trajectory {

enum class Quantity : std::uint8_t { Velocity = 0, Acceleration = 1, Jerk = 2 };

struct Limits {
    std::span<const double> velocity;
    std::span<const double> acceleration;
    std::span<const double> jerk;
};

struct LimitReport {
    // The peak that needs the largest stretch, as its ratio to the limit.
    double worst_ratio;
    std::size_t worst_joint;
    std::size_t worst_segment;
    Quantity worst_quantity;
    // The stretch that peak needs: the ratio itself, its square root or its cube root.
    double largest_need;
    bool within_limits;
};

// Measures every peak. `joint_ratios`, when not empty (3 × dof doubles), receives each joint's
// largest velocity, acceleration and jerk ratio. A ratio that is NaN fails the measurement.
core::Expected<LimitReport> measure(const Motion& motion, const Limits& limits,
                                    std::span<double> joint_ratios) noexcept;

// The smallest uniform stretch after which `motion` keeps `limits`; with a positive `period`,
// raised until the stretched duration is a whole number of periods.
core::Expected<double> feasible_stretch(const Motion& motion, const Limits& limits,
                                        double period) noexcept;

}  // namespace veltrane::trajectory
