#include "simplify.hpp"

#include <algorithm>
#include <cstdint>

#include "deviation.hpp"

namespace veltrane::trajectory {
namespace {

using core::Expected;
using core::HeapArray;
using core::PlanError;
namespace messages = core::messages;

// The polyline pass keeps rows farther than this share of the tolerance from its chords; the loop
// puts back what the timed spline still misses. On the recording survey's continuous motions half
// the tolerance kept more rows and gave longer timings, twice the tolerance no shorter ones.
constexpr double polyline_share = 1.0;

// While the loop decides which rows to put back, a row's search stops at the first time within
// the tolerance; a row beyond it is searched until its best time is known to 1/16 of the
// tolerance, enough to rank it.
constexpr SearchBudget deciding_search{1.0, 1.0 / 16.0, 64};
// The reported deviation: every row's best time to within 1/64 of its tolerance.
constexpr SearchBudget reporting_search{0.0, 1.0 / 64.0, 128};

// With the band, a kept waypoint may lie up to this share of the tolerance from its row (per
// joint). Its positions are smooth, so the polyline pass over them can be loose: it keeps rows
// farther than three tolerances from its chords, and the loop puts back what the timed motion
// misses. On the recording figures (bench/recording_figures) a share of 0.5 and a pass at the
// tolerance itself gave 10 to 20 % longer timings and kept twice the rows.
constexpr double band_share = 0.8;
constexpr double band_polyline_share = 3.0;
// The band's smoothing reaches the rows within this many seconds of a row (from the given rows'
// times, when there are any), or this many rows on either side (60 ms at 250 Hz), at most the
// last number of rows. Half of it and less left the noise of 250 Hz recordings in; twice as
// much gave no shorter timings.
constexpr double smoothing_seconds = 0.06;
constexpr std::size_t smoothing_rows = 15;
constexpr std::size_t smoothing_rows_most = 256;

bool rows_equal(std::span<const double> waypoints, std::size_t dof, std::size_t a,
                std::size_t b) noexcept {
    for (std::size_t j = 0; j < dof; ++j) {
        if (!(waypoints[a * dof + j] == waypoints[b * dof + j])) {
            return false;
        }
    }
    return true;
}

// The squared distance of row k from the chord between rows a and b, each joint measured in its
// tolerance.
double chord_distance_squared(std::span<const double> waypoints, std::size_t dof,
                              std::span<const double> tolerance, std::size_t a, std::size_t b,
                              std::size_t k) noexcept {
    double chord = 0.0;
    double along = 0.0;
    for (std::size_t j = 0; j < dof; ++j) {
        const double u = (waypoints[b * dof + j] - waypoints[a * dof + j]) / tolerance[j];
        const double w = (waypoints[k * dof + j] - waypoints[a * dof + j]) / tolerance[j];
        chord = chord + (u * u);
        along = along + (w * u);
    }
    const double share = chord > 0.0 ? std::clamp(along / chord, 0.0, 1.0) : 0.0;
    double distance = 0.0;
    for (std::size_t j = 0; j < dof; ++j) {
        const double u = (waypoints[b * dof + j] - waypoints[a * dof + j]) / tolerance[j];
        const double w = (waypoints[k * dof + j] - waypoints[a * dof + j]) / tolerance[j];
        const double off = w - (share * u);
        distance = distance + (off * off);
    }
    return distance;
}

// The rows that may be kept: one per run of equal rows (its first row, or its last for the run
// that ends the waypoints). They are the rows of `stops`, ascending; returns their number.
std::size_t find_stops(std::span<const double> waypoints, std::size_t dof, std::size_t count,
                       std::span<std::size_t> stops) noexcept {
    std::size_t stop_count = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (k == 0 || !rows_equal(waypoints, dof, k - 1, k)) {
            stops[stop_count] = k;
            ++stop_count;
        }
    }
    stops[stop_count - 1] = count - 1;
    return stop_count;
}

// Per stop, its kept flag; the loop's state.
struct Selection {
    std::span<const double> waypoints;
    // What a kept stop is timed at: its row, or with the band its position within the band.
    std::span<const double> positions;
    std::size_t dof;
    std::span<const double> tolerance;
    std::span<const std::size_t> stops;
    std::span<std::uint8_t> kept;

