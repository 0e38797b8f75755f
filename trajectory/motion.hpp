// The motion of every joint over one list of knot times: the clamped splines fitted through the
// waypoints, kept segment by segment so that sampling one time touches one block of rows.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "spline/cubic_spline.hpp"

namespace veltrane::trajectory {

// Position, velocity, acceleration and jerk of one joint at one time.
struct JointState {
    double position;
    double velocity;
    double acceleration;
    double jerk;
};

// The largest absolute velocity and acceleration of one joint in one segment, and its jerk.
struct SegmentPeaks {
    double velocity;
    double acceleration;
    double jerk;
};

class Motion {
  public:
    // Fits one clamped spline per joint through `waypoints` (waypoint_count × dof, waypoint by
    // waypoint) at `knots` (waypoint_count finite, strictly increasing times).
    static core::Expected<Motion> fit(std::span<const double> waypoints, std::size_t dof,
                                      std::span<const double> knots) noexcept;

    // The same waypoints at knots whose segment durations are this motion's times `factor`.
    core::Expected<Motion> stretched(double factor) const noexcept;

    std::size_t dof() const noexcept { return dof_; }
    std::size_t waypoint_count() const noexcept { return knots_.size(); }
    std::size_t segment_count() const noexcept { return knots_.size() - 1; }
    std::span<const double> knots() const noexcept { return knots_.span(); }
    // The waypoints the motion passes, waypoint_count() × dof(), waypoint by waypoint.
    std::span<const double> waypoints() const noexcept { return waypoints_.span(); }
    double duration() const noexcept { return knots_[knots_.size() - 1] - knots_[0]; }

    // Segment index for `time` (not NaN): the segment that starts at or before it, the last
    // segment for the last knot, and -1 / segment_count() before the first / after the last knot.
    // `hint` is tried first, so ascending times cost no search.
    std::ptrdiff_t locate(double time, std::ptrdiff_t hint) const noexcept;

    // All dof joints at `time`, located in `segment` as locate() gave it.
    void sample(double time, std::ptrdiff_t segment, std::span<JointState> joints) const noexcept;

    SegmentPeaks peaks(std::size_t segment, std::size_t joint) const noexcept;

  private:
    Motion(std::size_t dof, core::HeapArray<double> knots, core::HeapArray<double> waypoints,
           core::HeapArray<spline::SegmentRow> rows) noexcept
        : dof_(dof),
          knots_(std::move(knots)),
          waypoints_(std::move(waypoints)),
          rows_(std::move(rows)) {}

    std::size_t dof_;
    core::HeapArray<double> knots_;
    core::HeapArray<double> waypoints_;         // waypoint by waypoint, as the host gave them
    core::HeapArray<spline::SegmentRow> rows_;  // element i × dof + j: joint j in segment i
};

}  // namespace veltrane::trajectory
