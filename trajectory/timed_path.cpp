#include "timed_path.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "math/cube_root.hpp"
#include "math/lanes/scalar.hpp"
#include "segment/peaks.hpp"
#include "segment_checks.hpp"

namespace veltrane::trajectory {

using core::Expected;
using core::HeapArray;

namespace {

double larger_of(double a, double b) noexcept {
    return b > a ? b : a;
}

// The peaks of one joint in one segment that the smoothed total weighs, each in a slot of its
// own: the acceleration at the segment's first knot, the velocity there (zero at the path's first
// knot), the jerk, the velocity at an interior turn, and in the last segment the acceleration at
// its last knot.
constexpr std::size_t terms_per_place = 5;

enum class Kind : std::uint8_t { None, Velocity, Acceleration, Jerk };

// One peak of a joint in a segment: its value u (before its absolute value), its quotient |u| /
// limit (the need form is the quotient itself, its square root or its cube root, by kind), and
// u's partial derivatives over the moments at the two knots and the duration.
struct Term {
    Kind kind;
    double u;
    double quotient;
    double by_m0;
    double by_m1;
    double by_h;
};

struct PlaceTerms {
    Term terms[terms_per_place];
};

// The terms of one joint in segment i of `segments`, from its moments, slope, duration and its
// reciprocal, and the reciprocals of the joint's limits. Only the turn's terms divide.
struct PlaceInputs {
    double m0;
    double m1;
    double slope;
    double h;
    double inverse_h;
};

struct JointInverses {
    double velocity;
    double acceleration;
    double jerk;
};

constexpr double sixth = 1.0 / 6.0;
constexpr double third = 1.0 / 3.0;

// With `partials` false the partial derivatives that take a division are left at 0: the pass
// that looks for the largest quotients reads only the kinds and quotients.
template <bool partials = true>
[[gnu::always_inline]] inline PlaceTerms place_terms(const PlaceInputs& in, std::size_t i,
                                                     std::size_t segments,
                                                     const JointInverses& limit) noexcept {
    const double m0 = in.m0;
    const double m1 = in.m1;
    const double h = in.h;
    // Every term is written once, an absent one as Kind::None with a zero quotient (which no pass
    // reads further): value-initialising the whole record for every joint and segment costs more
    // than the terms themselves.
    constexpr Term absent{Kind::None, 0.0, 0.0, 0.0, 0.0, 0.0};
    const double twice_plus = (2.0 * m0) + m1;
    const double c = in.slope - ((h * twice_plus) * sixth);
    const double c_by_h = partials ? -(in.slope * in.inverse_h) - (twice_plus * sixth) : 0.0;
    const double d = m1 - m0;
    const double jerk = d * in.inverse_h;
    // The velocity turns at t = −b / 3a = −m0·h / d, its value there c − m0²·h / (2d).
    const double m0h = m0 * h;
    const bool turns =
        d > 0.0 ? (m0h < 0.0 && -m0h < h * d) : (d < 0.0 && m0h > 0.0 && m0h < -(h * d));
    const auto turn = [&]() {
        const double inverse_2d = 0.5 / d;
        const double square = m0 * m0;
        const double share = (square * h) * inverse_2d;
        const double value = c - share;
        const double over_d = partials ? share / d : 0.0;
        return Term{Kind::Velocity,
                    value,
                    std::fabs(value) * limit.velocity,
                    (-(h * third) - (2.0 * (m0h * inverse_2d))) - over_d,
                    -(h * sixth) + over_d,
                    c_by_h - (square * inverse_2d)};
    };
    return PlaceTerms{{
        Term{Kind::Acceleration, m0, std::fabs(m0) * limit.acceleration, 1.0, 0.0, 0.0},
        i > 0 ? Term{Kind::Velocity, c, std::fabs(c) * limit.velocity, -(h * third), -(h * sixth),
                     c_by_h}
              : absent,
        Term{Kind::Jerk, jerk, std::fabs(jerk) * limit.jerk, -in.inverse_h, in.inverse_h,
             -(jerk * in.inverse_h)},
        turns ? turn() : absent,
        i + 1 == segments
            ? Term{Kind::Acceleration, m1, std::fabs(m1) * limit.acceleration, 0.0, 1.0, 0.0}
            : absent,
    }};
}

// Ratios below this share of the largest are left out of the smoothed total.
constexpr double negligible_share = 0.3;

// x squared `times` times; the count is a template argument where the callers know it, so that
// the squarings of neighbouring terms interleave (Times < 0: the run-time count).
template <int Times>
[[gnu::always_inline]] inline double squared(double x, int times) noexcept {
    if constexpr (Times >= 0) {
        for (int k = 0; k < Times; ++k) {
            x = x * x;
        }
    } else {
        for (int k = 0; k < times; ++k) {
            x = x * x;
        }
    }
    return x;
}

// The weight (r / largest)^p of a term, p = 6 · 2^doublings, from its quotient without a root:
// the velocity ratio to the power p, the acceleration quotient over largest² to p / 2, the jerk
// quotient over largest³ to p / 3; and the exponent of its need form.
struct Weight {
    double weight;
    double exponent;
};

// The reciprocals of the largest ratio, its square and its cube, which every term's quotient is
// taken over.
struct Inverses {
    double first;
    double second;
    double third;
};

template <Kind K, int Doublings>
[[gnu::always_inline]] inline Weight weight_of(double quotient, const Inverses& inverse,
                                               int doublings) noexcept {
    if constexpr (K == Kind::Velocity) {
        const double x = quotient * inverse.first;
        const double cube = (x * x) * x;
        return Weight{squared<Doublings>(cube * cube, doublings), 1.0};
    } else if constexpr (K == Kind::Acceleration) {
        const double x = quotient * inverse.second;
        return Weight{squared<Doublings>((x * x) * x, doublings), 0.5};
    } else {
        const double x = quotient * inverse.third;
        return Weight{squared<Doublings>(x * x, doublings), 1.0 / 3.0};
    }
}

// What the weights add up to while one joint's terms in one segment are weighed: their sum over
// the whole path, and the derivatives of Σ w · log r over the moments at the segment's two knots
// and over its duration.
struct Weighed {
    double sum;
    double by_m0;
    double by_m1;
    double by_h;
};

// Weighs a term of kind K (a slot of that kind; an absent term's zero quotient is below every
// floor). A ratio below negligible_share of the largest weighs less than 0.3^12 ≈ 5e-7 of it even
// at the bluntest smoothing: it is passed over.
template <Kind K, int Doublings>
[[gnu::always_inline]] inline void weigh(const Term& term, double floor, const Inverses& inverse,
                                         int doublings, Weighed& into) noexcept {
    if (!(term.quotient >= floor)) {
        return;
    }
    const Weight w = weight_of<K, Doublings>(term.quotient, inverse, doublings);
    if (!(w.weight > 0.0)) {
        return;
    }
    into.sum = into.sum + w.weight;
    // d log r = exponent · du / u.
    const double scale = (w.weight * w.exponent) / term.u;
    into.by_m0 = into.by_m0 + (scale * term.by_m0);
    into.by_m1 = into.by_m1 + (scale * term.by_m1);
    into.by_h = into.by_h + (scale * term.by_h);
}

// Calls f.operator()<D>() for the D in [First, Last] that equals `doublings`, else
// f.operator()<-1>() (the squarings counted at run time).
template <int First, int Last, class F>
[[gnu::always_inline]] inline void with_doublings(int doublings, const F& f) noexcept {
    if (doublings == First) {
        f.template operator()<First>();
    } else if constexpr (First < Last) {
        with_doublings<First + 1, Last>(doublings, f);
    } else {
        f.template operator()<-1>();
    }
}

}  // namespace

Expected<TimedPath> TimedPath::create(std::span<const double> waypoints, std::size_t dof,
                                      const Limits& limits, const Extras& extras) noexcept {
    const std::size_t given = waypoints.size() / dof;
    const std::size_t added = (extras.first ? 1 : 0) + (extras.last ? 1 : 0);
    const std::size_t count = given + added;
    const std::size_t width = dof + added;
    auto splines = spline::SplineSet::create(count, width);
    if (!splines) {
        return splines.error();
    }
    // Positions (count × width); with extras, the waypoints the motion passes (count × dof) and
    // the accelerations they are placed for (first, then last, dof each); one segment's ratios
    // (3 × dof); then with given velocities those of every sequence at both ends.
    const std::size_t packed = added > 0 ? (count * dof) + (2 * dof) : 0;
    const EndVelocities& ends = extras.velocities;
    const bool moving = !ends.start.empty() || !ends.end.empty();
    auto block =
        HeapArray<double>::create((count * width) + packed + (3 * dof) + (moving ? 2 * width : 0));
    if (!block) {
        return block.error();
    }
    // The adjoint's rows (count × width) and the reciprocals of every joint's limits.
    auto descent = HeapArray<double>::create((count * width) + (3 * dof));
    if (!descent) {
        return descent.error();
    }
    for (std::size_t j = 0; j < dof; ++j) {
        double* const reciprocal = descent.value().data() + (count * width) + (3 * j);
        reciprocal[0] = 1.0 / limits.velocity[j];
        reciprocal[1] = 1.0 / limits.acceleration[j];
        reciprocal[2] = 1.0 / limits.jerk[j];
    }
    // The planner's passes need four waypoints and read the positions as given.
    const bool by_passes = added == 0 && !moving && count >= 4;
    auto passes = by_passes ? icsp::PlanWorkspace::create(count, dof, icsp::lane_kernel().width)
                            : core::Expected<icsp::PlanWorkspace>(core::out_of_memory());
    if (by_passes && !passes) {
        return passes.error();
    }
    TimedPath path(dof, count, width, std::move(splines.value()), std::move(block.value()),
                   std::move(descent.value()), limits, moving, extras.first, std::move(passes));
    if (path.passes_) {
        path.passes_.value().gather({path.positions(), count * dof}, limits.velocity,
                                    limits.acceleration, limits.jerk);
    }
    if (added > 0) {
        double* const targets = path.block_.data() + (count * width) + (count * dof);
        for (std::size_t j = 0; j < dof; ++j) {
            targets[j] = extras.accelerations.start.empty() ? 0.0 : extras.accelerations.start[j];
            targets[dof + j] = extras.accelerations.end.empty() ? 0.0 : extras.accelerations.end[j];
        }
    }
    if (moving) {
        double* const velocities = path.block_.data() + (count * width) + packed + (3 * dof);
        std::fill_n(velocities, 2 * width, 0.0);
        for (std::size_t j = 0; j < dof; ++j) {
            velocities[j] = ends.start.empty() ? 0.0 : ends.start[j];
            velocities[width + j] = ends.end.empty() ? 0.0 : ends.end[j];
        }
    }
    double* const positions = path.positions();
    std::size_t at = 0;
    const auto place = [&](std::size_t waypoint) {
        std::copy_n(waypoints.begin() + static_cast<std::ptrdiff_t>(waypoint * dof), dof,
                    positions + (at * width));
        std::size_t column = dof;
        if (extras.first) {
            positions[(at * width) + column] = at == 1 ? 1.0 : 0.0;
            ++column;
        }
        if (extras.last) {
            positions[(at * width) + column] = at + 2 == count ? 1.0 : 0.0;
        }
        ++at;
    };
    for (std::size_t i = 0; i < given; ++i) {
        place(i);
        // Each extra waypoint starts on the given waypoint at the end of the path it serves.
        if (extras.first && i == 0) {
            place(0);
        }
        if (extras.last && i + 2 == given) {
            place(given - 1);
        }
    }
    return path;
}

bool TimedPath::fit(std::span<const double> h) noexcept {
    if (!place_extras(h)) {
        return false;
    }
    splines_.solve(positions(), 0, dof_, solve_ends());
    return true;
}

bool TimedPath::evaluate(std::span<const double> h, std::span<double> need) noexcept {
    using L = math::lanes::Scalar;
    if (passes_) {
        icsp::PlanWorkspace& passes = passes_.value();
        std::copy(h.begin(), h.end(), passes.spacing().begin());
        if (!icsp::run_pack_passes(passes, icsp::lane_kernel(), need)) {
            return false;
        }
        return std::all_of(need.begin(), need.end(),
                           [](double value) { return std::isfinite(value); });
    }
    if (!fit(h)) {
        return false;
    }
    const double* const moments = splines_.second_derivatives();
    const double* const slopes = splines_.slopes();
    double* const ratios = segment_ratio_row();
    const double* const limits[3] = {limits_.velocity.data(), limits_.acceleration.data(),
                                     limits_.jerk.data()};
    for (std::size_t i = 0; i < segment_count(); ++i) {
        const double* const m0 = moments + (i * width_);
        // The joints' ratios in the widest lanes they fill; a coefficient that is not finite
        // shows in them.
        (void)segment_ratios(SegmentJoints{m0, m0 + width_, slopes + (i * width_), nullptr,
                                           splines_.spacing(i), splines_.six_spacing(i), dof_},
                             limits, ratios);
        double velocity = 0.0;
        double acceleration = 0.0;
        double jerk = 0.0;
        for (std::size_t j = 0; j < dof_; ++j) {
            // A NaN ratio is passed over: the final check refuses such a motion.
            velocity = L::max(ratios[3 * j], velocity);
            acceleration = L::max(ratios[(3 * j) + 1], acceleration);
            jerk = L::max(ratios[(3 * j) + 2], jerk);
        }
        // The roots are monotone, so they are taken after the largest quotient over the
        // joints; the cube root only where the jerk may need more than the others.
        const double root = std::sqrt(acceleration);
        const double before_jerk = segment::need_of<L>(velocity, root, 0.0);
        const bool jerk_may_lead = !(jerk <= (before_jerk * before_jerk) * before_jerk);
        const double value =
            segment::need_of<L>(velocity, root, jerk_may_lead ? math::cube_root(jerk) : 0.0);
        if (!std::isfinite(value)) {
            return false;
        }
        need[i] = value;
    }
    return true;
}

bool TimedPath::smoothed(std::span<const double> h, int doublings, std::span<double> gradient,
                         Smoothed& out) noexcept {
    if (!fit(h)) {
        return false;
    }
    const double* const moments = splines_.second_derivatives();
    const double* const slopes = splines_.slopes();
    const std::size_t segments = segment_count();
    double* const adjoint = descent_.data();
    const double* const reciprocals = adjoint + (count_ * width_);
    const auto inverses = [reciprocals](std::size_t j) {
        return JointInverses{reciprocals[3 * j], reciprocals[(3 * j) + 1],
                             reciprocals[(3 * j) + 2]};
    };

    const auto terms_at = [&]<bool partials>(std::size_t i, std::size_t j, double span,
                                             double inverse_span) {
        const std::size_t at = (i * width_) + j;
        return place_terms<partials>(
            PlaceInputs{moments[at], moments[at + width_], slopes[at], span, inverse_span}, i,
            segments, inverses(j));
    };

    // The largest quotient of each kind, and from them the largest need. Each slot of a place's
    // terms holds one kind (or none, with a zero quotient), so the three are kept in registers.
    double largest_velocity = 0.0;
    double largest_acceleration = 0.0;
    double largest_jerk = 0.0;
    const auto keep = [](double& largest_so_far, const Term& term) {
        largest_so_far = term.quotient > largest_so_far ? term.quotient : largest_so_far;
    };
    for (std::size_t i = 0; i < segments; ++i) {
        const double span = splines_.spacing(i);
        const double inverse_span = 1.0 / span;
        for (std::size_t j = 0; j < dof_; ++j) {
            const PlaceTerms place = terms_at.template operator()<false>(i, j, span, inverse_span);
            keep(largest_acceleration, place.terms[0]);
            keep(largest_velocity, place.terms[1]);
            keep(largest_jerk, place.terms[2]);
            keep(largest_velocity, place.terms[3]);
            keep(largest_acceleration, place.terms[4]);
        }
    }
    const double velocity_need = largest_velocity;
    const double acceleration_need = std::sqrt(largest_acceleration);
    const double jerk_need = math::cube_root(largest_jerk);
    const double largest = larger_of(larger_of(velocity_need, acceleration_need), jerk_need);
    if (!(std::isfinite(largest) && largest > 0.0)) {
        return false;
    }
    const double largest2 = largest * largest;
    const double largest3 = largest2 * largest;
    const Inverses inverse{1.0 / largest, 1.0 / largest2, 1.0 / largest3};
    // The quotient of a ratio of negligible_share · largest, by kind.
    const double share2 = negligible_share * negligible_share;
    const double velocity_floor = negligible_share * largest;
    const double acceleration_floor = share2 * largest2;
    const double jerk_floor = (share2 * negligible_share) * largest3;

    // The weights (r / largest)^p, their sum, and the derivatives of Σ w · log r: over the moments
    // into the adjoint right-hand sides, over the durations directly into `gradient`.
    double sum = 0.0;
    for (std::size_t k = 0; k < count_ * width_; ++k) {
        adjoint[k] = 0.0;
    }
    const auto weigh_all = [&]<int Doublings>() {
        for (std::size_t i = 0; i < segments; ++i) {
            const double span = splines_.spacing(i);
            const double inverse_span = 1.0 / span;
            double by_h = 0.0;
            for (std::size_t j = 0; j < dof_; ++j) {
                const std::size_t at = (i * width_) + j;
                const PlaceTerms place =
                    terms_at.template operator()<true>(i, j, span, inverse_span);
                Weighed weighed{sum, adjoint[at], adjoint[at + width_], by_h};
                weigh<Kind::Acceleration, Doublings>(place.terms[0], acceleration_floor, inverse,
                                                     doublings, weighed);
                weigh<Kind::Velocity, Doublings>(place.terms[1], velocity_floor, inverse, doublings,
                                                 weighed);
                weigh<Kind::Jerk, Doublings>(place.terms[2], jerk_floor, inverse, doublings,
                                             weighed);
                weigh<Kind::Velocity, Doublings>(place.terms[3], velocity_floor, inverse, doublings,
                                                 weighed);
                weigh<Kind::Acceleration, Doublings>(place.terms[4], acceleration_floor, inverse,
                                                     doublings, weighed);
                sum = weighed.sum;
                adjoint[at] = weighed.by_m0;
                adjoint[at + width_] = weighed.by_m1;
                by_h = weighed.by_h;
            }
            gradient[i] = by_h;
        }
    };
    // The sharpness the descent runs (p = 48 to 768) with its squarings unrolled.
    with_doublings<3, 7>(doublings, weigh_all);
    if (!(std::isfinite(sum) && sum > 0.0)) {
        return false;
    }
    // The moments' dependence on the durations: A(h)·M = r(h), so dM = −A⁻¹ (∂A/∂h · M − ∂r/∂h) dh,
    // and λ = A⁻¹ g (A is symmetric) turns g · dM into −λ · (∂A/∂h · M − ∂r/∂h) dh, whose entries
    // for h_i sit in rows i and i + 1.
    splines_.solve_right_sides(adjoint, 0, dof_);
    double duration = 0.0;
    for (std::size_t i = 0; i < segments; ++i) {
        duration = duration + h[i];
    }
    for (std::size_t i = 0; i < segments; ++i) {
        const double span = splines_.spacing(i);
        const double six_over_span = 6.0 / span;
        double through_moments = 0.0;
        for (std::size_t j = 0; j < dof_; ++j) {
            const std::size_t at = (i * width_) + j;
            const double m0 = moments[at];
            const double m1 = moments[at + width_];
            const double six_slope = slopes[at] * six_over_span;
            const double top = ((2.0 * m0) + m1) + six_slope;
            const double bottom = (m0 + (2.0 * m1)) - six_slope;
            through_moments =
                through_moments - ((adjoint[at] * top) + (adjoint[at + width_] * bottom));
        }
        // d log(Σh · (Σ r^p)^(1/p)) / d log h_i.
        gradient[i] = (span / duration) + ((span * (gradient[i] + through_moments)) / sum);
    }
    // (Σ w)^(1/p) by 2^doublings square roots, a square root and a cube root.
    double root = sum;
    for (int k = 0; k < doublings; ++k) {
        root = std::sqrt(root);
    }
    root = math::cube_root(std::sqrt(root));
    out.largest = largest;
    out.total = (duration * largest) * root;
    return std::isfinite(out.total);
}

bool TimedPath::place_extras(std::span<const double> h) noexcept {
    if (!splines_.factor_spacing(h)) {
        return false;
    }
    if (width_ == dof_) {
        return true;
    }
    // A spline's moments depend linearly on its positions: the responses to a unit move of
    // each extra waypoint give, per joint, a 2 × 2 system (1 × 1 with one extra) for the moves
    // that bring the end moments (accelerations) to their targets.
    const std::size_t last = count_ - 1;
    double* const p = positions();
    splines_.solve(p, 0, width_, solve_ends());
    const double* const moments = splines_.second_derivatives();
    const double* const end = moments + (last * width_);
    const double* const targets = p + (count_ * width_) + (count_ * dof_);
    const bool both = width_ == dof_ + 2;
    const bool first_only = !both && has_first_;
    // With one extra its own column holds its responses; the other end's are taken as none.
    const double a = has_first_ ? moments[dof_] : 0.0;
    const double b = both ? moments[dof_ + 1] : 0.0;
    const double c = has_first_ ? end[dof_] : 0.0;
    const double d = both ? end[dof_ + 1] : (first_only ? 0.0 : end[dof_]);
    const double determinant = both ? (a * d) - (b * c) : (first_only ? a : d);
    if (!(std::isfinite(determinant) && determinant != 0.0)) {
        return false;
    }
    for (std::size_t j = 0; j < dof_; ++j) {
        const double first_off = moments[j] - targets[j];
        const double last_off = end[j] - targets[dof_ + j];
        if (both || first_only) {
            const double first_move =
                both ? ((d * first_off) - (b * last_off)) / determinant : first_off / determinant;
            // A placement that is not finite is not kept: the next durations place from the
            // last finite one.
            double& first_extra = p[width_ + j];
            const double placed = first_extra - first_move;
            if (!std::isfinite(placed)) {
                return false;
            }
            first_extra = placed;
        }
        if (both || !first_only) {
            const double last_move =
                both ? ((a * last_off) - (c * first_off)) / determinant : last_off / determinant;
            double& last_extra = p[((last - 1) * width_) + j];
            const double placed = last_extra - last_move;
            if (!std::isfinite(placed)) {
                return false;
            }
            last_extra = placed;
        }
    }
    return true;
}

std::span<const double> TimedPath::waypoints() noexcept {
    if (width_ == dof_) {
        return {positions(), count_ * dof_};
    }
    double* const packed = positions() + (count_ * width_);
    for (std::size_t i = 0; i < count_; ++i) {
        std::copy_n(positions() + (i * width_), dof_, packed + (i * dof_));
    }
    return {packed, count_ * dof_};
}

bool TimedPath::keeps_state() const noexcept {
    if (moving_) {
        return true;
    }
    if (width_ == dof_) {
        return false;
    }
    const double* const targets = block_.data() + (count_ * width_) + (count_ * dof_);
    return std::any_of(targets, targets + (2 * dof_), [](double value) { return value != 0.0; });
}

EndVelocities TimedPath::end_velocities() const noexcept {
    if (!moving_) {
        return {};
    }
    return {{velocities(), dof_}, {velocities() + width_, dof_}};
}

}  // namespace veltrane::trajectory
