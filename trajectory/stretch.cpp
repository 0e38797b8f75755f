// The least uniform stretch that keeps the limits: refits of the stretched motion measured by
// the segment checks, a bracket and bisection over the ulps of the factor, and the rounding to a
// whole number of periods.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "limits.hpp"
#include "segment_checks.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

// The bracket's steps double from one ulp; this many doublings cover every factor up to far
// beyond the few ulps a refit needs.
constexpr int bracket_steps = 60;

// How many ulps the factor may be lowered to end the grid on a whole period.
constexpr int period_steps = 16;

// A stretched duration at most this far (relative) above a whole number of periods is that
// number of periods: the excess is left by the rounding of the running sums.
constexpr double period_slack = 16.0 * std::numeric_limits<double>::epsilon();

// Positive doubles in the order of their bit patterns: one step is one ulp.
std::uint64_t ulp_index(double value) noexcept {
    return std::bit_cast<std::uint64_t>(value);
}

double from_ulp_index(std::uint64_t index) noexcept {
    return std::bit_cast<double>(index);
}

// What a stretch by one factor gives: whether the refit motion keeps the limits, and where its
// last knot lies.
struct Trial {
    bool keeps_limits;
    double last_knot;
};

// A joint in a segment.
struct Place {
    std::size_t joint;
    std::size_t segment;
};

// The refits of one motion stretched by one factor after another, in work made once: the
// stretched knots and the splines of every joint over them. A trial measures the refit motion
// straight from the splines, without building it.
//
// A refused trial may stop early. Near the least feasible factor the limit a trial breaks is
// nearly always the one that led before, so the joint and segment of the last limit found broken
// (at first the leading peak of the motion) are fitted and measured alone first: when that limit
// is broken, the factor is refused without the other joints. Such a trial sees neither a
// non-finite coefficient nor a NaN ratio elsewhere, which the full check would report as a
// failure; that can only happen on a refused factor. A factor is accepted only by the full
// check, so the factor the search returns is one the full check accepts.
class StretchTrials {
  public:
    static Expected<StretchTrials> create(const Motion& motion, const Limits& limits,
                                          Place lead) noexcept {
        auto knots = HeapArray<double>::create(motion.waypoint_count());
        if (!knots) {
            return knots.error();
        }
        auto splines = spline::SplineSet::create(motion.waypoint_count(), motion.dof());
        if (!splines) {
            return splines.error();
        }
        return StretchTrials(motion, limits, std::move(knots.value()), std::move(splines.value()),
                             lead);
    }

    Expected<Trial> run(double factor) noexcept {
        const auto stretched = motion_.stretched_knots(factor, knots_.span());
        if (!stretched) {
            return stretched.error();
        }
        const double* const positions = motion_.waypoints().data();
        const auto factored =
            splines_.factor_and_solve_one(knots_.span(), positions, probe_.joint, probe_.segment);
        if (!factored) {
            return factored.error();
        }
        const double last_knot = knots_[knots_.size() - 1];
        if (probe_breaks_limit()) {
            return Trial{false, last_knot};
        }
        const auto keeps = check_in_full();
        if (!keeps) {
            return keeps.error();
        }
        return Trial{keeps.value(), last_knot};
    }

  private:
    StretchTrials(const Motion& motion, const Limits& limits, HeapArray<double> knots,
                  spline::SplineSet splines, Place lead) noexcept
        : motion_(motion),
          limits_(limits),
          knots_(std::move(knots)),
          splines_(std::move(splines)),
          probe_(lead) {}

    // The ratios of a joint's peaks in a segment to its limits.
    struct Ratios {
        double velocity;
        double acceleration;
        double jerk;
    };

    Ratios ratios(const spline::SegmentRow& row, std::size_t segment,
                  std::size_t joint) const noexcept {
        const SegmentPeaks peaks = segment_peaks(row, splines_.spacing(segment));
        return Ratios{peaks.velocity / limits_.velocity[joint],
                      peaks.acceleration / limits_.acceleration[joint],
                      peaks.jerk / limits_.jerk[joint]};
    }

