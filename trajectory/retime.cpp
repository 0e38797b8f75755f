#include "retime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "icsp/icsp_plan.hpp"
#include "retime_states.hpp"
#include "timed_path.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

constexpr std::int32_t default_budget = 480;
// The searches' share of the budget at most; the descent takes the rest.
constexpr std::int32_t search_budget = 400;
// A path of fewer segments than this gets, by default, more descent evaluations: the descent's
// share of the default times the square of this count over its own, up to max_default_descent.
// Short paths gain the most from a longer descent, and their evaluations cost little.
constexpr std::int32_t full_work_segments = 99;
constexpr std::int32_t max_default_descent = 1000;

// The default budget for a path of `segments` segments.
std::int32_t default_budget_for(std::size_t segments) noexcept {
    constexpr std::int32_t descent = default_budget - search_budget;
    if (segments == 0 || segments >= static_cast<std::size_t>(full_work_segments)) {
        return default_budget;
    }
    const auto share = static_cast<std::int32_t>(segments);
    const std::int32_t scaled =
        (((descent * full_work_segments) / share) * full_work_segments) / share;
    return search_budget + (scaled < max_default_descent ? scaled : max_default_descent);
}

// The smoothing length starts at this share of the first stretched duration and shrinks by the
// factor below each round, down to the floor.
constexpr double first_smoothing_share = 0.05;
constexpr double smoothing_shrink = 0.97;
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
        const double inverse_pivot = 1.0 / (diagonal - (previous_weight * previous_upper));
        const double value = (f[i] + (previous_weight * previous_value)) * inverse_pivot;
        // The eliminated super-diagonal, negated: the off-diagonal entries are −weight.
        upper[i] = weight * inverse_pivot;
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
        const double inverse_stretch = 1.0 / stretch;
        for (std::size_t i = 0; i < segments; ++i) {
            rows.h[i] = rows.h[i] * stretch;
            rows.need[i] = rows.need[i] * inverse_stretch;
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

// The coupled descent: quasi-Newton steps (L-BFGS) on the smoothed stretched total of
// TimedPath::smoothed, whose gradient carries how every segment's peaks depend on all durations
// through the moment solve. The durations are h = base · φ(u), φ(u) = 1 + u for u ≥ 0 and
// 1 / (1 − u) below, a positive, monotone, once differentiable stand-in for exp that needs no
// library function; d log h / du = 1 / (1 + |u|). The smoothing sharpens in stages of
// descent_stage evaluations (p = 6 · 2^3 = 48 up to 6 · 2^7 = 768), each re-based at the best
// durations so far, its curvature pairs carried over. The best durations by their plain stretched
// total (Σh · the largest ratio) are kept in `best`.
constexpr int descent_first_doublings = 3;
constexpr int descent_last_doublings = 7;
constexpr std::size_t descent_memory = 6;
// No coordinate moves more than this in u in one step, and a step is halved at most this often.
constexpr double descent_trust = 0.25;
constexpr int descent_halvings = 40;
// Evaluations per stage of sharpness.
constexpr std::int32_t descent_stage = 16;

struct DescentRows {
    std::span<double> base;
    std::span<double> u;
    std::span<double> h;
    std::span<double> gradient;
    std::span<double> direction;
    std::span<double> trial_u;
    std::span<double> trial_gradient;
    std::span<double> best;
    // descent_memory pairs of steps and gradient changes.
    std::span<double> steps;
    std::span<double> changes;
};

double mapped(double base, double u) noexcept {
    return u >= 0.0 ? base * (1.0 + u) : base / (1.0 - u);
}

double dot(std::span<const double> a, std::span<const double> b) noexcept {
    double total = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        total = total + (a[i] * b[i]);
    }
    return total;
}

class Descent {
  public:
    Descent(TimedPath& path, const DescentRows& rows, std::int32_t evaluations,
            const Budget& budget) noexcept
        : path_(path), rows_(rows), left_(evaluations), budget_(budget) {}

    // Whether the host asked to stop.
    bool stopped() const noexcept { return stopped_; }

