#include "retime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "icsp/icsp_plan.hpp"
#include "timed_path.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

constexpr std::int32_t default_budget = 800;

// The smoothing length starts at this share of the first stretched duration and shrinks by the
// factor below each round, down to the floor.
constexpr double first_smoothing_share = 0.05;
constexpr double smoothing_shrink = 0.98;
// The floor is √(floor_share · v/j) for the joint with the smallest v/j: the time over which
// that joint's jerk limit can change its acceleration by a small share of what its velocity
// limit allows, the finest detail worth following.
constexpr double floor_share = 0.03;

// With rest to rest, the extra waypoints split the first and the last given segment at this
// share of their duration, seen from the path's end.
constexpr double extra_share = 0.25;

// The larger of two ratios, without std::fmax's call: a NaN the fit may leave is not carried,
// but the final motion is measured by the library's own check, which refuses it.
double larger(double a, double b) noexcept {
    return b > a ? b : a;
}

double sum_of(std::span<const double> values) noexcept {
    double total = 0.0;
    for (const double value : values) {
        total = total + value;
    }
    return total;
}

// The durations' smoothing: g solves (I + L)·g = f, L the Laplacian of the chain of segments with
// edge weights σ²/(hᵢ·hᵢ₊₁). The matrix is symmetric and diagonally dominant, so elimination
// without exchanges is stable; `upper` is a work row.
void smooth(std::span<const double> h, double sigma, std::span<double> f,
            std::span<double> upper) noexcept {
    const std::size_t count = f.size();
    if (count < 2) {
        return;
    }
    const double sigma2 = sigma * sigma;
    double previous_weight = 0.0;
    double previous_upper = 0.0;
    double previous_value = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double weight = i + 1 < count ? sigma2 / (h[i] * h[i + 1]) : 0.0;
        const double diagonal = (1.0 + previous_weight) + weight;
        const double pivot = diagonal - (previous_weight * previous_upper);
        const double value = (f[i] + (previous_weight * previous_value)) / pivot;
        // The eliminated super-diagonal, negated: the off-diagonal entries are −weight.
        upper[i] = weight / pivot;
        f[i] = value;
        previous_weight = weight;
        previous_upper = upper[i];
        previous_value = value;
    }
    for (std::size_t i = count - 1; i-- > 0;) {
        f[i] = f[i] + (upper[i] * f[i + 1]);
    }
}

// One search: from the Euclidean durations, `rounds` evaluations, each followed by the
// per-segment update; the shortest stretched iterate so far is kept in `best` (its total in
// `best_total`).
struct SearchRows {
    std::span<double> h;
    std::span<double> need;
    std::span<double> factor;
    std::span<double> upper;
    std::span<double> best;
};

// How a search ended: with a kept iterate, without one, or stopped by the host.
enum class SearchEnd : std::uint8_t { Done, Failed, Stopped };

// The budget a search spends its rounds from, and who is told of each round.
struct Budget {
    const Progress& progress;
    std::int32_t spent;  // evaluations before this search
    std::int32_t total;
};

SearchEnd search(TimedPath& path, std::span<const double> start, double floor, bool dilate,
                 std::int32_t rounds, const SearchRows& rows, const Budget& budget,
                 double& best_total) noexcept {
    const std::size_t segments = path.segment_count();
    std::copy(start.begin(), start.end(), rows.h.begin());
    double sigma = 0.0;
    for (std::int32_t round = 0; round < rounds; ++round) {
        if (budget.progress.stop(VELTRANE_PROGRESS_RETIME, 0, budget.spent + round, budget.total)) {
            return SearchEnd::Stopped;
        }
        // An iterate whose fit breaks down ends the search; the kept one stands.
        if (!path.evaluate(rows.h, rows.need)) {
            return round > 0 ? SearchEnd::Done : SearchEnd::Failed;
        }
        const double stretch = *std::max_element(rows.need.begin(), rows.need.end());
        for (std::size_t i = 0; i < segments; ++i) {
            rows.h[i] = rows.h[i] * stretch;
            rows.need[i] = rows.need[i] / stretch;
        }
        const double total = sum_of(rows.h);
        if (!std::isfinite(total)) {
            return SearchEnd::Failed;
        }
        if (total < best_total) {
            best_total = total;
            std::copy(rows.h.begin(), rows.h.end(), rows.best.begin());
        }
        if (round == 0) {
            sigma = first_smoothing_share * total;
        }
        for (std::size_t i = 0; i < segments; ++i) {
            double value = rows.need[i];
            if (dilate) {
                value = larger(value, i > 0 ? rows.need[i - 1] : 0.0);
                value = larger(value, i + 1 < segments ? rows.need[i + 1] : 0.0);
            }
            rows.factor[i] = std::sqrt(value);
        }
        smooth(rows.h, sigma, rows.factor, rows.upper);
        for (std::size_t i = 0; i < segments; ++i) {
            rows.h[i] = rows.h[i] * rows.factor[i];
        }
        sigma = std::fmax(floor, sigma * smoothing_shrink);
    }
    return SearchEnd::Done;
}

