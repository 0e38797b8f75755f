#include "retime.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/cube_root.hpp"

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

// The clamped splines' moments over fixed durations. The pivots depend on the durations only, so
// one elimination serves every joint; the joints are solved side by side (waypoint by waypoint,
// every joint of a waypoint next to each other), which keeps the dependent steps of one joint
// apart from those of the next.
class MomentSolver {
  public:
    static Expected<MomentSolver> create(std::size_t waypoint_count) noexcept {
        const std::size_t segments = waypoint_count - 1;
        auto block = HeapArray<double>::create((4 * segments) + waypoint_count);
        if (!block) {
            return block.error();
        }
        return MomentSolver(waypoint_count, std::move(block.value()));
    }

    // Eliminates the matrix of durations `h`; false when a pivot is not usable.
    bool prepare(std::span<const double> h) noexcept {
        h_ = h;
        const std::size_t segments = h.size();
        double* const u = upper();
        double* const w = inverse_pivot();
        for (std::size_t i = 0; i < segments; ++i) {
            inverse_h()[i] = 1.0 / h[i];
            sixth_h()[i] = h[i] / 6.0;
        }
        u[0] = 0.5;
        w[0] = 1.0 / (h[0] + h[0]);
        for (std::size_t i = 1; i < segments; ++i) {
            const double pivot = ((h[i - 1] + h[i]) * 2.0) - (h[i - 1] * u[i - 1]);
            if (!(std::isfinite(pivot) && pivot > 0.0)) {
                return false;
            }
            w[i] = 1.0 / pivot;
            u[i] = h[i] * w[i];
        }
        const double g = h[segments - 1];
        const double last_pivot = (g + g) - (g * u[segments - 1]);
        if (!(std::isfinite(last_pivot) && last_pivot > 0.0)) {
            return false;
        }
        w[segments] = 1.0 / last_pivot;
        return true;
    }

    // The slopes (width per segment) and the moments, the second derivatives at the knots (width
    // per knot), of the splines through `positions` (width per knot), every row `width` wide.
    void solve(const double* positions, std::size_t width, double* slope,
               double* moment) const noexcept {
        const std::size_t segments = h_.size();
        const double* const u = upper();
        const double* const w = inverse_pivot();
        for (std::size_t i = 0; i < segments; ++i) {
            const double inverse = inverse_h()[i];
            const double* const here = positions + (i * width);
            double* const out = slope + (i * width);
            for (std::size_t j = 0; j < width; ++j) {
                out[j] = (here[width + j] - here[j]) * inverse;
            }
        }
        for (std::size_t j = 0; j < width; ++j) {
            moment[j] = (slope[j] * 6.0) * w[0];
        }
        for (std::size_t i = 1; i <= segments; ++i) {
            const double below = h_[i - 1];
            const double pivot = w[i];
            const double* const left = slope + ((i - 1) * width);
            const double* const previous = moment + ((i - 1) * width);
            double* const out = moment + (i * width);
            for (std::size_t j = 0; j < width; ++j) {
                // The last row's right-hand side is formed as 0 − slope.
                const double right = i < segments ? left[width + j] : 0.0;
                const double rhs = (right - left[j]) * 6.0;
                out[j] = (rhs - (below * previous[j])) * pivot;
            }
        }
        for (std::size_t i = segments; i-- > 0;) {
            const double factor = u[i];
            const double* const next = moment + ((i + 1) * width);
            double* const out = moment + (i * width);
            for (std::size_t j = 0; j < width; ++j) {
                out[j] = out[j] - (factor * next[j]);
            }
        }
    }

    std::span<const double> durations() const noexcept { return h_; }
    double inverse_duration(std::size_t segment) const noexcept { return inverse_h()[segment]; }
    double sixth_duration(std::size_t segment) const noexcept { return sixth_h()[segment]; }

  private:
    MomentSolver(std::size_t waypoint_count, HeapArray<double> block) noexcept
        : segments_(waypoint_count - 1), block_(std::move(block)) {}

    double* upper() noexcept { return block_.data(); }
    const double* upper() const noexcept { return block_.data(); }
    double* inverse_h() noexcept { return block_.data() + segments_; }
    const double* inverse_h() const noexcept { return block_.data() + segments_; }
    double* sixth_h() noexcept { return block_.data() + (2 * segments_); }
    const double* sixth_h() const noexcept { return block_.data() + (2 * segments_); }
    double* inverse_pivot() noexcept { return block_.data() + (3 * segments_); }
    const double* inverse_pivot() const noexcept { return block_.data() + (3 * segments_); }