    // From durations `start`. Every stage has a fixed share of evaluations, and the last
    // sharpness is run again from the best durations while a stage still improves them, so that a
    // larger budget only lengthens the same sequence of evaluations. A stage whose fit breaks
    // down ends the descent; the best durations stand.
    void run(std::span<const double> start, double& best_total) noexcept {
        std::copy(start.begin(), start.end(), rows_.best.begin());
        for (int doublings = descent_first_doublings; left_ > 0; ++doublings) {
            const double before = best_total;
            const std::int32_t stop = left_ > descent_stage ? left_ - descent_stage : 0;
            const int sharpness =
                doublings < descent_last_doublings ? doublings : descent_last_doublings;
            if (!run_stage(sharpness, stop, best_total) ||
                (sharpness == descent_last_doublings && !(best_total < before))) {
                return;
            }
        }
    }

  private:
    // The smoothed total at u (written to h, its gradient over u into `gradient`); notes the best
    // plain total.
    bool evaluate(std::span<const double> u, int doublings, std::span<double> gradient,
                  double& total, double& best_total) noexcept {
        if (budget_.progress.stop(VELTRANE_PROGRESS_RETIME, 0, budget_.total - left_,
                                  budget_.total)) {
            stopped_ = true;
            left_ = 0;
            return false;
        }
        --left_;
        for (std::size_t i = 0; i < u.size(); ++i) {
            rows_.h[i] = mapped(rows_.base[i], u[i]);
        }
        TimedPath::Smoothed value{};
        if (!path_.smoothed(rows_.h, doublings, gradient, value)) {
            return false;
        }
        for (std::size_t i = 0; i < u.size(); ++i) {
            gradient[i] = gradient[i] / (1.0 + std::fabs(u[i]));
        }
        const double plain = sum_of(rows_.h) * value.largest;
        if (plain < best_total) {
            best_total = plain;
            std::copy(rows_.h.begin(), rows_.h.end(), rows_.best.begin());
        }
        total = value.total;
        return true;
    }

    // The L-BFGS direction −H·g from the pairs held (newest last).
    void direction(std::size_t held, std::size_t newest) noexcept {
        const std::size_t n = rows_.u.size();
        double alpha[descent_memory] = {};
        for (std::size_t i = 0; i < n; ++i) {
            rows_.direction[i] = -rows_.gradient[i];
        }
        for (std::size_t k = 0; k < held; ++k) {
            const std::size_t at = (newest + descent_memory - k) % descent_memory;
            const std::span<const double> s = rows_.steps.subspan(at * n, n);
            const std::span<const double> y = rows_.changes.subspan(at * n, n);
            alpha[k] = dot(s, rows_.direction) / dot(y, s);
            for (std::size_t i = 0; i < n; ++i) {
                rows_.direction[i] = rows_.direction[i] - (alpha[k] * y[i]);
            }
        }
        if (held > 0) {
            const std::span<const double> s = rows_.steps.subspan(newest * n, n);
            const std::span<const double> y = rows_.changes.subspan(newest * n, n);
            const double gamma = dot(y, s) / dot(y, y);
            for (std::size_t i = 0; i < n; ++i) {
                rows_.direction[i] = rows_.direction[i] * gamma;
            }
        }
        for (std::size_t k = held; k-- > 0;) {
            const std::size_t at = (newest + descent_memory - k) % descent_memory;
            const std::span<const double> s = rows_.steps.subspan(at * n, n);
            const std::span<const double> y = rows_.changes.subspan(at * n, n);
            const double beta = dot(y, rows_.direction) / dot(y, s);
            for (std::size_t i = 0; i < n; ++i) {
                rows_.direction[i] = rows_.direction[i] + ((alpha[k] - beta) * s[i]);
            }
        }
    }