PlanError search_failure() noexcept {
    return PlanError(messages::RetimeFitFailed);
}

// The durations of the timed path from those of the given segments: with rest to rest the first
// and the last given segment are split by their extra waypoint.
void split_ends(std::span<const double> given, bool rest_to_rest, std::span<double> out) noexcept {
    const std::size_t last = given.size() - 1;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const double length = given[i];
        if (rest_to_rest && i == 0 && i == last) {
            out[at++] = length * extra_share;
            out[at++] = length * (1.0 - (2.0 * extra_share));
            out[at++] = length * extra_share;
        } else if (rest_to_rest && (i == 0 || i == last)) {
            out[at++] = length * (i == 0 ? extra_share : 1.0 - extra_share);
            out[at++] = length * (i == 0 ? 1.0 - extra_share : extra_share);
        } else {
            out[at++] = length;
        }
    }
}

// Knots `first` + the running sums of `h`.
void fill_knots(double first, std::span<const double> h, std::span<double> knots) noexcept {
    knots[0] = first;
    for (std::size_t i = 0; i < h.size(); ++i) {
        knots[i + 1] = knots[i] + h[i];
    }
}

// The motion through the path's waypoints at `knots` (with rest to rest, the extras placed for
// them), stretched to the limits. `spacing` is a work row.
Expected<Motion> stretched_motion(TimedPath& path, std::size_t dof, std::span<const double> knots,
                                  const Limits& limits, double period,
                                  std::span<double> spacing) noexcept {
    // The extras are placed over the durations the fit will see, the knots' differences.
    for (std::size_t i = 0; i < spacing.size(); ++i) {
        spacing[i] = knots[i + 1] - knots[i];
        if (!(spacing[i] > 0.0)) {
            return PlanError(messages::RetimeAxisNotIncreasing, i);
        }
    }
    if (!path.place_extras(spacing)) {
        return search_failure();
    }
    auto motion = Motion::fit(path.waypoints(), dof, knots);
    if (!motion) {
        return motion.error();
    }
    const auto factor = feasible_stretch(motion.value(), limits, period);
    if (!factor) {
        return factor.error();
    }
    return motion.value().stretched(factor.value());
}

bool is_out_of_memory(const PlanError& error) noexcept {
    return error.pattern() == core::out_of_memory().pattern();
}

// The planner's timing of the given waypoints with its defaults (threshold 1e-3, at most 1000
// duration updates, no final scale test), the planning call's bits: its knots into `knots`.
// False where the planner makes none (fewer than four waypoints, or it fails); only running out
// of memory fails the retime.
constexpr double planner_threshold = 1e-3;
constexpr std::uint64_t planner_iterations = 1000;

Expected<bool> planner_knots(std::span<const double> waypoints, std::size_t dof,
                             const Limits& limits, std::span<double> knots) noexcept {
    const std::size_t given = waypoints.size() / dof;
    if (given < 4) {
        return false;
    }
    const icsp::PlanInputs inputs{waypoints,           given,      dof, limits.velocity,
                                  limits.acceleration, limits.jerk};
    const icsp::PlanOptions options{planner_threshold, planner_iterations, false, 0.0};
    const auto planned = icsp::icsp_plan(inputs, options);
    if (!planned) {
        if (is_out_of_memory(planned.error())) {
            return planned.error();
        }
        return false;
    }
    const std::span<const double> planned_knots = planned.value().time_knots.span();
    std::copy(planned_knots.begin(), planned_knots.end(), knots.begin());
    return true;
}

Expected<void> check_retimed_waypoints(std::span<const double> waypoints,
                                       std::size_t dof) noexcept {
    for (const double value : waypoints) {
        if (!std::isfinite(value)) {
            return PlanError(messages::WaypointsNotFinite);
        }
    }
    const std::size_t count = waypoints.size() / dof;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (std::equal(waypoints.begin() + static_cast<std::ptrdiff_t>(i * dof),
                       waypoints.begin() + static_cast<std::ptrdiff_t>((i + 1) * dof),
                       waypoints.begin() + static_cast<std::ptrdiff_t>((i + 1) * dof))) {
            return PlanError(messages::RepeatedWaypoint, i, i + 1);
        }
    }
    return {};
}

}  // namespace