    std::size_t segments_;
    HeapArray<double> block_;
    std::span<const double> h_;
};

// The path being timed: its positions waypoint by waypoint, with room for the two extra
// waypoints of a rest-to-rest motion, and the work rows of one evaluation.
class TimedPath {
  public:
    static Expected<TimedPath> create(std::span<const double> waypoints, std::size_t dof,
                                      const Limits& limits, bool rest_to_rest) noexcept {
        const std::size_t given = waypoints.size() / dof;
        const std::size_t count = rest_to_rest ? given + 2 : given;
        auto solver = MomentSolver::create(count);
        if (!solver) {
            return solver.error();
        }
        // Positions and moments (count × dof each), slopes ((count − 1) × dof), the inverse
        // limits (3 × dof) and three single rows for the extras' unit responses (count each).
        auto block = HeapArray<double>::create((3 * count * dof) + (3 * dof) + (3 * count));
        if (!block) {
            return block.error();
        }
        TimedPath path(dof, count, rest_to_rest, std::move(solver.value()),
                       std::move(block.value()));
        double* const positions = path.positions();
        std::size_t at = 0;
        const auto place = [&](std::size_t waypoint) {
            std::copy_n(waypoints.begin() + static_cast<std::ptrdiff_t>(waypoint * dof), dof,
                        positions + (at * dof));
            ++at;
        };
        for (std::size_t i = 0; i < given; ++i) {
            place(i);
            // Each extra waypoint starts on the given waypoint at the end of the path it serves.
            if (rest_to_rest && i == 0) {
                place(0);
            }
            if (rest_to_rest && i + 2 == given) {
                place(given - 1);
            }
        }
        double* const inverse = path.inverse_limits();
        for (std::size_t j = 0; j < dof; ++j) {
            inverse[j] = 1.0 / limits.velocity[j];
            inverse[dof + j] = 1.0 / limits.acceleration[j];
            inverse[(2 * dof) + j] = 1.0 / limits.jerk[j];
        }
        return path;
    }

    std::size_t waypoint_count() const noexcept { return count_; }
    std::size_t segment_count() const noexcept { return count_ - 1; }

    // Fits every joint over durations `h` and writes each segment's stretch need (the planner's
    // formula: the largest over the joints of the velocity ratio, the square root of the
    // acceleration ratio and the cube root of the jerk ratio, here against the inverse limits)
    // into `need`. With rest to rest the extra waypoints are placed first. False when the fit
    // breaks down.
    bool evaluate(std::span<const double> h, std::span<double> need) noexcept {
        if (!place_extras(h)) {
            return false;
        }
        const std::size_t segments = segment_count();
        double* const slope = slopes();
        double* const moment = moments();
        solver_.solve(positions(), dof_, slope, moment);
        const double* const inverse_v = inverse_limits();
        const double* const inverse_a = inverse_v + dof_;
        const double* const inverse_j = inverse_a + dof_;
        for (std::size_t i = 0; i < segments; ++i) {
            const double sixth = solver_.sixth_duration(i);
            const double inverse_span = solver_.inverse_duration(i);
            const double span = h[i];
            const double* const m0_row = moment + (i * dof_);
            const double* const m1_row = m0_row + dof_;
            const double* const slope_row = slope + (i * dof_);
            double velocity = 0.0;
            double acceleration = 0.0;
            double jerk = 0.0;
            for (std::size_t j = 0; j < dof_; ++j) {
                const double m0 = m0_row[j];
                const double m1 = m1_row[j];
                const double rise = m1 - m0;
                const double v_start = slope_row[j] - (((m0 * 2.0) + m1) * sixth);
                const double v_end = slope_row[j] + ((m0 + (m1 * 2.0)) * sixth);
                double v_peak = larger(std::fabs(v_start), std::fabs(v_end));
                // The acceleration changes sign inside: the velocity turns there.
                if ((m0 < 0.0 && m1 > 0.0) || (m0 > 0.0 && m1 < 0.0)) {
                    const double turn = v_start - (((m0 * m0) * span) / (2.0 * rise));
                    v_peak = larger(v_peak, std::fabs(turn));
                }
                const double a_peak = larger(std::fabs(m0), std::fabs(m1));
                velocity = larger(velocity, v_peak * inverse_v[j]);
                acceleration = larger(acceleration, a_peak * inverse_a[j]);
                jerk = larger(jerk, (std::fabs(rise) * inverse_span) * inverse_j[j]);
            }
            // The roots are monotone, so they are taken after the largest ratio over the joints;
            // the cube root only where the jerk may need more than the others.
            double value = larger(velocity, std::sqrt(acceleration));
            if (jerk > (value * value) * value) {
                value = larger(value, math::cube_root(jerk));
            }
            if (!std::isfinite(value)) {
                return false;
            }
            need[i] = value;
        }
        return true;
    }

