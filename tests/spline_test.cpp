// The clamped cubic spline: exact rows in the fixed order of operations, and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference/clamped_spline.hpp"

namespace {

using veltrane::core::PlanErrorKind;
using veltrane::reference::CubicSpline;
using veltrane::reference::fit_clamped_spline;
using veltrane::spline::SegmentRow;
using veltrane::spline::SplineSet;

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 differ here, and a NaN
// matches a NaN with the same bits, which == would refuse.
std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// A mismatch in one coefficient doesn't stop the other three from being checked. The decimal
// values are streamed because the assertion itself prints the bit patterns as large integers.
void expect_row(const SegmentRow& row, double a, double b, double c, double d) {
    EXPECT_EQ(bits(row.a), bits(a)) << row.a << " vs " << a;
    EXPECT_EQ(bits(row.b), bits(b)) << row.b << " vs " << b;
    EXPECT_EQ(bits(row.c), bits(c)) << row.c << " vs " << c;
    EXPECT_EQ(bits(row.d), bits(d)) << row.d << " vs " << d;
}

// With h = 1 the row reads p(s) = -2s³ + 3s². It reaches -2 + 3 = 1 at s = 1, and its slope -6s² +
// 6s is zero at both ends, as clamping demands.
TEST(ClampedSpline, OneSegmentIsTheSmoothStep) {
    const std::vector<double> knots{0.0, 1.0};
    const std::vector<double> positions{0.0, 1.0};
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    ASSERT_EQ(fitted.value().coefficients.size(), 1u);
    expect_row(fitted.value().coefficients[0], -2.0, 3.0, 0.0, 0.0);
}

// By symmetry the exact slope at the middle knot is zero, so c of the second row is pure rounding,
// 2^-52. Rearranging the fit's arithmetic into a mathematically equal form can change that residue
// and fail this test, even though the curve is just as good.
TEST(ClampedSpline, TwoSegmentsKeepTheRoundingResidueOfTheFixedOrder) {
    const std::vector<double> knots{0.0, 1.0, 2.0};
    const std::vector<double> positions{0.0, 1.0, 0.0};
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    ASSERT_EQ(fitted.value().coefficients.size(), 2u);
    expect_row(fitted.value().coefficients[0], -2.0, 3.0, 0.0, 0.0);
    expect_row(fitted.value().coefficients[1], 2.0, -3.0, 2.220446049250313e-16, 1.0);
}

TEST(ClampedSpline, KeepsItsOwnCopyOfTheKnots) {
    std::vector<double> knots{0.0, 0.5, 2.0, 2.25};
    const std::vector<double> positions{1.0, -1.0, 3.0, 3.5};
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    const CubicSpline& spline = fitted.value();
    ASSERT_EQ(spline.knots.size(), 4u);
    EXPECT_NE(spline.knots.data(), knots.data());
    // Overwriting the caller's vector after the fit shows that the record doesn't read through to
    // it: the stored knot must still be 0.5.
    knots[1] = 99.0;
    EXPECT_EQ(spline.knots[1], 0.5);
    for (std::size_t i = 0; i < 3; ++i) {
        // d is the position at a segment's left knot and must come through without rounding. Four
        // knots give three rows, so the last position, 3.5, appears in no d.
        EXPECT_EQ(bits(spline.coefficients[i].d), bits(positions[i]));
    }
}

// Uneven durations must not leave any residue when nothing moves. Because the check is bitwise, a,
// b and c have to be +0.0; a negative zero from a reordered subtraction would fail.
TEST(ClampedSpline, ConstantPositionsGiveFlatRows) {
    const std::vector<double> knots{0.0, 1.0, 3.0, 3.5, 7.0};
    const std::vector<double> positions(5, -2.5);
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    for (std::size_t i = 0; i < 4; ++i) {
        expect_row(fitted.value().coefficients[i], 0.0, 0.0, 0.0, -2.5);
    }
}

// Evaluates the polynomial pieces to show the fit is a clamped interpolating spline, not only a
// set of rows that happen to match the two small examples.
TEST(ClampedSpline, InterpolatesIsSmoothAndStartsAndEndsAtRest) {
    const std::vector<double> knots{0.0, 0.3, 1.1, 1.6, 2.9, 3.0};
    const std::vector<double> positions{0.2, -0.7, 1.4, 1.3, -2.0, 0.5};
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    const auto& rows = fitted.value().coefficients;
    const double tolerance = 1e-9;
    // At local time 0 the derivative of a row is c, so this is the velocity at the first knot.
    EXPECT_NEAR(rows[0].c, 0.0, tolerance);
    for (std::size_t i = 0; i + 1 < knots.size(); ++i) {
        const SegmentRow& r = rows[i];
        const double h = knots[i + 1] - knots[i];
        const double end_position = ((r.a * h + r.b) * h + r.c) * h + r.d;
        // Derivatives at local time h: the velocity is 3ah² + 2bh + c and the acceleration 6ah +
        // 2b. At the start of the next row they reduce to c and 2b, which is what the end values
        // are compared with below.
        const double end_velocity = (3.0 * r.a * h + 2.0 * r.b) * h + r.c;
        const double end_acceleration = 6.0 * r.a * h + 2.0 * r.b;
        EXPECT_NEAR(end_position, positions[i + 1], tolerance) << "segment " << i;
        // The last segment has no following row to join. With six knots that is i = 4, where the
        // velocity has to be zero instead.
        if (i + 2 < knots.size()) {
            const SegmentRow& next = rows[i + 1];
            EXPECT_NEAR(end_velocity, next.c, tolerance) << "segment " << i;
            EXPECT_NEAR(end_acceleration, 2.0 * next.b, tolerance) << "segment " << i;
        } else {
            EXPECT_NEAR(end_velocity, 0.0, tolerance);
        }
    }
}

// One rejected input with the error it must give. The message is compared whole, including the
// segment or knot index and the printed duration.
struct FitFailure {
    const char* name;
    std::vector<double> knots;
    std::vector<double> positions;
    PlanErrorKind kind;
    std::string message;
};

// Some inputs break two rules, which pins the order of the checks: one knot with two positions
// reports the knot count, not the mismatch. Finite knots can still have an infinite duration, as
// 1.8e308 - (-1.8e308) overflows, and that is reported as an ordering failure of segment 0.
TEST(ClampedSpline, FailuresComeInTheirOrderWithTheirMessages) {
    const double nan = std::nan("");
    const double inf = INFINITY;
    const FitFailure cases[] = {
        {"no knots", {}, {}, PlanErrorKind::InvalidInput, "时间节点至少需要 2 个"},
        {"one knot, two positions",
         {0.0},
         {1.0, 2.0},
         PlanErrorKind::InvalidInput,
         "时间节点至少需要 2 个"},
        {"count mismatch",
         {0.0, 1.0, 2.0},
         {0.0, 1.0, 2.0, 3.0},
         PlanErrorKind::InvalidInput,
         "位置值数量必须与时间节点数量一致"},
        {"NaN knot before order",
         {0.0, nan, 2.0},
         {0.0, 1.0, 2.0},
         PlanErrorKind::InvalidInput,
         "时间节点和位置值必须全部为有限数"},
        {"infinite position",
         {0.0, 1.0, 2.0},
         {0.0, -inf, 2.0},
         PlanErrorKind::InvalidInput,
         "时间节点和位置值必须全部为有限数"},
        {"repeated knot",
         {0.0, 1.0, 1.0, 2.0},
         {0.0, 1.0, 2.0, 3.0},
         PlanErrorKind::InvalidInput,
         "时间节点必须严格递增，段 1 的时长为 0"},
        {"decreasing knot",
         {0.0, 2.0, 1.5, 3.0},
         {0.0, 1.0, 2.0, 3.0},
         PlanErrorKind::InvalidInput,
         "时间节点必须严格递增，段 1 的时长为 -0.5"},
        {"overflowing duration",
         {-1.7976931348623157e308, 1.7976931348623157e308},
         {0.0, 1.0},
         PlanErrorKind::InvalidInput,
         "时间节点必须严格递增，段 0 的时长为 inf"},
        {"interior pivot too small",
         {0.0, 1e-17, 2e-17, 3e-17},
         {0.0, 1.0, 2.0, 3.0},
         PlanErrorKind::NumericalFailure,
         "三对角方程在节点 1 出现无效主元"},
        {"last pivot too small",
         {0.0, 1e-16},
         {0.0, 1.0},
         PlanErrorKind::NumericalFailure,
         "三对角方程末端出现无效主元"},
    };
    for (const auto& c : cases) {
        auto fitted = fit_clamped_spline(c.knots, c.positions);
        // The error is read next, so a fit that succeeds must end the test here.
        ASSERT_FALSE(fitted) << c.name;
        EXPECT_EQ(fitted.error().kind(), c.kind) << c.name;
        EXPECT_EQ(fitted.error().message(), c.message) << c.name;
        // The side-by-side fit, whose caller tests the numbers, meets the same failure in its
        // shared elimination.
        const auto finite = [](const std::vector<double>& values) {
            return std::all_of(values.begin(), values.end(),
                               [](double value) { return std::isfinite(value); });
        };
        // Lets through the inputs that meet the side-by-side fit's preconditions: at least two
        // knots, matching counts and finite values. Five cases remain: the repeated and decreasing
        // knots, the overflowing duration and the two small pivots.
        if (c.knots.size() >= 2 && c.knots.size() == c.positions.size() && finite(c.knots) &&
            finite(c.positions)) {
            // With a single sequence the knot-by-knot layout is just the plain list of positions,
            // so c.positions can be passed as it is.
            auto set = SplineSet::create(c.knots.size(), 1);
            ASSERT_TRUE(set) << c.name;
            const auto factored = set.value().factor(c.knots);
            ASSERT_FALSE(factored) << c.name;
            EXPECT_EQ(factored.error().message(), c.message) << c.name;
            const auto solved = set.value().factor_and_solve_one(c.knots, c.positions.data(), 0, 0);
            ASSERT_FALSE(solved) << c.name;
            EXPECT_EQ(solved.error().message(), c.message) << c.name;
        }
    }
}

// Same positions as the interior pivot failure above, with knots 1e-14 apart instead of 1e-17. The
// two cases hold the pivot floor from both sides, so raising or lowering it far enough breaks one
// of them.
TEST(ClampedSpline, PivotsJustAboveTheFloorFit) {
    const std::vector<double> knots{0.0, 1e-14, 2e-14, 3e-14};
    const std::vector<double> positions{0.0, 1.0, 2.0, 3.0};
    EXPECT_TRUE(fit_clamped_spline(knots, positions));
}

// Huge durations next to tiny ones are accepted; the rows may overflow, which the scale
// evaluation then has to catch.
TEST(ClampedSpline, ExtremeButValidKnotsStillFit) {
    // The first step climbs 1e300 in 1e-300, a slope of 1e600, far past the largest double. The
    // fit must nevertheless succeed, since knots and positions are all finite and the durations
    // are positive.
    const std::vector<double> knots{0.0, 1e-300, 1e300, 2e300};
    const std::vector<double> positions{0.0, 1e300, -1e300, 0.0};
    auto fitted = fit_clamped_spline(knots, positions);
    ASSERT_TRUE(fitted);
    bool any_non_finite = false;
    // d is left out of the check because it is a given position and therefore finite.
    for (const auto& row : fitted.value().coefficients.span()) {
        any_non_finite = any_non_finite || !std::isfinite(row.a) || !std::isfinite(row.b) ||
                         !std::isfinite(row.c);
    }
    EXPECT_TRUE(any_non_finite);
}

// Sequences of positions over one set of knots, fitted side by side, and each fitted alone by
// fit_clamped_spline: the same bits, row for row, also for a part of the sequences solved alone.
struct SideBySide {
    const char* name;
    std::vector<double> knots;
    std::vector<double> positions;  // knot by knot, `count` sequences side by side
    // positions holds knots.size() * count values, and sequence s at knot i is positions[i * count
    // + s]. In the case of two segments, sequence 1 is 5, -5, 5.
    std::size_t count;
};

std::vector<SideBySide> side_by_side_cases() {
    std::vector<SideBySide> cases = {
        {"one segment", {0.0, 0.7}, {0.0, 1.0, -3.0, 2.5, 4.0, 4.0}, 3},
        {"two segments", {0.0, 1.0, 2.0}, {0.0, 5.0, 1.0, -5.0, 0.0, 5.0}, 2},
        {"equal waypoints", {0.0, 0.3, 0.9, 1.0}, {1.0, 0.0, 1.0, 0.0, 1.0, 2.0, 1.0, 2.0}, 2},
        {"extreme scales",
         {0.0, 1e-300, 1e300, 2e300},
         {0.0, 1e-300, 1e300, 1e-300, -1e300, 2e-300, 0.0, 3e-300},
         2},
        {"overflowing rows", {0.0, 1e-6, 2e-6}, {0.0, 1.7e308, -1.7e308, 1.7e308, 0.0, 0.0}, 2},
    };
    // Uneven knots and positions of several magnitudes, seven and eight sequences wide.
    std::mt19937_64 random(19);
    // The seed is fixed and the generator is built anew on each call, so both tests that use these
    // cases see the same numbers. Another standard library may draw different ones from this
    // distribution.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const std::size_t count : {std::size_t{7}, std::size_t{8}}) {
        for (const double scale : {1e-9, 1.0, 1e6}) {
            SideBySide c{"random", {0.0}, {}, count};
            for (int i = 1; i < 40; ++i) {
                // The added 1e-3 keeps each step above zero even if the draw is 0, so knots
                // strictly increase. At scale 1e-9 the shortest possible step is about 1e-12,
                // still well above the spacing of 1e-14 that is known to fit.
                c.knots.push_back(c.knots.back() + (1e-3 + unit(random)) * scale);
            }
            for (std::size_t k = 0; k < c.knots.size() * count; ++k) {
                c.positions.push_back((unit(random) - 0.5) * scale);
            }
            cases.push_back(c);
        }
    }
    return cases;
}

