// Scale factors from hand-made segment rows, where every peak is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "reference/clamped_spline.hpp"
#include "reference/segment_scales.hpp"

namespace {

using veltrane::core::HeapArray;
using veltrane::core::PlanErrorKind;
using veltrane::reference::CubicSpline;
using veltrane::reference::evaluate_segment_scales;
using veltrane::spline::SegmentRow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A spline record with the given rows over knots 0, 1, 2, … (every duration exactly 1).
CubicSpline spline_of(const std::vector<SegmentRow>& rows) {
    CubicSpline spline;
    spline.knots = std::move(HeapArray<double>::create(rows.size() + 1).value());
    spline.coefficients = std::move(HeapArray<SegmentRow>::create(rows.size()).value());
    for (std::size_t i = 0; i <= rows.size(); ++i) {
        spline.knots[i] = static_cast<double>(i);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        spline.coefficients[i] = rows[i];
    }
    return spline;
}

struct Limits {
    std::vector<double> velocity;
    std::vector<double> acceleration;
    std::vector<double> jerk;
};

std::vector<double> scales_of(const std::vector<CubicSpline>& splines, const Limits& limits) {
    auto scales =
        evaluate_segment_scales(splines, limits.velocity, limits.acceleration, limits.jerk);
    EXPECT_TRUE(scales) << (scales ? "" : std::string(scales.error().message()));
    if (!scales) {
        return {};
    }
    return {scales.value().data(), scales.value().data() + scales.value().size()};
}

std::string failure_of(const std::vector<CubicSpline>& splines, const Limits& limits) {
    auto scales =
        evaluate_segment_scales(splines, limits.velocity, limits.acceleration, limits.jerk);
    if (scales) {
        return "";
    }
    EXPECT_EQ(scales.error().kind(), PlanErrorKind::NumericalFailure);
    return std::string(scales.error().message());
}

const Limits loose{{1.0}, {1e6}, {1e6}};

TEST(SegmentScales, TakeTheInteriorVelocityPeak) {
    // p' = -3s² + 3s: zero at both ends, 0.75 at s = 0.5.
    std::vector<CubicSpline> splines;
    splines.push_back(spline_of({{-1.0, 1.5, 0.0, 0.0}}));
    EXPECT_EQ(scales_of(splines, loose), std::vector<double>{0.75});
}

TEST(SegmentScales, SkipTheInteriorWhenTheCubicTermIsAtTheFloor) {
    // The same shape scaled down to the size of the floor on the cubic coefficient: with the
    // interior the velocity ratio is about 0.75, without it the end values are about zero.
    const Limits tiny_velocity{{1e-12}, {1.0}, {1.0}};
    const auto scale_with_cubic = [&](double a) {
        std::vector<CubicSpline> splines;
        splines.push_back(spline_of({{a, -1.5 * a, 0.0, 0.0}}));
        return scales_of(splines, tiny_velocity).at(0);
    };
    const double at_floor = scale_with_cubic(1e-12);
    const double below_floor_negative = scale_with_cubic(-1e-12);
    const double above_floor = scale_with_cubic(std::nextafter(1e-12, 1.0));
    EXPECT_LT(at_floor, 0.01);
    EXPECT_LT(below_floor_negative, 0.01);
    EXPECT_NEAR(above_floor, 0.75, 1e-6);
}

TEST(SegmentScales, TakeTheRootsOfAccelerationAndJerk) {
    // a = 1, b = 0, c = 0.5 over h = 1: peak velocity 3.5, peak acceleration 6, jerk 6.
    const SegmentRow row{1.0, 0.0, 0.5, 0.0};
    struct Case {
        const char* name;
        Limits limits;
        double expected;
    };
    const Case cases[] = {
        {"jerk dominates (0.5, 0.25, 8)", {{7.0}, {24.0}, {0.75}}, 2.0},
        {"acceleration dominates (0.5, 4, 1)", {{7.0}, {1.5}, {6.0}}, 2.0},
        {"velocity dominates (1.75, 1, 1)", {{2.0}, {6.0}, {6.0}}, 1.75},
    };
    for (const auto& c : cases) {
        std::vector<CubicSpline> splines;
        splines.push_back(spline_of({row}));
        EXPECT_EQ(scales_of(splines, c.limits), std::vector<double>{c.expected}) << c.name;
    }
}

TEST(SegmentScales, KeepTheMostDemandingJointPerSegment) {
    std::vector<CubicSpline> splines;
    splines.push_back(spline_of({{0.0, 0.0, 0.5, 0.0}, {0.0, 0.0, 0.25, 0.0}}));
    splines.push_back(spline_of({{0.0, 0.0, 0.125, 0.0}, {0.0, 0.0, 3.0, 0.0}}));
    const Limits limits{{1.0, 2.0}, {1.0, 1.0}, {1.0, 1.0}};
    EXPECT_EQ(scales_of(splines, limits), (std::vector<double>{0.5, 1.5}));
}

TEST(SegmentScales, GiveZeroWhereNoJointMoves) {
    std::vector<CubicSpline> splines;
    splines.push_back(spline_of({{0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 2.0, 1.0}}));
    EXPECT_EQ(scales_of(splines, loose), (std::vector<double>{0.0, 2.0}));
}

TEST(SegmentScales, ReportTheFirstSegmentWithAnInfinitePeak) {
    std::vector<SegmentRow> rows(6, SegmentRow{0.0, 0.0, 0.5, 0.0});
    rows[3].c = inf;
    rows[5].b = inf;
    std::vector<CubicSpline> splines;
    splines.push_back(spline_of(rows));
    EXPECT_EQ(failure_of(splines, loose), "段 3 的缩放因子不是有限数");
}

// A NaN row means the joint's fit broke down. Passing it over would let the other joints, or
// nothing at all, stand for a segment nobody measured.
TEST(SegmentScales, FailWhereAJointsPolynomialBrokeDown) {
    struct Case {
        const char* name;
        SegmentRow broken;
    };
    const Case cases[] = {
        {"NaN velocity term", {0.0, 0.0, nan, 0.0}},
        {"NaN acceleration term", {0.0, nan, 0.5, 0.0}},
        {"NaN cubic term", {nan, 0.0, 0.5, 0.0}},
        {"all NaN", {nan, nan, nan, 0.0}},
    };
    for (const auto& c : cases) {
        std::vector<CubicSpline> splines;
        splines.push_back(spline_of({{0.0, 0.0, 0.5, 0.0}, {0.0, 0.0, 0.5, 0.0}}));
        splines.push_back(spline_of({{0.0, 0.0, 0.25, 0.0}, c.broken}));
        const Limits limits{{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
        EXPECT_EQ(failure_of(splines, limits), "段 1 的缩放因子不是有限数") << c.name;
    }
}

// Finite, strictly increasing knots and finite positions near the largest double: the fit accepts
// them, and its elimination meets infinity minus infinity, so every row comes out NaN.
TEST(SegmentScales, FailForARealFitThatBrokeDown) {
    const std::vector<double> knots{0.0, 0x1.b7cdfd9d7bdbbp-34, 0x1.b7d93feb3f2c4p-34,
                                    0x1.5b08a0a2df42p-27};
    const std::vector<double> extreme{-0x1.d145c7950a715p+1023, 0x1.e3216b99a048dp+1023,
                                      0x1.ea41eb71b0d0dp+1022, -0x1.473ca4bb4656p+1023};
    const std::vector<double> ordinary{0.0, 1e-10, 2e-10, 3e-10};
    auto broken = veltrane::reference::fit_clamped_spline(knots, extreme);
    auto benign = veltrane::reference::fit_clamped_spline(knots, ordinary);
    ASSERT_TRUE(broken);
    ASSERT_TRUE(benign);
    ASSERT_TRUE(std::isnan(broken.value().coefficients[0].c));

    // Alone, the broken joint would otherwise leave every segment at scale 0.0; beside a healthy
    // joint it would leave the healthy joint's scale standing for both.
    const Limits one{{1.0}, {1.0}, {1.0}};
    std::vector<CubicSpline> alone;
    alone.push_back(std::move(broken.value()));
    EXPECT_EQ(failure_of(alone, one), "段 0 的缩放因子不是有限数");

    std::vector<CubicSpline> beside;
    beside.push_back(std::move(benign.value()));
    beside.push_back(std::move(alone[0]));
    const Limits two{{1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}};
    EXPECT_EQ(failure_of(beside, two), "段 0 的缩放因子不是有限数");
}

}  // namespace