    // Places the extra waypoints for durations `h` (with rest to rest; otherwise only prepares
    // the solver). False when the fit breaks down.
    bool place_extras(std::span<const double> h) noexcept {
        if (!solver_.prepare(h)) {
            return false;
        }
        if (!rest_to_rest_) {
            return true;
        }
        // A spline's moments depend linearly on its positions: the responses to a unit move of
        // each extra waypoint give, per joint, a 2 × 2 system for the moves that make both end
        // moments (accelerations) zero.
        const std::size_t last = count_ - 1;
        double* const unit = unit_row(0);
        double* const first_response = unit_row(1);
        double* const last_response = unit_row(2);
        double* const slope = slopes();
        std::fill(unit, unit + count_, 0.0);
        unit[1] = 1.0;
        solver_.solve(unit, 1, slope, first_response);
        unit[1] = 0.0;
        unit[last - 1] = 1.0;
        solver_.solve(unit, 1, slope, last_response);
        const double a = first_response[0];
        const double b = last_response[0];
        const double c = first_response[last];
        const double d = last_response[last];
        const double determinant = (a * d) - (b * c);
        if (!(std::isfinite(determinant) && determinant != 0.0)) {
            return false;
        }
        double* const moment = moments();
        double* const p = positions();
        solver_.solve(p, dof_, slope, moment);
        for (std::size_t j = 0; j < dof_; ++j) {
            const double start = moment[j];
            const double end = moment[(last * dof_) + j];
            const double first_move = ((d * start) - (b * end)) / determinant;
            const double last_move = ((a * end) - (c * start)) / determinant;
            double& first_extra = p[dof_ + j];
            double& last_extra = p[((last - 1) * dof_) + j];
            first_extra = first_extra - first_move;
            last_extra = last_extra - last_move;
            if (!(std::isfinite(first_extra) && std::isfinite(last_extra))) {
                return false;
            }
        }
        return true;
    }

    // The positions of every waypoint, waypoint by waypoint.
    std::span<const double> waypoints() const noexcept { return {block_.data(), count_ * dof_}; }

  private:
    TimedPath(std::size_t dof, std::size_t count, bool rest_to_rest, MomentSolver solver,
              HeapArray<double> block) noexcept
        : dof_(dof),
          count_(count),
          rest_to_rest_(rest_to_rest),
          solver_(std::move(solver)),
          block_(std::move(block)) {}

    double* positions() noexcept { return block_.data(); }
    double* moments() noexcept { return block_.data() + (count_ * dof_); }
    double* slopes() noexcept { return block_.data() + (2 * count_ * dof_); }
    double* inverse_limits() noexcept { return block_.data() + (3 * count_ * dof_); }
    double* unit_row(std::size_t which) noexcept {
        return inverse_limits() + (3 * dof_) + (which * count_);
    }

    std::size_t dof_;
    std::size_t count_;
    bool rest_to_rest_;
    MomentSolver solver_;
    HeapArray<double> block_;
};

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

Expected<void> check_path(std::span<const double> waypoints, std::size_t dof) noexcept {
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
    const auto checked = check_path(waypoints, dof);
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
    // Rows: given (given − 1), start, h, need, factor, upper, best (segments each) and knots.
    auto block = HeapArray<double>::create((given - 1) + (6 * segments) + count);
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
    if (!found || initial.empty()) {
        return found;
    }

    // The given timing stretched uniformly: its own knots, or with rest to rest its first and
    // last segments split as the search's start splits them.
    if (settings.rest_to_rest) {
        for (std::size_t i = 0; i + 1 < given; ++i) {
            given_lengths[i] = initial[i + 1] - initial[i];
        }
        split_ends(given_lengths, true, start);
        fill_knots(first, start, knots);
    } else {
        std::copy(initial.begin(), initial.end(), knots.begin());
    }
    auto from_initial = stretched_motion(path.value(), dof, knots, limits, settings.period, rows.h);
    if (!from_initial) {
        return from_initial;
    }
    if (from_initial.value().duration() < found.value().duration()) {
        return from_initial;
    }
    return found;
}

}  // namespace veltrane::trajectory
