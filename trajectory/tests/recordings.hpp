// Synthetic teach-in recordings and checks of a simplified timing that know nothing of how it was
// found: dense sampling of the final motion through the C interface.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace trajectory_fixtures {

// A recording: `path` holds the samples (with the limits of the arm that made them) and `times`
// the sampling instants.
struct Recording {
    Path path;
    std::vector<double> times;
    double duration;
};

struct RecordingShape {
    int32_t dof;
    double rate;      // samples per second
    double duration;  // seconds of recording
    double noise;     // standard deviation of the measurement noise, in position units
    double quantum;   // positions are rounded to multiples of it (0: not rounded)
    bool pauses;      // stand still between moves
    bool continuous;  // sums of sines instead of moves from rest to rest
    // How much slower than the limits need the arm moves (a hand-guided arm is slower than the
    // robot): each move takes pace times its least quintic time (and up to 30 % more), the sums
    // of sines run pace times slower.
    double pace = 1.0;
    // The sums of sines from rest to rest, as an arm guided by hand starts and stops: their time
    // runs slower over this many seconds at each end of the recording (its rate rising from 0 as
    // the quintic blend does), so the recording starts and ends at rest; 0 cuts them out of a
    // running motion.
    double ramp = 0.0;
};

// A robot moved through random targets (or along sums of sines), sampled at `rate`: each move is
// a quintic from rest to rest, as slow as the limits v 1, a 3, j 30 need and a little slower, with
// pauses of up to half a second between moves when asked for. The noise is added before rounding,
// so a pause records as a run of exactly equal rows when the noise is 0.
inline Recording record(std::uint64_t seed, const RecordingShape& shape) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, shape.noise > 0.0 ? shape.noise : 1.0);
    const auto dof = static_cast<std::size_t>(shape.dof);
    Recording rec{Path{{},
                       0,
                       shape.dof,
                       std::vector<double>(dof, 1.0),
                       std::vector<double>(dof, 3.0),
                       std::vector<double>(dof, 30.0)},
                  {},
                  0.0};
    const auto count = static_cast<std::size_t>(shape.duration * shape.rate) + 1;
    // The motion as moves: start time, length, and from/to positions per joint.
    struct Move {
        double start, length;
        std::vector<double> from, to;
    };
    std::vector<Move> moves;
    std::vector<double> here(dof);
    for (double& q : here) {
        q = unit(generator) - 0.5;
    }
    double clock = 0.0;
    while (clock < shape.duration) {
        Move move{clock, 0.0, here, here};
        double length = 0.2;
        for (std::size_t j = 0; j < dof; ++j) {
            const double distance = 1.2 * (unit(generator) - 0.5);
            move.to[j] = here[j] + distance;
            const double d = std::fabs(distance);
            length = std::max(
                {length, 1.875 * d / 1.0, std::sqrt(5.774 * d / 3.0), std::cbrt(60.0 * d / 30.0)});
        }
        move.length = (shape.pace * length) * (1.0 + (0.3 * unit(generator)));
        here = move.to;
        clock = clock + move.length;
        moves.push_back(move);
        if (shape.pauses) {
            clock = clock + (0.5 * unit(generator));
        }
    }
    std::vector<double> amplitude(3 * dof), frequency(3 * dof), phase(3 * dof);
    for (std::size_t k = 0; k < amplitude.size(); ++k) {
        amplitude[k] = 0.05 + (0.1 * unit(generator));
        frequency[k] = 0.3 + (0.7 * unit(generator));
        phase[k] = 6.283185307179586 * unit(generator);
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double time = static_cast<double>(i) / shape.rate;
        while (at + 1 < moves.size() && moves[at + 1].start <= time) {
            ++at;
        }
        const Move& move = moves[at];
        // The sines' time: with a ramp it runs at the blend's rate near both ends (its integral
        // from 0, 2.5 u⁴ − 3 u⁵ + u⁶ of the ramp), 0.5 ramp behind the clock in between.
        double warped = time;
        if (shape.ramp > 0.0) {
            const double end = static_cast<double>(count - 1) / shape.rate;
            const auto ramped = [&shape](double u) {
                const double u4 = u * u * u * u;
                return shape.ramp * (u4 * (2.5 + (u * (-3.0 + u))));
            };
            warped = time - (0.5 * shape.ramp);
            if (time < shape.ramp) {
                warped = ramped(time / shape.ramp);
            } else if (end - time < shape.ramp) {
                warped = (end - shape.ramp) - ramped((end - time) / shape.ramp);
            }
        }
        const double s = std::clamp((time - move.start) / move.length, 0.0, 1.0);
        const double blend = s * s * s * (10.0 + (s * (-15.0 + (6.0 * s))));
        for (std::size_t j = 0; j < dof; ++j) {
            double q = move.from[j] + ((move.to[j] - move.from[j]) * blend);
            if (shape.continuous) {
                q = 0.0;
                for (std::size_t h = 0; h < 3; ++h) {
                    const std::size_t k = (3 * j) + h;
                    q += amplitude[k] *
                         std::sin((6.283185307179586 * frequency[k] * (warped / shape.pace)) +
                                  phase[k]);
                }
            }
            if (shape.noise > 0.0) {
                q += noise(generator);
            }
            if (shape.quantum > 0.0) {
                q = std::round(q / shape.quantum) * shape.quantum;
            }
            rec.path.waypoints.push_back(q);
        }
        rec.times.push_back(time);
    }
    rec.path.waypoint_count = static_cast<int32_t>(count);
    rec.duration = rec.times.back();
    return rec;
}