    // Whether the probe's limit, solved with the factoring, is broken, by ratios that are not NaN
    // of coefficients that are all finite: a refusal the full check would reach as well, unless it
    // failed elsewhere.
    bool probe_breaks_limit() const noexcept {
        const double* const positions = motion_.waypoints().data();
        const spline::SegmentRow row = splines_.row(positions, probe_.segment, probe_.joint);
        if (!row_is_finite(row)) {
            return false;
        }
        const Ratios r = ratios(row, probe_.segment, probe_.joint);
        return r.velocity > 1.0 || r.acceleration > 1.0 || r.jerk > 1.0;
    }

    // Every peak of every joint, with the failures the refit motion's fit and measure report,
    // in their order: the first joint with a non-finite coefficient, else the first segment, and
    // joint in it, with a NaN ratio. Notes the first limit found broken as the next probe. The
    // joints of a segment are checked side by side (check_segment); only what was found is
    // then looked up one joint at a time.
    Expected<bool> check_in_full() noexcept {
        const std::size_t dof = motion_.dof();
        const double* const positions = motion_.waypoints().data();
        splines_.solve(positions, 0, dof);
        bool not_finite = false;
        const PeakBounds at_limits{
            {limits_.velocity.data(), limits_.acceleration.data(), limits_.jerk.data()},
            {1.0, 1.0, 1.0}};
        bool keeps = true;
        bool any_nan = false;
        for (std::size_t i = 0; i < motion_.segment_count(); ++i) {
            const PeakCheck found = check_segment(moment_segment(splines_, i, dof), at_limits);
            not_finite = not_finite || found.not_finite;
            if (found.above_limit && keeps) {
                probe_ = Place{first_broken(i), i};
                keeps = false;
            }
            any_nan = any_nan || found.nan;
        }
        if (not_finite) {
            const auto checked =
                check_spline_coefficients(splines_, positions, motion_.segment_count(), dof);
            if (!checked) {
                return checked.error();
            }
        }
        if (any_nan) {
            return first_nan_ratio();
        }
        return keeps;
    }

    // The first joint whose limit in `segment` is broken, where one is.
    std::size_t first_broken(std::size_t segment) const noexcept {
        const double* const positions = motion_.waypoints().data();
        for (std::size_t j = 0; j < motion_.dof(); ++j) {
            const Ratios r = ratios(splines_.row(positions, segment, j), segment, j);
            if (!(r.velocity <= 1.0 && r.acceleration <= 1.0 && r.jerk <= 1.0)) {
                return j;
            }
        }
        return 0;
    }

    PlanError first_nan_ratio() const noexcept {
        const double* const positions = motion_.waypoints().data();
        for (std::size_t i = 0; i < motion_.segment_count(); ++i) {
            for (std::size_t j = 0; j < motion_.dof(); ++j) {
                const Ratios r = ratios(splines_.row(positions, i, j), i, j);
                if (std::isnan(r.velocity) || std::isnan(r.acceleration) || std::isnan(r.jerk)) {
                    return PlanError(messages::PeakRatioNaN, j, i);
                }
            }
        }
        // Not reached: called only when a NaN ratio was seen.
        return PlanError(messages::PeakRatioNaN, std::size_t{0}, std::size_t{0});
    }

    const Motion& motion_;
    const Limits& limits_;
    HeapArray<double> knots_;
    spline::SplineSet splines_;
    Place probe_;
};

// A factor the refit check accepted, and the last knot of the motion stretched by it.
struct Accepted {
    double factor;
    double last_knot;
};

