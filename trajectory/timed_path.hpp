// The path the retime times, as one evaluation of a timing sees it.
#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "icsp/plan_workspace.hpp"
#include "limits.hpp"
#include "motion.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::trajectory {

// Which extra waypoints the path gets (inside its first and its last segment), the accelerations
// each is placed for (empty: 0), and the velocities at both ends (empty: rest).
struct Extras {
    bool first = false;
    bool last = false;
    EndVelocities accelerations;
    EndVelocities velocities;
};

// The path being timed: its positions waypoint by waypoint, with room for the extra waypoints
// that give a motion its end accelerations (zero for rest to rest), and the splines of one
// evaluation, solved by the segment kernel's moment solve (spline::SplineSet) over the
// durations, at rest or with given velocities at the first and the last waypoint. With extras
// every waypoint row holds one more sequence per extra after the joints: a unit move of that
// extra waypoint, whose end moments give the extras' placement.
class TimedPath {
  public:
    static core::Expected<TimedPath> create(std::span<const double> waypoints, std::size_t dof,
                                            const Limits& limits, const Extras& extras) noexcept;

    std::size_t waypoint_count() const noexcept { return count_; }
    std::size_t segment_count() const noexcept { return count_ - 1; }

    // Fits every joint over durations `h` and writes each segment's stretch need (the planner's
    // formula: the largest over the joints of the velocity ratio, the square root of the
    // acceleration ratio and the cube root of the jerk ratio) into `need`. A path of at least
    // four waypoints at rest without extras is measured by the planner's own pack passes (its
    // scales, the joints side by side in the widest lanes: the exact peaks but for the planner's
    // cubic coefficient floor); any other by the exact peaks one segment at a time, with the
    // extra waypoints placed first. Only a search reads these needs: every timing the retime
    // returns is checked on the exact peaks. False when the fit breaks down.
    bool evaluate(std::span<const double> h, std::span<double> need) noexcept;

    // The smoothed stretched total of durations `h`: Σh · (Σ r^p)^(1/p) over every peak's ratio r
    // in need form (the velocity ratio at every inner knot and interior turn, the square root of
    // the acceleration ratio at every knot, the cube root of the jerk ratio of every segment),
    // p = 6 · 2^doublings, with its gradient over the log-durations in `gradient`: the peaks'
    // derivatives through the moment solve come from one adjoint solve per joint over the same
    // elimination. With rest to rest the extras are placed for `h`, and held in the derivative.
    // `largest` receives the largest ratio (so Σh · largest is the plainly stretched total).
    // False when the fit breaks down.
    struct Smoothed {
        double total;
        double largest;
    };
    bool smoothed(std::span<const double> h, int doublings, std::span<double> gradient,
                  Smoothed& out) noexcept;

    // Factors the splines over durations `h` and, with rest to rest, places the extra waypoints
    // for them. False when the fit breaks down.
    bool place_extras(std::span<const double> h) noexcept;

    // The positions of every waypoint the motion passes, waypoint by waypoint.
    std::span<const double> waypoints() noexcept;

    // The velocities the motion starts and ends with (empty at rest).
    EndVelocities end_velocities() const noexcept;

    // Whether a uniform stretch would change the end states: given velocities, or extras placed
    // for an acceleration other than 0.
    bool keeps_state() const noexcept;

  private:
    TimedPath(std::size_t dof, std::size_t count, std::size_t width, spline::SplineSet splines,
              core::HeapArray<double> block, core::HeapArray<double> descent, const Limits& limits,
              bool moving, bool has_first, core::Expected<icsp::PlanWorkspace> passes) noexcept
        : passes_(std::move(passes)),
          dof_(dof),
          count_(count),
          width_(width),
          moving_(moving),
          has_first_(has_first),
          splines_(std::move(splines)),
          block_(std::move(block)),
          descent_(std::move(descent)),
          limits_(limits) {}

    double* positions() noexcept { return block_.data(); }
    double* segment_ratio_row() noexcept {
        return block_.data() + (count_ * width_) +
               (width_ == dof_ ? 0 : (count_ * dof_) + (2 * dof_));
    }
    // With given velocities: the start and then the end velocity of every sequence (width each;
    // the extras' unit moves start and end at rest).
    const double* velocities() const noexcept {
        return block_.data() + (count_ * width_) +
               (width_ == dof_ ? 0 : (count_ * dof_) + (2 * dof_)) + (3 * dof_);
    }
    spline::SplineSet::EndVelocities solve_ends() const noexcept {
        if (!moving_) {
            return {};
        }
        return {velocities(), velocities() + width_};
    }

    // place_extras() and every joint's moments over `h`.
    bool fit(std::span<const double> h) noexcept;

    // The planner's passes where they measure this path (see evaluate), else an error.
    core::Expected<icsp::PlanWorkspace> passes_;

    std::size_t dof_;
    std::size_t count_;
    std::size_t width_;
    bool moving_;
    bool has_first_;
    spline::SplineSet splines_;
    core::HeapArray<double> block_;
    // The smoothed total's work: the adjoint right-hand sides (count × width) and the reciprocals
    // of every joint's limits (3 × dof).
    core::HeapArray<double> descent_;
    Limits limits_;
};

}  // namespace veltrane::trajectory