// The exact checks, from the splines' own coefficients in long double and nothing the library
// computes besides them.
struct ExactCheck {
    std::int32_t
        rows_missed;       // rows with no time, at or after the previous row's, within tolerance
    double largest_ratio;  // the largest exact peak over its limit, any quantity, any joint
};

// The times in [0, span] where one cubic a t³ + b t² + c t + d equals `level`: the roots on each
// monotone piece (between the roots of the derivative), bracketed and bisected.
inline void cubic_crossings(long double a, long double b, long double c, long double d,
                            long double level, long double span, std::vector<long double>& out) {
    std::vector<long double> ends{0.0L};
    // The derivative 3a t² + 2b t + c.
    if (a != 0.0L) {
        const long double disc = (b * b) - (3.0L * a * c);
        if (disc >= 0.0L) {
            const long double root = std::sqrt(disc);
            for (const long double t : {(-b - root) / (3.0L * a), (-b + root) / (3.0L * a)}) {
                if (t > 0.0L && t < span) {
                    ends.push_back(t);
                }
            }
        }
    } else if (b != 0.0L) {
        const long double t = -c / (2.0L * b);
        if (t > 0.0L && t < span) {
            ends.push_back(t);
        }
    }
    ends.push_back(span);
    std::sort(ends.begin(), ends.end());
    const auto f = [&](long double t) { return (((a * t + b) * t + c) * t + d) - level; };
    for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
        long double lo = ends[k];
        long double hi = ends[k + 1];
        const long double flo = f(lo);
        const long double fhi = f(hi);
        if ((flo > 0.0L) == (fhi > 0.0L)) {
            continue;
        }
        for (int step = 0; step < 200 && lo < hi; ++step) {
            const long double mid = lo + ((hi - lo) / 2.0L);
            if (mid <= lo || mid >= hi) {
                break;
            }
            ((f(mid) > 0.0L) == (flo > 0.0L) ? lo : hi) = mid;
        }
        out.push_back(lo);
        out.push_back(hi);
    }
}

