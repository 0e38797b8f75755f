#include "retime_states.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "core/heap_array.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

// The rows a state-keeping trial works in: its knots and their differences.
struct TrialRows {
    std::span<double> knots;
    std::span<double> spacing;
};

// How a trial scales the durations, by groups of segments: at each end (where a given state
// acts) the first segment, the second, the next two and the next four, each by a factor of its
// own, and those between by one more. The first and the last given segment hold the extra
// waypoint of a given acceleration, so its share of that segment is free too.
constexpr std::size_t end_bands = 4;
constexpr std::size_t group_count = (2 * end_bands) + 1;
constexpr std::size_t middle_group = 2 * end_bands;
using Scale = std::array<double, group_count>;

// The band of a segment `from_end` segments away from its end, or end_bands past them.
constexpr std::size_t band_of(std::size_t from_end) noexcept {
    std::size_t band = 0;
    std::size_t reach = 1;
    while (band < end_bands && from_end >= reach) {
        ++band;
        reach = reach * 2;
    }
    return band;
}

// The group of segment i of `segments`: the band of the nearer end (the start's on a tie).
constexpr std::size_t group_of(std::size_t i, std::size_t segments) noexcept {
    const std::size_t from_start = i;
    const std::size_t from_end = segments - 1 - i;
    if (from_start <= from_end) {
        const std::size_t band = band_of(from_start);
        return band == end_bands ? middle_group : band;
    }
    const std::size_t band = band_of(from_end);
    return band == end_bands ? middle_group : end_bands + band;
}

// One factor for the two segments next to each end, another for those between.
Scale ends_and_middle(double ends, double middle) noexcept {
    Scale scale{};
    scale.fill(middle);
    scale[0] = ends;
    scale[1] = ends;
    scale[end_bands] = ends;
    scale[end_bands + 1] = ends;
    return scale;
}

// `knots` with their durations scaled, and the differences of the result.
Expected<void> scale_knots(std::span<const double> knots, const Scale& scale,
                           const TrialRows& rows) noexcept {
    const std::size_t segments = knots.size() - 1;
    rows.knots[0] = knots[0];
    for (std::size_t i = 0; i < segments; ++i) {
        const double factor = scale[group_of(i, segments)];
        rows.knots[i + 1] = rows.knots[i] + ((knots[i + 1] - knots[i]) * factor);
        rows.spacing[i] = rows.knots[i + 1] - rows.knots[i];
        if (!(std::isfinite(rows.knots[i + 1]) && rows.spacing[i] > 0.0)) {
            return PlanError(messages::StateCannotContinue);
        }
    }
    return {};
}

// The motion at `knots` with their durations times `factor` and its given end velocities kept
// (not divided by the factor, as a uniform stretch would).
Expected<Motion> state_keeping_fit(TimedPath& path, std::size_t dof, std::span<const double> knots,
                                   const Scale& factor, const TrialRows& rows) noexcept {
    const auto scaled = scale_knots(knots, factor, rows);
    if (!scaled) {
        return scaled.error();
    }
    // With given velocities the extras' placement changes with the durations, not only in scale.
    // A placement starts from the last one, which a trial far off may have left far away: the
    // second one starts close and meets the accelerations to the rounding.
    for (int pass = 0; pass < 2; ++pass) {
        if (!path.place_extras(rows.spacing)) {
            return PlanError(messages::RetimeFitFailed);
        }
    }
    return Motion::fit(path.waypoints(), dof, rows.knots, path.end_velocities());
}

Expected<LimitReport> state_keeping_trial(TimedPath& path, std::size_t dof,
                                          std::span<const double> knots, const Scale& factor,
                                          const Limits& limits, const TrialRows& rows) noexcept {
    const auto motion = state_keeping_fit(path, dof, knots, factor, rows);
    if (!motion) {
        return motion.error();
    }
    return measure(motion.value(), limits, {});
}