// The least factor from `start` (positive) upwards at which the refit motion keeps the limits:
// steps of 1, 2, 4, ... ulps bracket it, then a bisection over the ulps between the last factor
// refused and the first accepted finds the first accepted one. A few refits, at any path length.
Expected<Accepted> raise_until_feasible(StretchTrials& trials, double start) noexcept {
    const auto start_trial = trials.run(start);
    if (!start_trial) {
        return start_trial.error();
    }
    if (start_trial.value().keeps_limits) {
        return Accepted{start, start_trial.value().last_knot};
    }
    std::uint64_t refused = ulp_index(start);
    std::uint64_t accepted = 0;
    double accepted_last_knot = 0.0;
    for (int step = 0; step < bracket_steps && accepted == 0; ++step) {
        const std::uint64_t candidate = ulp_index(start) + (std::uint64_t{1} << step);
        if (!std::isfinite(from_ulp_index(candidate))) {
            break;
        }
        const auto trial = trials.run(from_ulp_index(candidate));
        if (!trial) {
            return trial.error();
        }
        if (trial.value().keeps_limits) {
            accepted = candidate;
            accepted_last_knot = trial.value().last_knot;
        } else {
            refused = candidate;
        }
    }
    if (accepted == 0) {
        return PlanError(messages::NoFeasibleStretch, start);
    }
    while (accepted - refused > 1) {
        const std::uint64_t middle = refused + ((accepted - refused) / 2);
        const auto trial = trials.run(from_ulp_index(middle));
        if (!trial) {
            return trial.error();
        }
        if (trial.value().keeps_limits) {
            accepted = middle;
            accepted_last_knot = trial.value().last_knot;
        } else {
            refused = middle;
        }
    }
    return Accepted{from_ulp_index(accepted), accepted_last_knot};
}

}  // namespace

Expected<double> feasible_stretch(const Motion& motion, const Limits& limits,
                                  double period) noexcept {
    const auto report = measure(motion, limits, {});
    if (!report) {
        return report.error();
    }
    // A motion in which no joint moves keeps any limit at any timing: it keeps its own.
    const double need = report.value().largest_need == 0.0 ? 1.0 : report.value().largest_need;
    if (!std::isfinite(need)) {
        return PlanError(messages::StretchNotFinite);
    }
    auto trials = StretchTrials::create(
        motion, limits, Place{report.value().worst_joint, report.value().worst_segment});
    if (!trials) {
        return trials.error();
    }
    const auto least = raise_until_feasible(trials.value(), need);
    if (!least) {
        return least.error();
    }
    const double factor = least.value().factor;
    if (period == 0.0) {
        return factor;
    }

    // The stretched motion starts on the first knot, so its duration is read off the last knot
    // of the trial that accepted the factor.
    const double duration = least.value().last_knot - motion.knots()[0];
    const double periods_needed = duration / period;
    if (!std::isfinite(periods_needed)) {
        return PlanError(messages::PeriodTooSmall, period);
    }
    double periods = std::ceil(periods_needed);
    if (periods > 1.0 && (periods - 1.0) * (1.0 + period_slack) >= periods_needed) {
        periods = periods - 1.0;
    }
    const double rounded = factor * ((periods * period) / duration);
    const auto on_periods = raise_until_feasible(trials.value(), std::max(rounded, factor));
    if (!on_periods) {
        return on_periods.error();
    }
    // The running sums may end an ulp or so past the whole number of periods, which would put one
    // more grid time just before the last knot. Lower the factor by ulps while that is so and the
    // limits still hold, never below the least feasible factor. Each accepted trial's last knot
    // is carried to the next step, so a step refits once.
    const double grid_end = motion.knots()[0] + (periods * period);
    double chosen = on_periods.value().factor;
    double chosen_last_knot = on_periods.value().last_knot;
    for (int step = 0; step < period_steps; ++step) {
        if (chosen_last_knot <= grid_end) {
            break;
        }
        const double lower = std::nextafter(chosen, 0.0);
        if (lower < factor) {
            break;
        }
        const auto lower_trial = trials.value().run(lower);
        if (!lower_trial) {
            return lower_trial.error();
        }
        if (!lower_trial.value().keeps_limits) {
            break;
        }
        chosen = lower;
        chosen_last_knot = lower_trial.value().last_knot;
    }
    return chosen;
}

}  // namespace veltrane::trajectory