// For every row in order, the earliest time at or after the previous row's at which every joint
// of the motion is within its tolerance of the row (to 1e-9 of the tolerance, for the rounding of
// the coefficients): per segment, every joint's crossings of row ± tolerance split the segment
// into pieces on which each joint is wholly inside or outside, and a piece's ends and middle
// decide it. And the exact peaks: per segment the velocity at both ends and at its turn, the
// acceleration at both ends, the jerk.
inline ExactCheck exact_check(const VeltraneTrajectory* trajectory, const Path& path,
                              const std::vector<double>& tolerance) {
    const auto dof = static_cast<std::size_t>(path.dof);
    const std::vector<double> knots = knots_of(trajectory);
    const std::size_t segments = knots.size() - 1;
    std::vector<double> coefficients(4 * segments * dof);
    ExactCheck result{0, 0.0};
    if (veltrane_trajectory_coefficients(trajectory, coefficients.data(),
                                         static_cast<std::int32_t>(coefficients.size())) !=
        VELTRANE_TRAJECTORY_STATUS_OK) {
        result.rows_missed = -1;
        return result;
    }
    const auto cubic = [&](std::size_t segment, std::size_t joint) {
        return &coefficients[4 * ((segment * dof) + joint)];
    };
    for (std::size_t i = 0; i < segments; ++i) {
        const long double span = static_cast<long double>(knots[i + 1]) - knots[i];
        for (std::size_t j = 0; j < dof; ++j) {
            const double* q = cubic(i, j);
            const long double a = q[0], b = q[1], c = q[2];
            long double velocity =
                std::max(std::fabs(c), std::fabs((3 * a * span + 2 * b) * span + c));
            if (a != 0.0L) {
                const long double turn = -b / (3.0L * a);
                if (turn > 0.0L && turn < span) {
                    velocity = std::max(velocity, std::fabs((3 * a * turn + 2 * b) * turn + c));
                }
            }
            const long double acceleration =
                std::max(std::fabs(2.0L * b), std::fabs((6.0L * a * span) + (2.0L * b)));
            result.largest_ratio =
                std::max({result.largest_ratio, static_cast<double>(velocity / path.velocity[j]),
                          static_cast<double>(acceleration / path.acceleration[j]),
                          static_cast<double>(std::fabs(6.0L * a) / path.jerk[j])});
        }
    }
    const auto within = [&](std::size_t segment, long double t, std::size_t row) {
        for (std::size_t j = 0; j < dof; ++j) {
            const double* q = cubic(segment, j);
            const long double p =
                ((static_cast<long double>(q[0]) * t + q[1]) * t + q[2]) * t + q[3];
            const long double off = std::fabs(p - path.waypoints[(row * dof) + j]);
            if (off > static_cast<long double>(tolerance[j]) * (1.0L + 1e-9L)) {
                return false;
            }
        }
        return true;
    };
    std::size_t segment = 0;
    long double from = 0.0L;  // within the segment
    const auto rows = static_cast<std::size_t>(path.waypoint_count);
    for (std::size_t row = 0; row < rows; ++row) {
        bool found = false;
        for (std::size_t s = segment; s < segments && !found; ++s) {
            const long double span = static_cast<long double>(knots[s + 1]) - knots[s];
            const long double start = s == segment ? from : 0.0L;
            std::vector<long double> cuts{start, span};
            for (std::size_t j = 0; j < dof; ++j) {
                const double* q = cubic(s, j);
                for (const double side : {-tolerance[j], tolerance[j]}) {
                    cubic_crossings(
                        q[0], q[1], q[2], q[3],
                        static_cast<long double>(path.waypoints[(row * dof) + j]) + side, span,
                        cuts);
                }
            }
            std::sort(cuts.begin(), cuts.end());
            for (std::size_t k = 0; k < cuts.size() && !found; ++k) {
                if (cuts[k] < start) {
                    continue;
                }
                const long double next = k + 1 < cuts.size() ? cuts[k + 1] : cuts[k];
                for (const long double t : {cuts[k], cuts[k] + ((next - cuts[k]) / 2.0L)}) {
                    if (!found && within(s, t, row)) {
                        found = true;
                        segment = s;
                        from = t;
                    }
                }
            }
        }
        if (!found) {
            ++result.rows_missed;
        }
    }
    return result;
}