// A uniform stretch divides a given end velocity by its factor, so a motion that must keep its
// end velocities searches its factor instead: each trial refits at the durations times the factor
// with the velocities as given and steps the factor by the need the trial measured (a stretch by
// k is about right where the velocities play little part); once a trial keeps the limits, only
// shorter factors are tried, while they gain, and the shortest that keeps them is taken. Where no
// trial keeps them, no timing of this family continues from the given state. With a period, the
// duration is then raised to the first whole number of periods at which a trial keeps the limits.
constexpr int state_trials = 48;
constexpr double least_step = 1.0 + 0x1p-20;
constexpr int period_trials = 4;
constexpr int scan_lowest = -40;
constexpr int scan_highest = 80;
constexpr int scan_halvings = 24;

Expected<Motion> uniform_state_keeping(TimedPath& path, std::size_t dof,
                                       std::span<const double> knots, const Limits& limits,
                                       double period, const TrialRows& stretched) noexcept {
    double factor = 1.0;
    double best = 0.0;
    for (int trial = 0; trial < state_trials; ++trial) {
        const auto report = state_keeping_trial(path, dof, knots, ends_and_middle(factor, factor),
                                                limits, stretched);
        // A trial that breaks down or measures no finite need ends the stepping; the scan below
        // may still find a factor.
        if (!report || !std::isfinite(report.value().largest_need)) {
            break;
        }
        const double need = report.value().largest_need;
        if (report.value().within_limits && (best == 0.0 || factor < best)) {
            best = factor;
        }
        double next = factor * need;
        if (best == 0.0 && !(next >= factor * least_step)) {
            // The need does not grow the factor: grow it a little more every trial.
            next = factor * (least_step + (0.01 * trial));
        }
        if (best != 0.0 && !(next < best / least_step)) {
            break;
        }
        factor = next;
    }
    if (best == 0.0) {
        // The need's steps found no factor (from a given acceleration the velocity need grows
        // with the durations while the jerk need shrinks, and a step may overshoot the window
        // between them): the factors 2^(i/4) are scanned from short to long, and the first that
        // keeps the limits is lowered by halving toward the one before it.
        double below = 0.0;
        for (int i = scan_lowest; i <= scan_highest && best == 0.0; ++i) {
            const double tried = std::exp2(static_cast<double>(i) / 4.0);
            const auto report = state_keeping_trial(path, dof, knots, ends_and_middle(tried, tried),
                                                    limits, stretched);
            if (report && report.value().within_limits) {
                best = tried;
            } else {
                below = tried;
            }
        }
        for (int halving = 0; best != 0.0 && below != 0.0 && halving < scan_halvings; ++halving) {
            const double middle = 0.5 * (below + best);
            const auto report = state_keeping_trial(
                path, dof, knots, ends_and_middle(middle, middle), limits, stretched);
            if (report && report.value().within_limits) {
                best = middle;
            } else {
                below = middle;
            }
        }
    }
    if (best == 0.0) {
        return PlanError(messages::StateCannotContinue);
    }
    if (period == 0.0) {
        // The uniform factor is what the ends need; the segments between them, where the state's
        // influence has faded, are then shortened as far as a trial keeps the limits: by the
        // factors 2^(-i/4) while they do, then by halving toward the first that does not.
        double keep = 1.0;
        double fails = 0.0;
        for (int i = 1; i <= scan_highest && fails == 0.0; ++i) {
            const double tried = std::exp2(-static_cast<double>(i) / 4.0);
            const auto report = state_keeping_trial(
                path, dof, knots, ends_and_middle(best, best * tried), limits, stretched);
            if (report && report.value().within_limits) {
                keep = tried;
            } else {
                fails = tried;
            }
        }
        for (int halving = 0; fails != 0.0 && halving < scan_halvings; ++halving) {
            const double middle = 0.5 * (fails + keep);
            const auto report = state_keeping_trial(
                path, dof, knots, ends_and_middle(best, best * middle), limits, stretched);
            if (report && report.value().within_limits) {
                keep = middle;
            } else {
                fails = middle;
            }
        }
        return state_keeping_fit(path, dof, knots, ends_and_middle(best, best * keep), stretched);
    }
    const double duration = (knots[knots.size() - 1] - knots[0]) * best;
    const double periods_needed = duration / period;
    if (!std::isfinite(periods_needed)) {
        return PlanError(messages::PeriodTooSmall, period);
    }
    for (int extra = 0; extra < period_trials; ++extra) {
        const double periods = std::ceil(periods_needed) + static_cast<double>(extra);
        const double rounded = best * ((periods * period) / duration);
        const auto report = state_keeping_trial(path, dof, knots, ends_and_middle(rounded, rounded),
                                                limits, stretched);
        if (!report) {
            return report.error();
        }
        if (report.value().within_limits) {
            return state_keeping_fit(path, dof, knots, ends_and_middle(rounded, rounded),
                                     stretched);
        }
    }
    return PlanError(messages::StateCannotContinue);
}

