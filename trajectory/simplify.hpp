// Dense waypoints (a recording, typically) reduced to the rows a timed motion needs to pass every
// given row within a tolerance: a polyline simplification to start, then timing the kept rows
// and putting back, segment by segment, the row farthest from the timed motion until every row
// is within the tolerance of it.
#pragma once

#include <cstddef>
#include <span>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "limits.hpp"
#include "motion.hpp"
#include "retime.hpp"

namespace veltrane::trajectory {

// A timing of the kept rows. With its extras the motion has a waypoint more than the kept rows
// per extra: the second and (or) the last but one, placed by the timing for the end accelerations.
struct KeptTiming {
    Motion motion;
    // Whether the motion has an extra waypoint inside its first (last) segment.
    bool first_extra;
    bool last_extra;
};

// What times the kept rows; the loop asks it once per round.
class TimingStep {
  public:
    // `waypoints` are the given rows `rows` (ascending, the first and the last given row among
    // them), gathered row by row with their bits unchanged.
    virtual core::Expected<KeptTiming> time(std::span<const double> waypoints, std::size_t dof,
                                            std::span<const std::size_t> rows) const noexcept = 0;

  protected:
    TimingStep() = default;
    TimingStep(const TimingStep&) = default;
    TimingStep& operator=(const TimingStep&) = default;
    ~TimingStep() = default;
};

// The kept rows retimed, from the given rows' initial knots (if any) taken at the kept rows. With
// rest to rest, the motion has the retime's two extra waypoints.
class RetimedTiming final : public TimingStep {
  public:
    RetimedTiming(const Limits& limits, const RetimeSettings& settings) noexcept
        : limits_(limits), settings_(settings) {}

    core::Expected<KeptTiming> time(std::span<const double> waypoints, std::size_t dof,
                                    std::span<const std::size_t> rows) const noexcept override;

  private:
    Limits limits_;
    RetimeSettings settings_;  // its initial knots: one per given row, or none
};

struct Simplified {
    KeptTiming timing;
    core::HeapArray<std::size_t> rows;  // the kept rows, ascending
    // Over every given row, the largest joint distance |position − row| at the time found for
    // it, and the largest of those distances over their tolerances (at most 1).
    double max_deviation;
    double max_ratio;
};

// How the kept waypoints meet their rows. Exact rows: each kept waypoint is its row, bit for bit.
// The band: each kept waypoint other than the first and the last may lie anywhere within half
// the tolerance of its row, per joint, where a smoothing of the rows puts it, so the recording's
// rounding and noise do not become jerk; `times` (one per row, or empty) set how far the smoothing
// reaches. Either way the promise below is checked against the rows themselves.
struct RowFit {
    bool exact_rows;
    std::span<const double> times;
};

// Keeps the first and the last of `waypoints` (row by row, dof joints, at least two rows) and as
// few others as the loop finds, so that for every row there is a time at which every joint j of
// the timed motion is within tolerance[j] of it (dof positive values). Consecutive equal rows are
// one stop: at most one row of such a run is kept (the last one for the run that ends the
// waypoints). A recording in which every row is equal is rejected. `progress` is told, after each
// round, how many stops are within the tolerance, and may stop the loop.
core::Expected<Simplified> simplify(std::span<const double> waypoints, std::size_t dof,
                                    std::span<const double> tolerance, const RowFit& fit,
                                    const TimingStep& step, const Progress& progress) noexcept;

}  // namespace veltrane::trajectory