// The options of a simplified timing of `rec` from its own sampling times, one tolerance for all
// joints (the record points at `tolerance`, which must outlive it).
inline VeltraneTimingOptions simplify_options(const Recording& rec, const double& tolerance,
                                              int32_t exact_rows) {
    VeltraneTimingOptions options{};
    options.size = sizeof options;
    options.initial_knots = rec.times.data();
    options.initial_knot_count = rec.path.waypoint_count;
    options.tolerance = &tolerance;
    options.tolerance_count = 1;
    options.exact_rows = exact_rows;
    return options;
}

// For every row of `path`, the least over a grid of step `step` across the trajectory of the
// largest joint distance from the row over that joint's tolerance. If the motion comes within
// the tolerance of a row at some time, the nearest grid time is within step / 2 of it, and no
// joint moves faster than its velocity limit: the grid value is then at most 1 + `margin` with
// margin = max over joints of v_j · step / 2 / tol_j. Returns the largest grid value over the rows.
inline double dense_deviation(const VeltraneTrajectory* trajectory, const Path& path,
                              const std::vector<double>& tolerance, double step) {
    const auto dof = static_cast<std::size_t>(path.dof);
    const std::vector<double> knots = knots_of(trajectory);
    const double first = knots.front();
    const double last = knots.back();
    const auto grid_count = static_cast<std::size_t>((last - first) / step) + 2;
    std::vector<double> times(grid_count);
    for (std::size_t k = 0; k < grid_count; ++k) {
        times[k] = std::min(first + (static_cast<double>(k) * step), last);
    }
    std::vector<double> positions(grid_count * dof);
    if (veltrane_trajectory_sample_many(trajectory, times.data(), static_cast<int32_t>(grid_count),
                                        positions.data(), nullptr, nullptr,
                                        nullptr) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return INFINITY;
    }
    const auto ratio_at = [&](std::size_t row, std::size_t k) {
        double ratio = 0.0;
        for (std::size_t j = 0; j < dof; ++j) {
            ratio = std::max(ratio,
                             std::fabs(positions[(k * dof) + j] - path.waypoints[(row * dof) + j]) /
                                 tolerance[j]);
        }
        return ratio;
    };
    double worst = 0.0;
    std::size_t from = 0;  // the previous row's best grid time: a good place to start looking
    for (std::size_t row = 0; row < static_cast<std::size_t>(path.waypoint_count); ++row) {
        double best = INFINITY;
        std::size_t best_at = from;
        // Outwards from `from`, the whole grid unless a time within the tolerance turns up.
        for (std::size_t d = 0; d < grid_count && best > 1.0; ++d) {
            for (const std::size_t k : {from + d, from - d}) {
                if (k < grid_count) {
                    const double ratio = ratio_at(row, k);
                    if (ratio < best) {
                        best = ratio;
                        best_at = k;
                    }
                }
            }
        }
        from = best_at;
        worst = std::max(worst, best);
    }
    return worst;
}

// The largest velocity, acceleration and jerk ratio to the limits over a grid of `step`, plus
// both sides of every knot.
inline double dense_limit_ratio(const VeltraneTrajectory* trajectory, const Path& path,
                                double step) {
    const auto dof = static_cast<std::size_t>(path.dof);
    const std::vector<double> knots = knots_of(trajectory);
    std::vector<double> times;
    for (double t = knots.front(); t < knots.back(); t += step) {
        times.push_back(t);
    }
    for (const double knot : knots) {
        times.push_back(std::nextafter(knot, -INFINITY));
        times.push_back(knot);
    }
    std::vector<double> v(times.size() * dof), a(v.size()), j(v.size());
    if (veltrane_trajectory_sample_many(trajectory, times.data(),
                                        static_cast<int32_t>(times.size()), nullptr, v.data(),
                                        a.data(), j.data()) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return INFINITY;
    }
    double worst = 0.0;
    for (std::size_t k = 0; k < v.size(); ++k) {
        const std::size_t joint = k % dof;
        worst = std::max({worst, std::fabs(v[k]) / path.velocity[joint],
                          std::fabs(a[k]) / path.acceleration[joint],
                          std::fabs(j[k]) / path.jerk[joint]});
    }
    return worst;
}

}  // namespace trajectory_fixtures