// The search over the groups' factors: from the given knots (every factor 1), a pattern search
// tries each group's factor, and all factors together, a step shorter and a step longer, moves
// to the first trial that lowers the merit and halves the step (in its logarithm) after a pass
// without a move. The merit of a trial that keeps the limits is its duration; of one that does
// not, its duration times the fourth power of its largest need, so that the search, which may
// start beyond the limits, is drawn toward them but never prefers a trial beyond them to one
// that keeps them at the same duration. The shortest trial that keeps the limits is the result.
constexpr double first_step = 2.0;
constexpr double last_step = 1.0 + 0x1p-24;
constexpr double least_excess = 1.0 + 0x1p-6;
// Trials at most: fewer on long paths, where each costs more.
constexpr std::size_t most_trials = 1200;
constexpr std::size_t least_trials = 60;
constexpr std::size_t trial_work = 600000;
constexpr int scan_steps = 25;

struct PatternResult {
    Scale scale;
    double duration;
};

Expected<PatternResult> pattern_search(TimedPath& path, std::size_t dof,
                                       std::span<const double> knots, const Limits& limits,
                                       const TrialRows& rows) noexcept {
    const std::size_t segments = knots.size() - 1;
    std::array<bool, group_count> present{};
    for (std::size_t i = 0; i < segments; ++i) {
        present[group_of(i, segments)] = true;
    }
    const std::size_t cap =
        std::clamp(trial_work / std::max<std::size_t>(segments, 1), least_trials, most_trials);
    std::size_t trials = 0;
    PatternResult best{Scale{}, std::numeric_limits<double>::infinity()};
    Expected<void> failure{};
    const auto merit_of = [&](const Scale& scale) {
        ++trials;
        const auto report = state_keeping_trial(path, dof, knots, scale, limits, rows);
        if (!report) {
            if (core::out_of_memory().pattern() == report.error().pattern()) {
                failure = report.error();
            }
            return std::numeric_limits<double>::infinity();
        }
        const double duration = rows.knots[segments] - rows.knots[0];
        if (report.value().within_limits) {
            if (duration < best.duration) {
                best = PatternResult{scale, duration};
            }
            return duration;
        }
        const double need = report.value().largest_need;
        if (!std::isfinite(need)) {
            return std::numeric_limits<double>::infinity();
        }
        const double excess = need > least_excess ? need : least_excess;
        const double square = excess * excess;
        return duration * (square * square);
    };
    // The directions: every factor; each group's; the first (last) given segment's two groups;
    // every band of an end.
    using Mask = std::array<bool, group_count>;
    constexpr std::size_t direction_count = 1 + group_count + 4;
    std::array<Mask, direction_count> directions{};
    directions[0].fill(true);
    for (std::size_t g = 0; g < group_count; ++g) {
        directions[1 + g][g] = present[g];
    }
    for (std::size_t band = 0; band < end_bands; ++band) {
        directions[1 + group_count][band] = band < 2 && present[band];
        directions[2 + group_count][end_bands + band] = band < 2 && present[end_bands + band];
        directions[3 + group_count][band] = present[band];
        directions[4 + group_count][end_bands + band] = present[end_bands + band];
    }
    const auto moved_by = [](const Scale& scale, const Mask& mask, double by) {
        Scale moved = scale;
        for (std::size_t g = 0; g < group_count; ++g) {
            moved[g] = mask[g] ? moved[g] * by : moved[g];
        }
        return moved;
    };
    Scale current{};
    current.fill(1.0);
    double merit = merit_of(current);
    // The given knots say little about how long the first (last) given segment takes from the
    // given state, or where in it its extra waypoint serves best: the segment's factor is scanned
    // first, from 1/256 to 16 in steps of √2, each with the share of its part next to the end
    // 1/4, 1/2, 1, 2 and 4 times the given one.
    const double root_two = std::sqrt(2.0);
    for (const std::size_t end : {std::size_t{0}, end_bands}) {
        const std::size_t pair = end == 0 ? 1 + group_count : 2 + group_count;
        const Scale from = current;
        double by = 1.0 / 256.0;
        for (int k = 0; k < scan_steps && failure; ++k, by = by * root_two) {
            for (const double share : {0.25, 0.5, 1.0, 2.0, 4.0}) {
                Scale tried = moved_by(from, directions[pair], by);
                tried[end] = tried[end] * share;
                const double tried_merit = merit_of(tried);
                if (tried_merit < merit) {
                    current = tried;
                    merit = tried_merit;
                }
            }
        }
    }
    double step = first_step;
    while (failure && trials < cap && step > last_step) {
        bool moved = false;
        for (std::size_t d = 0; d < direction_count && trials < cap; ++d) {
            if (std::none_of(directions[d].begin(), directions[d].end(),
                             [](bool taken) { return taken; })) {
                continue;
            }
            for (const double by : {1.0 / step, step}) {
                const Scale tried = moved_by(current, directions[d], by);
                const double tried_merit = merit_of(tried);
                if (tried_merit < merit) {
                    current = tried;
                    merit = tried_merit;
                    moved = true;
                    break;
                }
            }
        }
        if (!moved) {
            step = std::sqrt(step);
        }
    }
    if (!failure) {
        return failure.error();
    }
    return best;
}

}  // namespace

