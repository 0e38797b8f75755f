// How far a given waypoint lies from a motion: whether there is a time at which every joint is
// within its tolerance of the waypoint, found by the motion's own samples.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "motion.hpp"

namespace veltrane::trajectory {

// The largest speed and acceleration of one joint over one segment: the bounds that let a search
// rule out a stretch of time without sampling it.
struct JointBounds {
    double velocity;
    double acceleration;
};

// The best time a search found for one waypoint. `ratio` is the largest of |position − waypoint|
// / tolerance over the joints at `time`, as the motion samples it; at most 1 means every joint is
// within its tolerance there.
struct Witness {
    double time;
    double ratio;
    double distance;  // the largest |position − waypoint| over the joints at `time`
};

// What a search stops at: a time whose ratio is at most `good_enough`, or `evaluations` samples.
// It also stops once every time left unsampled is shown to be worse than `good_enough` or, with
// `refine` set, not better than the best found less `refine`.
struct SearchBudget {
    double good_enough;
    double refine;
    int evaluations;
};

class DeviationGauge {
  public:
    // Gathers the speed and acceleration bounds of every segment of `motion`, which the gauge
    // reads (and must outlive it).
    static core::Expected<DeviationGauge> of(const Motion& motion) noexcept;

    // The best time in [from, to] (from ≤ to, both within the motion's knots) for `waypoint` (dof
    // positions) with `tolerance` (dof positive values), looked at first at `guess` (in [from,
    // to]) and then, while the budget lasts, by halving the window where the bounds leave room
    // for a better time.
    Witness search(std::span<const double> waypoint, std::span<const double> tolerance, double from,
                   double to, double guess, const SearchBudget& budget) noexcept;

  private:
    DeviationGauge(const Motion& motion, core::HeapArray<JointBounds> bounds,
                   core::HeapArray<double> joints) noexcept
        : motion_(&motion), bounds_(std::move(bounds)), joints_(std::move(joints)) {}

    // One sample of the window's piece [lo, hi] (inside one segment) at its middle.
    struct Piece {
        double lo;
        double hi;
        std::ptrdiff_t segment;
        double lower_bound;  // no time in the piece has a smaller ratio
    };

    Witness sample(std::span<const double> waypoint, std::span<const double> tolerance, double time,
                   std::ptrdiff_t segment) noexcept;
    Piece piece(std::span<const double> waypoint, std::span<const double> tolerance, double lo,
                double hi, std::ptrdiff_t segment, Witness& best) noexcept;

    const Motion* motion_;
    core::HeapArray<JointBounds> bounds_;  // element i × dof + j: joint j in segment i
    // Work row of one sample: the dof positions, then the dof velocities.
    core::HeapArray<double> joints_;
};

}  // namespace veltrane::trajectory