TEST(SplineSet, FitsEverySequenceWithTheBitsOfItsFitAlone) {
    for (const SideBySide& c : side_by_side_cases()) {
        const std::size_t n = c.knots.size();
        auto set = SplineSet::create(n, c.count);
        ASSERT_TRUE(set) << c.name;
        // One sequence alone first, as far as its middle segment, solved with the factoring as a
        // trial of the stretch search solves it; then all of them.
        const std::size_t alone = c.count / 2;
        // Rows from this segment to the last are compared in the first pass. For 40 knots it is
        // 19, so rows 19 to 38 are checked and the earlier ones are left unread.
        const std::size_t middle = (n - 1) / 2;
        // The order matters: the pass over all sequences calls solve without factoring, so it
        // relies on the factoring left by factor_and_solve_one in the pass before.
        for (const bool all : {false, true}) {
            if (all) {
                set.value().solve(c.positions.data(), 0, c.count);
            } else {
                ASSERT_TRUE(
                    set.value().factor_and_solve_one(c.knots, c.positions.data(), alone, middle))
                    << c.name;
            }
            for (std::size_t s = all ? 0 : alone; s < (all ? c.count : alone + 1); ++s) {
                std::vector<double> sequence;
                for (std::size_t i = 0; i < n; ++i) {
                    // Steps through the interleaved positions by count to gather one sequence for
                    // the lone fit.
                    sequence.push_back(c.positions[(i * c.count) + s]);
                }
                auto fitted = fit_clamped_spline(c.knots, sequence);
                ASSERT_TRUE(fitted) << c.name;
                for (std::size_t i = all ? 0 : middle; i + 1 < n; ++i) {
                    SCOPED_TRACE(std::string(c.name) + ", sequence " + std::to_string(s) +
                                 ", segment " + std::to_string(i));
                    const SegmentRow& alone_row = fitted.value().coefficients[i];
                    const SegmentRow row = set.value().row(c.positions.data(), i, s);
                    // Rows that overflow are compared too, and infinities or NaNs must agree bit
                    // for bit with those of the lone fit.
                    expect_row(row, alone_row.a, alone_row.b, alone_row.c, alone_row.d);
                    EXPECT_EQ(bits(set.value().spacing(i)), bits(c.knots[i + 1] - c.knots[i]));
                }
            }
        }
    }
}