Expected<Motion> retime(std::span<const double> waypoints, std::size_t dof, const Limits& limits,
                        const RetimeSettings& settings) noexcept {
    const auto checked = check_retimed_waypoints(waypoints, dof);
    if (!checked) {
        return checked.error();
    }
    const std::size_t given = waypoints.size() / dof;
    const std::span<const double> initial = settings.initial_knots;
    if (!initial.empty()) {
        if (initial.size() != given) {
            return PlanError(messages::InitialKnotCount, given);
        }
        for (std::size_t i = 0; i + 1 < given; ++i) {
            const double length = initial[i + 1] - initial[i];
            if (!(std::isfinite(initial[i]) && std::isfinite(length) && length > 0.0)) {
                return PlanError(messages::InitialKnotsNotIncreasing, i, length);
            }
        }
    }
    if (settings.evaluation_budget < 0 || settings.evaluation_budget == 1) {
        return PlanError(messages::BudgetInvalid);
    }
    const std::int32_t budget =
        settings.evaluation_budget == 0 ? default_budget : settings.evaluation_budget;

    auto path = TimedPath::create(waypoints, dof, limits, settings.rest_to_rest);
    if (!path) {
        return path.error();
    }
    const std::size_t count = path.value().waypoint_count();
    const std::size_t segments = count - 1;
    // Rows: given (given − 1), start, h, need, factor, upper, best (segments each), knots and the
    // given timing (given).
    auto block = HeapArray<double>::create((given - 1) + (6 * segments) + count + given);
    if (!block) {
        return block.error();
    }
    double* const base = block.value().data();
    const std::span<double> given_lengths(base, given - 1);
    const std::span<double> start(base + (given - 1), segments);
    const SearchRows rows{
        .h = {start.data() + segments, segments},
        .need = {start.data() + (2 * segments), segments},
        .factor = {start.data() + (3 * segments), segments},
        .upper = {start.data() + (4 * segments), segments},
        .best = {start.data() + (5 * segments), segments},
    };
    const std::span<double> knots(start.data() + (6 * segments), count);
    const std::span<double> given_knots(knots.data() + count, given);

    // The search starts from each given segment as long as its Euclidean length, taken relative to
    // the segment's largest step so that neither tiny nor huge steps under- or overflow in the
    // squares. Only a step that itself overflows fails.
    for (std::size_t i = 0; i + 1 < given; ++i) {
        const double* const from = waypoints.data() + (i * dof);
        double largest = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            largest = larger(largest, std::fabs(from[dof + j] - from[j]));
        }
        if (!(std::isfinite(largest) && largest > 0.0)) {
            return PlanError(messages::SegmentLengthNotPositive, i);
        }
        double sum = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            const double share = (from[dof + j] - from[j]) / largest;
            sum = sum + (share * share);
        }
        given_lengths[i] = largest * std::sqrt(sum);
    }
    split_ends(given_lengths, settings.rest_to_rest, start);

    double smallest_ratio = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < dof; ++j) {
        smallest_ratio = std::fmin(smallest_ratio, limits.velocity[j] / limits.jerk[j]);
    }
    const double floor = std::sqrt(floor_share * smallest_ratio);

    double best_total = std::numeric_limits<double>::infinity();
    const std::int32_t plain_rounds = budget / 2;
    const std::int32_t dilated_rounds = budget - plain_rounds;
    for (const bool dilate : {false, true}) {
        const std::int32_t rounds = dilate ? dilated_rounds : plain_rounds;
        const Budget spending{settings.progress, dilate ? plain_rounds : 0, budget};
        const SearchEnd end =
            search(path.value(), start, floor, dilate, rounds, rows, spending, best_total);
        if (end == SearchEnd::Stopped) {
            return stopped();
        }
        if (end == SearchEnd::Failed) {
            return search_failure();
        }
    }
    const double first = initial.empty() ? 0.0 : initial[0];
    fill_knots(first, rows.best, knots);
    auto found = stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
    if (!found) {
        return found;
    }

    // The given timing stretched uniformly, or without one the planner's: its own knots, or with
    // rest to rest its first and last segments split as the search's start splits them.
    if (initial.empty()) {
        const auto planned = planner_knots(waypoints, dof, limits, given_knots);
        if (!planned) {
            return planned.error();
        }
        if (!planned.value()) {
            return found;
        }
    } else {
        std::copy(initial.begin(), initial.end(), given_knots.begin());
    }
    if (settings.rest_to_rest) {
        for (std::size_t i = 0; i + 1 < given; ++i) {
            given_lengths[i] = given_knots[i + 1] - given_knots[i];
        }
        split_ends(given_lengths, true, start);
        fill_knots(first, start, knots);
    } else {
        std::copy(given_knots.begin(), given_knots.end(), knots.begin());
    }
    auto from_initial = stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
    if (!from_initial) {
        // The planner's timing is only a candidate: where it cannot be stretched the search's
        // result stands.
        if (initial.empty() && !is_out_of_memory(from_initial.error())) {
            return found;
        }
        return from_initial;
    }
    if (from_initial.value().duration() < found.value().duration()) {
        return from_initial;
    }
    return found;
}

}  // namespace veltrane::trajectory
