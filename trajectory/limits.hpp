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

// What measure() reports for the motion Motion::fit() would make of `waypoints` and `knots`, and
// the failures of either, without building it: the splines are solved in `work` (reshaped to the
// path, grown only when it is too small, so that a caller measuring many paths in turn allocates
// only for a path larger than all before it) and measured where they are formed.
core::Expected<LimitReport> fit_and_measure(spline::SplineSet& work,
                                            std::span<const double> waypoints, std::size_t dof,
                                            std::span<const double> knots,
                                            const Limits& limits) noexcept;

// A segment's stretch need against limits, and the joint and quantity behind it.
struct SegmentNeed {
    double need;
    std::size_t joint;
    Quantity quantity;
};

// Each segment's need (the largest, over its joints, of the velocity ratio and the square and
// cube roots of the acceleration and jerk ratios of the exact peaks) into `needs`
// (segment_count() entries), with the first joint and quantity, in that order, that reach it. A
// NaN ratio never leads: a segment of NaN ratios alone gets NaN, joint 0 and velocity.
void segment_needs(const Motion& motion, const Limits& limits,
                   std::span<SegmentNeed> needs) noexcept;

// The smallest uniform stretch after which `motion` keeps `limits`; with a positive `period`,
// raised until the stretched duration is a whole number of periods.
core::Expected<double> feasible_stretch(const Motion& motion, const Limits& limits,
                                        double period) noexcept;

}  // namespace veltrane::trajectory