    // Keeps, between each pair of stops from `pairs` (lo, hi: indices into stops), the stop
    // farthest from their chord while it is beyond `share` of the tolerance, and so on in both
    // halves. `pairs` has room for one pair per stop.
    void keep_off_chord(std::span<std::size_t> pairs, double share) const noexcept {
        const double limit = share * share;
        std::size_t depth = 0;
        pairs[0] = 0;
        pairs[1] = stops.size() - 1;
        depth = 1;
        while (depth > 0) {
            --depth;
            const std::size_t lo = pairs[2 * depth];
            const std::size_t hi = pairs[(2 * depth) + 1];
            double farthest = -1.0;
            std::size_t pick = lo;
            for (std::size_t s = lo + 1; s < hi; ++s) {
                const double distance = chord_distance_squared(positions, dof, tolerance, stops[lo],
                                                               stops[hi], stops[s]);
                if (distance > farthest) {
                    farthest = distance;
                    pick = s;
                }
            }
            if (pick == lo || !(farthest > limit)) {
                continue;
            }
            kept[pick] = 1;
            pairs[2 * depth] = lo;
            pairs[(2 * depth) + 1] = pick;
            pairs[(2 * depth) + 2] = pick;
            pairs[(2 * depth) + 3] = hi;
            depth += 2;
        }
    }

    // Two kept stops in a row that are equal (a path that comes back to where it stood) would be
    // a repeated waypoint: the stop farthest from them in between is kept too, until none is left.
    void separate_equal_neighbours() const noexcept {
        bool changed = true;
        while (changed) {
            changed = false;
            std::size_t previous = 0;
            for (std::size_t s = 1; s < stops.size(); ++s) {
                if (kept[s] == 0) {
                    continue;
                }
                if (s > previous + 1 && rows_equal(positions, dof, stops[previous], stops[s])) {
                    double farthest = -1.0;
                    std::size_t pick = previous + 1;
                    for (std::size_t t = previous + 1; t < s; ++t) {
                        const double distance = chord_distance_squared(
                            positions, dof, tolerance, stops[previous], stops[previous], stops[t]);
                        if (distance > farthest) {
                            farthest = distance;
                            pick = t;
                        }
                    }
                    kept[pick] = 1;
                    changed = true;
                }
                previous = s;
            }
        }
    }
};

// How many rows on either side of a row the band's smoothing averages over.
std::size_t smoothing_half_width(std::span<const double> times) noexcept {
    if (times.size() < 2) {
        return smoothing_rows;
    }
    const double spacing =
        (times[times.size() - 1] - times[0]) / static_cast<double>(times.size() - 1);
    const double rows = std::round(smoothing_seconds / spacing);
    if (!(rows >= 1.0)) {
        return 1;
    }
    return rows >= static_cast<double>(smoothing_rows_most) ? smoothing_rows_most
                                                            : static_cast<std::size_t>(rows);
}

// The band's positions: per joint each row replaced by the value at its row of the quadratic
// fitted by least squares to the rows within w of it (fewer near the ends, so that the window
// stays centred; two rows from an end it is the row itself), which takes the recording's rounding
// and noise out without the flattening a moving average gives a curve; then each row moved toward
// that value by at most band_share of its tolerance. The first and the last row stay exact. The
// weights of a centred window of 2m + 1 rows are (3·(3m² + 3m − 1) − 15k²) / ((2m − 1)(2m + 1)(2m
// + 3)) at offset k; every sum runs in row order, the same bits on every build.
Expected<HeapArray<double>> band_positions(std::span<const double> waypoints, std::size_t dof,
                                           std::span<const double> tolerance,
                                           std::size_t half_width) noexcept {
    const std::size_t count = waypoints.size() / dof;
    auto positions = HeapArray<double>::copy_of(waypoints);
    if (!positions) {
        return positions.error();
    }
    auto weights = HeapArray<double>::create((2 * half_width) + 1);
    if (!weights) {
        return weights.error();
    }
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const std::size_t m = std::min({half_width, i, count - 1 - i});
        const auto reach = static_cast<double>(m);
        const double denominator =
            (((2.0 * reach) - 1.0) * ((2.0 * reach) + 1.0)) * ((2.0 * reach) + 3.0);
        const double base = 3.0 * (((3.0 * reach * reach) + (3.0 * reach)) - 1.0);
        for (std::size_t k = 0; k <= 2 * m; ++k) {
            const double offset = static_cast<double>(k) - reach;
            weights.value()[k] = (base - (15.0 * offset * offset)) / denominator;
        }
        for (std::size_t j = 0; j < dof; ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k <= 2 * m; ++k) {
                sum = sum + (weights.value()[k] * waypoints[((i - m + k) * dof) + j]);
            }
            const double row = waypoints[(i * dof) + j];
            const double allowed = band_share * tolerance[j];
            positions.value()[(i * dof) + j] = std::clamp(sum, row - allowed, row + allowed);
        }
    }
    return positions;
}