    bool run_stage(int doublings, std::int32_t stop, double& best_total) noexcept {
        const std::size_t n = rows_.u.size();
        std::copy(rows_.best.begin(), rows_.best.end(), rows_.base.begin());
        std::fill(rows_.u.begin(), rows_.u.end(), 0.0);
        double total = 0.0;
        if (left_ <= stop || !evaluate(rows_.u, doublings, rows_.gradient, total, best_total)) {
            return false;
        }
        // The curvature pairs of the stages before are kept: their steps are in the same
        // log-durations, and a stage that started without them spent most of its evaluations
        // halving its first gradient step.
        std::size_t& held = held_;
        std::size_t& newest = newest_;
        double last_step = 0.0;
        while (left_ > stop) {
            direction(held, newest);
            double slope = dot(rows_.direction, rows_.gradient);
            if (!(slope < 0.0)) {
                // Not a descent direction: the memory is dropped for the plain gradient.
                held = 0;
                direction(0, newest);
                slope = dot(rows_.direction, rows_.gradient);
                if (!(slope < 0.0)) {
                    return true;
                }
            }
            double longest = 0.0;
            for (const double d : rows_.direction) {
                longest = larger(longest, std::fabs(d));
            }
            // Near a corner the total can turn up within a thousandth of a duration: a plain
            // gradient step starts at four times the last one accepted.
            double step = longest > descent_trust ? descent_trust / longest : 1.0;
            if (held == 0 && last_step > 0.0 && 4.0 * last_step < step) {
                step = 4.0 * last_step;
            }
            bool accepted = false;
            double trial_total = 0.0;
            for (int halving = 0; halving <= descent_halvings && left_ > stop; ++halving) {
                for (std::size_t i = 0; i < n; ++i) {
                    rows_.trial_u[i] = rows_.u[i] + (step * rows_.direction[i]);
                }
                const bool ok = evaluate(rows_.trial_u, doublings, rows_.trial_gradient,
                                         trial_total, best_total);
                if (ok && trial_total < total) {
                    accepted = true;
                    last_step = step;
                    break;
                }
                step = step * 0.5;
            }
            if (!accepted) {
                if (held == 0) {
                    return true;
                }
                held = 0;
                continue;
            }
            // The new pair: the step taken and the change of the gradient; kept only where the
            // curvature along the step is positive.
            const std::size_t slot = held == 0 ? 0 : (newest + 1) % descent_memory;
            const std::span<double> s = rows_.steps.subspan(slot * n, n);
            const std::span<double> y = rows_.changes.subspan(slot * n, n);
            for (std::size_t i = 0; i < n; ++i) {
                s[i] = rows_.trial_u[i] - rows_.u[i];
                y[i] = rows_.trial_gradient[i] - rows_.gradient[i];
            }
            if (dot(y, s) > 0.0) {
                newest = slot;
                held = held < descent_memory ? held + 1 : descent_memory;
            } else if (held == descent_memory) {
                // The slot written held the oldest pair.
                held = descent_memory - 1;
            }
            std::copy(rows_.trial_u.begin(), rows_.trial_u.end(), rows_.u.begin());
            std::copy(rows_.trial_gradient.begin(), rows_.trial_gradient.end(),
                      rows_.gradient.begin());
            total = trial_total;
        }
        return true;
    }

    TimedPath& path_;
    const DescentRows& rows_;
    std::int32_t left_;
    const Budget& budget_;
    bool stopped_ = false;
    // The curvature pairs held, and the slot of the newest.
    std::size_t held_ = 0;
    std::size_t newest_ = 0;
};

PlanError search_failure() noexcept {
    return PlanError(messages::RetimeFitFailed);
}