// Work made once serves fits over other knots of the same count.
TEST(SplineSet, RefitsOverNewKnotsInTheSameWork) {
    // Three knots by two sequences. Sequence 1 is made of entries 1, 3 and 5, that is 1.0, -1.0,
    // 0.5, the positions given to the lone fit below.
    const std::vector<double> positions{0.0, 1.0, 2.0, -1.0, 0.5, 0.5};
    auto set = SplineSet::create(3, 2);
    ASSERT_TRUE(set);
    for (const std::vector<double>& knots :
         {std::vector<double>{0.0, 1.0, 3.0}, std::vector<double>{0.0, 0.25, 0.5}}) {
        // Factoring has to be redone for the new knots before solving. The durations go from 1 and
        // 2 to 0.25 and 0.25, so anything kept from the first round would show in the rows.
        ASSERT_TRUE(set.value().factor(knots));
        set.value().solve(positions.data(), 0, 2);
        auto fitted = fit_clamped_spline(knots, std::vector<double>{1.0, -1.0, 0.5});
        ASSERT_TRUE(fitted);
        for (std::size_t i = 0; i < 2; ++i) {
            const SegmentRow& r = fitted.value().coefficients[i];
            expect_row(set.value().row(positions.data(), i, 1), r.a, r.b, r.c, r.d);
        }
    }
}