Expected<Motion> state_keeping_motion(TimedPath& path, std::size_t dof,
                                      std::span<const double> knots, const Limits& limits,
                                      double period) noexcept {
    auto work = HeapArray<double>::create((2 * knots.size()) - 1);
    if (!work) {
        return work.error();
    }
    const TrialRows rows{work.value().span().first(knots.size()),
                         work.value().span().subspan(knots.size())};
    const auto searched = pattern_search(path, dof, knots, limits, rows);
    if (!searched) {
        return searched.error();
    }
    const PatternResult& best = searched.value();
    if (!(best.duration < std::numeric_limits<double>::infinity())) {
        // No trial kept the limits: the uniform factors, scanned widely, may still find one.
        return uniform_state_keeping(path, dof, knots, limits, period, rows);
    }
    if (period == 0.0) {
        return state_keeping_fit(path, dof, knots, best.scale, rows);
    }
    // With a period, every factor is raised together to the first whole number of periods at
    // which a trial keeps the limits.
    const double periods_needed = best.duration / period;
    if (!std::isfinite(periods_needed)) {
        return PlanError(messages::PeriodTooSmall, period);
    }
    for (int extra = 0; extra < period_trials; ++extra) {
        const double periods = std::ceil(periods_needed) + static_cast<double>(extra);
        const double raise = (periods * period) / best.duration;
        Scale rounded = best.scale;
        for (double& factor : rounded) {
            factor = factor * raise;
        }
        const auto report = state_keeping_trial(path, dof, knots, rounded, limits, rows);
        if (!report) {
            return report.error();
        }
        if (report.value().within_limits) {
            return state_keeping_fit(path, dof, knots, rounded, rows);
        }
    }
    return uniform_state_keeping(path, dof, knots, limits, period, rows);
}
}  // namespace veltrane::trajectory