// The durations of the timed path from those of the given segments: the first (last) given segment
// is split by its extra waypoint, if it has one.
void split_ends(std::span<const double> given, const Extras& extras,
                std::span<double> out) noexcept {
    const std::size_t last = given.size() - 1;
    std::size_t at = 0;
    for (std::size_t i = 0; i <= last; ++i) {
        const double length = given[i];
        const bool first_split = extras.first && i == 0;
        const bool last_split = extras.last && i == last;
        if (first_split && last_split) {
            out[at++] = length * extra_share;
            out[at++] = length * (1.0 - (2.0 * extra_share));
            out[at++] = length * extra_share;
        } else if (first_split) {
            out[at++] = length * extra_share;
            out[at++] = length * (1.0 - extra_share);
        } else if (last_split) {
            out[at++] = length * (1.0 - extra_share);
            out[at++] = length * extra_share;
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
    // From a given state every trial places the extras for its own durations.
    if (path.keeps_state()) {
        return state_keeping_motion(path, dof, knots, limits, period);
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

Expected<void> check_end_states(const EndVelocities& ends, const EndVelocities& accelerations,
                                const Limits& limits) noexcept {
    for (std::size_t j = 0; j < ends.start.size(); ++j) {
        if (!(std::fabs(ends.start[j]) <= limits.velocity[j])) {
            return PlanError(messages::StartVelocityOutsideLimit, j, ends.start[j]);
        }
    }
    for (std::size_t j = 0; j < accelerations.start.size(); ++j) {
        if (!(std::fabs(accelerations.start[j]) <= limits.acceleration[j])) {
            return PlanError(messages::StartAccelerationOutsideLimit, j, accelerations.start[j]);
        }
    }
    for (std::size_t j = 0; j < ends.end.size(); ++j) {
        if (!(std::fabs(ends.end[j]) <= limits.velocity[j])) {
            return PlanError(messages::EndVelocityOutsideLimit, j, ends.end[j]);
        }
    }
    for (std::size_t j = 0; j < accelerations.end.size(); ++j) {
        if (!(std::fabs(accelerations.end[j]) <= limits.acceleration[j])) {
            return PlanError(messages::EndAccelerationOutsideLimit, j, accelerations.end[j]);
        }
    }
    // A velocity and an acceleration that push it further toward its limit (at the start; at the
    // end, seen backwards in time) leave it at least a²/(2j) beyond where it is before the jerk
    // can turn the acceleration round: no motion keeps the limits from such a state.
    for (std::size_t j = 0; j < accelerations.start.size() || j < accelerations.end.size(); ++j) {
        const double jerk = limits.jerk[j];
        const auto overshoots = [&](double velocity, double acceleration, bool ahead) {
            const bool toward = ahead ? (velocity > 0.0) == (acceleration > 0.0)
                                      : (velocity > 0.0) != (acceleration > 0.0);
            const double rise = (acceleration * acceleration) / (2.0 * jerk);
            return acceleration != 0.0 && velocity != 0.0 && toward &&
                   std::fabs(velocity) + rise > limits.velocity[j];
        };
        if (!accelerations.start.empty() && !ends.start.empty() &&
            overshoots(ends.start[j], accelerations.start[j], true)) {
            return PlanError(messages::StateCannotContinue);
        }
        if (!accelerations.end.empty() && !ends.end.empty() &&
            overshoots(ends.end[j], accelerations.end[j], false)) {
            return PlanError(messages::StateCannotContinue);
        }
    }
    return {};
}

Expected<Motion> retime(std::span<const double> waypoints, std::size_t dof, const Limits& limits,
                        const RetimeSettings& settings) noexcept {
    const auto checked = check_retimed_waypoints(waypoints, dof);
    if (!checked) {
        return checked.error();
    }
    const EndVelocities& accelerations = settings.accelerations;
    if (settings.rest_to_rest && (!accelerations.start.empty() || !accelerations.end.empty())) {
        return PlanError(messages::AccelerationWithRestToRest);
    }
    const auto within = check_end_states(settings.ends, accelerations, limits);
    if (!within) {
        return within.error();
    }
    const Extras extras{
        .first = settings.rest_to_rest || !accelerations.start.empty(),
        .last = settings.rest_to_rest || !accelerations.end.empty(),
        .accelerations = accelerations,
        .velocities = settings.ends,
    };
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
    // The longer default descent of short paths is for paths without extra waypoints: with them
    // their placement holds the end accelerations only as well as the durations next to them allow.
    const bool plain = !extras.first && !extras.last;
    const std::int32_t budget = settings.evaluation_budget != 0 ? settings.evaluation_budget
                                : plain                         ? default_budget_for(given - 1)
                                                                : default_budget;

    auto path = TimedPath::create(waypoints, dof, limits, extras);
    if (!path) {
        return path.error();
    }
    // The search's stretches and needs scale together only for a motion at rest: from a given
    // state it times the same path at rest (with the same extra waypoints, placed for zero
    // accelerations), and the state is met by the final fit alone.
    const bool stateful = path.value().keeps_state();
    auto at_rest = stateful ? TimedPath::create(waypoints, dof, limits,
                                                Extras{.first = extras.first,
                                                       .last = extras.last,
                                                       .accelerations = {},
                                                       .velocities = {}})
                            : Expected<TimedPath>(search_failure());
    if (stateful && !at_rest) {
        return at_rest.error();
    }
    TimedPath& timed = stateful ? at_rest.value() : path.value();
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
    split_ends(given_lengths, extras, start);

    double smallest_ratio = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < dof; ++j) {
        smallest_ratio = std::fmin(smallest_ratio, limits.velocity[j] / limits.jerk[j]);
    }
    const double floor = std::sqrt(floor_share * smallest_ratio);

    // The searches take the budget up to search_budget, half each; the descent the rest.
    const std::int32_t searched = budget < search_budget ? budget : search_budget;
    double best_total = std::numeric_limits<double>::infinity();
    const std::int32_t plain_rounds = searched / 2;
    const std::int32_t dilated_rounds = searched - plain_rounds;
    for (const bool dilate : {false, true}) {
        const std::int32_t rounds = dilate ? dilated_rounds : plain_rounds;
        const Budget spending{settings.progress, dilate ? plain_rounds : 0, budget};
        const SearchEnd end =
            search(timed, start, floor, dilate, rounds, rows, spending, best_total);
        if (end == SearchEnd::Stopped) {
            return stopped();
        }
        if (end == SearchEnd::Failed) {
            return search_failure();
        }
    }

    // The given timing, or without one the planner's, as durations of the timed path in `start`:
    // with rest to rest its first and last segments split as the search's start splits them.
    bool have_given = true;
    if (initial.empty()) {
        const auto planned = planner_knots(waypoints, dof, limits, given_knots);
        if (!planned) {
            return planned.error();
        }
        have_given = planned.value();
    } else {
        std::copy(initial.begin(), initial.end(), given_knots.begin());
    }
    if (have_given) {
        for (std::size_t i = 0; i + 1 < given; ++i) {
            given_lengths[i] = given_knots[i + 1] - given_knots[i];
        }
        split_ends(given_lengths, extras, start);
    }

    // The descent, from the shorter of the search's best and the given timing stretched.
    bool descended = false;
    HeapArray<double> descent_block;
    std::span<double> descent_best;
    if (budget > searched) {
        const std::size_t rows_needed = (8 + (2 * descent_memory)) * segments;
        auto made = HeapArray<double>::create(rows_needed);
        if (!made) {
            return made.error();
        }
        descent_block = std::move(made.value());
        double* const at = descent_block.data();
        const auto row = [&](std::size_t k, std::size_t width) {
            return std::span<double>(at + (k * segments), width * segments);
        };
        const DescentRows descent_rows{row(0, 1),
                                       row(1, 1),
                                       row(2, 1),
                                       row(3, 1),
                                       row(4, 1),
                                       row(5, 1),
                                       row(6, 1),
                                       row(7, 1),
                                       row(8, descent_memory),
                                       row(8 + descent_memory, descent_memory)};
        std::span<const double> from = rows.best;
        double from_total = best_total;
        std::int32_t evaluations = budget - searched;
        if (have_given && timed.evaluate(start, rows.need)) {
            --evaluations;
            const double given_total =
                sum_of(start) * *std::max_element(rows.need.begin(), rows.need.end());
            if (given_total < from_total) {
                from = start;
                from_total = given_total;
            }
        }
        double descent_total = from_total;
        const Budget spending{settings.progress, budget - evaluations, budget};
        Descent descent(timed, descent_rows, evaluations, spending);
        descent.run(from, descent_total);
        if (descent.stopped()) {
            return stopped();
        }
        descent_best = descent_rows.best;
        descended = descent_total < from_total;
    }

    // The candidates stretched to the limits: the search's, the descent's and the given timing;
    // a later one replaces an earlier only when it is shorter.
    const double first = initial.empty() ? 0.0 : initial[0];
    auto found = [&]() -> Expected<Motion> {
        fill_knots(first, rows.best, knots);
        auto searched_motion =
            stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
        if (!searched_motion || !descended) {
            return searched_motion;
        }
        fill_knots(first, descent_best, knots);
        auto descent_motion =
            stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
        if (!descent_motion && is_out_of_memory(descent_motion.error())) {
            return descent_motion;
        }
        if (descent_motion &&
            descent_motion.value().duration() < searched_motion.value().duration()) {
            return descent_motion;
        }
        return searched_motion;
    }();
    // From a given state a candidate may find no timing where another does: only running out of
    // memory ends the retime there.
    if (!found && (!have_given || !stateful || is_out_of_memory(found.error()))) {
        return found;
    }
    if (!have_given) {
        return found;
    }
    fill_knots(first, start, knots);
    auto from_initial = stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
    if (!from_initial) {
        // The planner's timing is only a candidate: where it cannot be stretched the result of
        // the retime's own methods stands.
        if (found && (initial.empty() || stateful) && !is_out_of_memory(from_initial.error())) {
            return found;
        }
        return from_initial;
    }
    if (!found || from_initial.value().duration() < found.value().duration()) {
        return from_initial;
    }
    return found;
}

}  // namespace veltrane::trajectory