// Given end velocities: each sequence's spline leaves its first knot and reaches its last with the
// velocity given for it, still through every position and continuous in velocity and acceleration
// at the inner knots; zero given is rest, bit for bit.
TEST(SplineSet, GivenEndVelocitiesAreTheSplinesOwn) {
    for (const SideBySide& c : side_by_side_cases()) {
        if (std::string(c.name) != "random" && std::string(c.name) != "two segments") {
            continue;  // the extreme cases have no velocity to read within rounding
        }
        const std::size_t n = c.knots.size();
        double scale = 0.0;
        for (const double p : c.positions) {
            scale = std::max(scale, std::fabs(p));
        }
        // A typical velocity, the largest position over the whole time span, to size the given
        // velocities and the tolerances. For the two-segment case it is 5 / 2 = 2.5.
        scale = scale / (c.knots[n - 1] - c.knots[0]);
        std::vector<double> start(c.count);
        std::vector<double> end(c.count);
        for (std::size_t s = 0; s < c.count; ++s) {
            // Starts cycle through 0.5, -0.5 and -1.5 times the scale, ends through -0.25 and
            // 0.75. Neighbouring sequences thus differ at both ends, and a velocity applied to the
            // wrong one shows.
            start[s] = scale * (0.5 - static_cast<double>(s % 3));
            end[s] = scale * (static_cast<double>(s % 2) - 0.25);
        }
        auto set = SplineSet::create(n, c.count);
        ASSERT_TRUE(set);
        ASSERT_TRUE(set.value().factor(c.knots));
        set.value().solve(c.positions.data(), 0, c.count, {start.data(), end.data()});
        const auto velocity_at_end = [](const SegmentRow& row, double h) {
            return (((row.a * 3.0) * h) * h) + ((row.b * 2.0) * h) + row.c;
        };
        for (std::size_t s = 0; s < c.count; ++s) {
            SCOPED_TRACE(std::string(c.name) + ", sequence " + std::to_string(s));
            const double tolerance = 1e-9 * scale;
            EXPECT_NEAR(set.value().row(c.positions.data(), 0, s).c, start[s], tolerance);
            const double h_last = set.value().spacing(n - 2);
            EXPECT_NEAR(velocity_at_end(set.value().row(c.positions.data(), n - 2, s), h_last),
                        end[s], tolerance);
            // Stops one short of the last segment, since each step also reads row i + 1. Three
            // knots give a single joint to check.
            for (std::size_t i = 0; i + 2 < n; ++i) {
                const SegmentRow row = set.value().row(c.positions.data(), i, s);
                const SegmentRow next = set.value().row(c.positions.data(), i + 1, s);
                const double h = set.value().spacing(i);
                EXPECT_NEAR(velocity_at_end(row, h), next.c, tolerance);
                // Both sides are half the acceleration at the shared knot. The tolerance is a
                // velocity divided by h to match its unit, so it widens for short segments.
                EXPECT_NEAR(((row.a * 3.0) * h) + row.b, next.b, 1e-6 * scale / h);
                EXPECT_NEAR((((row.a * h) + row.b) * h + row.c) * h + row.d, next.d,
                            1e-9 * scale * h + 1e-12 * std::fabs(next.d));
            }
        }
        // Zero given is rest.
        auto rest = SplineSet::create(n, c.count);
        // A second set keeps the rest solution apart, because solving again in the first set
        // replaces its rows.
        ASSERT_TRUE(rest);
        ASSERT_TRUE(rest.value().factor(c.knots));
        rest.value().solve(c.positions.data(), 0, c.count);
        const std::vector<double> zeros(c.count, 0.0);
        // Reuses the factoring made before the nonzero solve: end velocities are given to solve
        // alone, so changing them needs no new factoring. Nothing of the earlier velocities may
        // remain in the rows.
        set.value().solve(c.positions.data(), 0, c.count, {zeros.data(), zeros.data()});
        for (std::size_t i = 0; i + 1 < n; ++i) {
            for (std::size_t s = 0; s < c.count; ++s) {
                const SegmentRow want = rest.value().row(c.positions.data(), i, s);
                expect_row(set.value().row(c.positions.data(), i, s), want.a, want.b, want.c,
                           want.d);
            }
        }
    }
}

}  // namespace