// The knot of the kept row with index `k` in a timing of `kept_count` rows.
std::size_t knot_of(const KeptTiming& timing, std::size_t k, std::size_t kept_count) noexcept {
    if (k == 0) {
        return 0;
    }
    const std::size_t before = timing.first_extra ? 1 : 0;
    return k + before + (k + 1 == kept_count && timing.last_extra ? 1 : 0);
}

struct Measurement {
    std::size_t beyond;  // stops beyond the tolerance
    double max_deviation;
    double max_ratio;
};

// Searches a time for every stop in the timed motion, between the knots of the kept rows around
// it, starting at `times` (or, when `from_guess`, at the share of the window the stop's row
// number gives) and leaving the time found there. With `put_back`, the stop that is farthest
// beyond the tolerance between two kept rows is kept.
Expected<Measurement> measure_stops(const Selection& selection, const KeptTiming& timing,
                                    std::size_t kept_count, std::span<double> times,
                                    const SearchBudget& budget, bool from_guess,
                                    bool put_back) noexcept {
    auto gauge = DeviationGauge::of(timing.motion);
    if (!gauge) {
        return gauge.error();
    }
    const auto knots = timing.motion.knots();
    const std::size_t dof = selection.dof;
    Measurement measured{0, 0.0, 0.0};
    std::size_t k = 0;  // kept rows before stop s
    std::size_t window_start = 0;
    std::size_t next = 0;  // the first kept stop after s
    double farthest = 0.0;
    std::size_t farthest_stop = 0;
    for (std::size_t s = 0; s < selection.stops.size(); ++s) {
        const std::size_t row = selection.stops[s];
        const auto waypoint = selection.waypoints.subspan(row * dof, dof);
        Witness found{};
        if (selection.kept[s] != 0) {
            const double at = knots[knot_of(timing, k, kept_count)];
            found = gauge.value().search(waypoint, selection.tolerance, at, at, at, budget);
            window_start = s;
            ++k;
            if (put_back && farthest > 1.0) {
                selection.kept[farthest_stop] = 1;
            }
            farthest = 0.0;
        } else {
            if (next <= s) {
                next = s + 1;
                while (selection.kept[next] == 0) {
                    ++next;
                }
            }
            const double from = knots[knot_of(timing, k - 1, kept_count)];
            const double to = knots[knot_of(timing, k, kept_count)];
            const std::size_t first_row = selection.stops[window_start];
            const double share = static_cast<double>(row - first_row) /
                                 static_cast<double>(selection.stops[next] - first_row);
            const double guess =
                from_guess ? std::min(from + ((to - from) * share), to) : times[row];
            found = gauge.value().search(waypoint, selection.tolerance, from, to, guess, budget);
            if (found.ratio > 1.0) {
                ++measured.beyond;
            }
            if (found.ratio > farthest) {
                farthest = found.ratio;
                farthest_stop = s;
            }
        }
        times[row] = found.time;
        measured.max_deviation = std::max(measured.max_deviation, found.distance);
        measured.max_ratio = std::max(measured.max_ratio, found.ratio);
    }
    return measured;
}

}  // namespace

Expected<KeptTiming> RetimedTiming::time(std::span<const double> waypoints, std::size_t dof,
                                         std::span<const std::size_t> rows) const noexcept {
    RetimeSettings settings = settings_;
    HeapArray<double> knots;
    if (!settings_.initial_knots.empty()) {
        auto subset = HeapArray<double>::create(rows.size());
        if (!subset) {
            return subset.error();
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            subset.value()[k] = settings_.initial_knots[rows[k]];
        }
        knots = std::move(subset.value());
        settings.initial_knots = knots.span();
    }
    auto motion = retime(waypoints, dof, limits_, settings);
    if (!motion) {
        return motion.error();
    }
    return KeptTiming{std::move(motion.value()),
                      settings.rest_to_rest || !settings.accelerations.start.empty(),
                      settings.rest_to_rest || !settings.accelerations.end.empty()};
}

Expected<Simplified> simplify(std::span<const double> waypoints, std::size_t dof,
                              std::span<const double> tolerance, const RowFit& fit,
                              const TimingStep& step, const Progress& progress) noexcept {
    const std::size_t count = waypoints.size() / dof;
    auto stops = HeapArray<std::size_t>::create(count);
    if (!stops) {
        return stops.error();
    }
    const std::size_t stop_count = find_stops(waypoints, dof, count, stops.value().span());
    if (stop_count < 2) {
        return PlanError(messages::NothingToTime);
    }
    auto kept = HeapArray<std::uint8_t>::create(stop_count);
    if (!kept) {
        return kept.error();
    }
    std::fill_n(kept.value().data(), stop_count, std::uint8_t{0});
    auto pairs = HeapArray<std::size_t>::create(2 * stop_count);
    if (!pairs) {
        return pairs.error();
    }
    auto times = HeapArray<double>::create(count);
    if (!times) {
        return times.error();
    }
    auto rows = HeapArray<std::size_t>::create(stop_count);
    if (!rows) {
        return rows.error();
    }
    auto gathered = HeapArray<double>::create(stop_count * dof);
    if (!gathered) {
        return gathered.error();
    }
    HeapArray<double> banded;
    if (!fit.exact_rows) {
        auto smoothed = band_positions(waypoints, dof, tolerance, smoothing_half_width(fit.times));
        if (!smoothed) {
            return smoothed.error();
        }
        banded = std::move(smoothed.value());
    }
    const Selection selection{waypoints,
                              fit.exact_rows ? waypoints : std::span<const double>(banded.span()),
                              dof,
                              tolerance,
                              std::span<const std::size_t>(stops.value().data(), stop_count),
                              kept.value().span()};
    kept.value()[0] = 1;
    kept.value()[stop_count - 1] = 1;
    selection.keep_off_chord(pairs.value().span(),
                             fit.exact_rows ? polyline_share : band_polyline_share);
    selection.separate_equal_neighbours();

    for (std::int32_t round = 0;; ++round) {
        std::size_t kept_count = 0;
        for (std::size_t s = 0; s < stop_count; ++s) {
            if (kept.value()[s] != 0) {
                const std::size_t row = stops.value()[s];
                std::copy_n(selection.positions.data() + (row * dof), dof,
                            gathered.value().data() + (kept_count * dof));
                rows.value()[kept_count] = row;
                ++kept_count;
            }
        }
        auto timing = step.time(std::span<const double>(gathered.value().data(), kept_count * dof),
                                dof, std::span<const std::size_t>(rows.value().data(), kept_count));
        if (!timing) {
            return timing.error();
        }
        const auto decided = measure_stops(selection, timing.value(), kept_count,
                                           times.value().span(), deciding_search, true, true);
        if (!decided) {
            return decided.error();
        }
        const auto within = static_cast<std::int64_t>(stop_count - decided.value().beyond);
        if (progress.stop(VELTRANE_PROGRESS_SIMPLIFY, round, within,
                          static_cast<std::int64_t>(stop_count))) {
            return stopped();
        }
        if (decided.value().beyond > 0) {
            selection.separate_equal_neighbours();
            continue;
        }
        // Every row has its time; the report refines each from there, never to a worse one.
        const auto reported = measure_stops(selection, timing.value(), kept_count,
                                            times.value().span(), reporting_search, false, false);
        if (!reported) {
            return reported.error();
        }
        auto kept_rows = HeapArray<std::size_t>::copy_of(
            std::span<const std::size_t>(rows.value().data(), kept_count));
        if (!kept_rows) {
            return kept_rows.error();
        }
        return Simplified{std::move(timing.value()), std::move(kept_rows.value()),
                          reported.value().max_deviation, reported.value().max_ratio};
    }
}

}  // namespace veltrane::trajectory
