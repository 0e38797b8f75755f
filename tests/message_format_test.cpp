// Numbers inside messages: indexes, the shortest positional form, the six-decimal form and the
// shortest round-trip form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/expected.hpp"
#include "core/heap_array.hpp"
#include "core/message_format.hpp"
#include "core/plan_error.hpp"
#include "written_numbers.hpp"

namespace {

using veltrane::core::Expected;
using veltrane::core::HeapArray;
using veltrane::core::max_number_length;
using veltrane::core::Message;
using veltrane::core::PlanError;
using veltrane::core::PlanErrorKind;
using veltrane::core::SixDecimals;

using written_numbers::shortest;
using written_numbers::six_decimals;

struct Formatted {
    double value;
    const char* expected;
};

TEST(MessageFormat, ShortestFormIsPositionalAndRoundTrips) {
    const Formatted cases[] = {
        {2.0, "2"},
        {0.1, "0.1"},
        {100.0, "100"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {0.30000000000000004, "0.30000000000000004"},
        {-0.5, "-0.5"},
        {0.0, "0"},
        {-0.0, "-0"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {123456.789, "123456.789"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest(c.value), c.expected) << c.expected;
    }
}

TEST(MessageFormat, ShortestFormOfExtremesFitsAndReadsBack) {
    for (const double value :
         {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
          std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
          2.2250738585072009e-308}) {
        const std::string text = shortest(value);
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
    EXPECT_EQ(shortest(std::numeric_limits<double>::max()).size(), 309u);
    // "0." then 323 zeros then the digit 5.
    EXPECT_EQ(shortest(std::numeric_limits<double>::denorm_min()),
              "0." + std::string(323, '0') + "5");
}

TEST(MessageFormat, SixDecimalsRoundsTheExactValueTiesToEven) {
    const Formatted cases[] = {
        {1.0, "1.000000"},
        {1.05, "1.050000"},
        {1.25, "1.250000"},
        {0.0078125, "0.007812"},  // exactly 2^-7: a tie, the even digit stays
        {0.0234375, "0.023438"},  // exactly 3 × 2^-7: a tie, the odd digit rounds up
        {-0.0, "-0.000000"},
        {-1e-9, "-0.000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {INFINITY, "inf"},
        {-INFINITY, "-inf"},
        {1e21, "1000000000000000000000.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(six_decimals(c.value), c.expected) << c.expected;
    }
    EXPECT_EQ(six_decimals(std::numeric_limits<double>::max()).size(), 309u + 7u);
}

TEST(MessageFormat, IndexesArePlainDecimal) {
    char out[max_number_length];
    EXPECT_EQ(std::string(out, veltrane::core::write_index(out, 0)), "0");
    EXPECT_EQ(std::string(out, veltrane::core::write_index(out, 12)), "12");
    EXPECT_EQ(std::string(out, veltrane::core::write_index(out, 18446744073709551615ull)),
              "18446744073709551615");
}

TEST(PlanErrorText, PlaceholdersAreFilledInOrder) {
    const PlanError spline(veltrane::core::messages::KnotsNotIncreasing, std::size_t{1}, -0.5);
    EXPECT_EQ(spline.message(), "时间节点必须严格递增，段 1 的时长为 -0.5");
    EXPECT_EQ(spline.kind(), PlanErrorKind::InvalidInput);

    const PlanError scale(veltrane::core::messages::FinalScaleExceeded, SixDecimals{1.25},
                          SixDecimals{1.05});
    EXPECT_EQ(scale.message(), "global_scale=1.250000 > 1.050000");

    const PlanError plain(veltrane::core::messages::TimeAxisOverflow);
    EXPECT_EQ(plain.message(), "累计时间轴发生溢出");
}

// In the round-trip style every double, six-decimal ones too, is the shortest text that reads
// back, and the indexes stay plain decimal.
TEST(PlanErrorText, RoundTripStyleWritesEveryDoubleShortest) {
    using veltrane::core::NumberStyle;
    const PlanError knots(veltrane::core::messages::KnotsNotIncreasing, std::size_t{100000},
                          -std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(knots.message(NumberStyle::RoundTrip),
              "时间节点必须严格递增，段 100000 的时长为 -5e-324");
    EXPECT_EQ(knots.message(), "时间节点必须严格递增，段 100000 的时长为 " +
                                   shortest(-std::numeric_limits<double>::denorm_min()));
    const PlanError scale(veltrane::core::messages::FinalScaleExceeded, SixDecimals{1.25},
                          SixDecimals{1e300});
    EXPECT_EQ(scale.message(NumberStyle::RoundTrip), "global_scale=1.25 > 1e+300");
}

TEST(PlanErrorText, LongestMessagesFitWhole) {
    const double huge = std::numeric_limits<double>::max();
    const PlanError scale(veltrane::core::messages::FinalScaleExceeded, SixDecimals{-huge},
                          SixDecimals{huge});
    const std::string expected = "global_scale=" + six_decimals(-huge) + " > " + six_decimals(huge);
    EXPECT_EQ(scale.message(), expected);

    const double tiny = -std::numeric_limits<double>::denorm_min();
    const PlanError knots(veltrane::core::messages::KnotsNotIncreasing,
                          std::size_t{18446744073709551615ull}, tiny);
    EXPECT_EQ(knots.message(),
              "时间节点必须严格递增，段 18446744073709551615 的时长为 " + shortest(tiny));
}

// An error keeps its numbers, not its text: the text is written whenever it is asked for, so it
// must come out the same after the error has been copied and moved up through Expected values,
// the way a failure travels from a fit to the C boundary.
TEST(PlanErrorText, IsTheSameHoweverTheErrorTravels) {
    const char* const expected = "时间节点必须严格递增，段 7 的时长为 -0.25";
    const auto failed = [] {
        return Expected<HeapArray<double>>(
            PlanError(veltrane::core::messages::KnotsNotIncreasing, 7u, -0.25));
    };
    Expected<HeapArray<double>> first = failed();
    const Expected<void> passed_up = first.error();
    const Expected<HeapArray<double>> moved(std::move(first));
    ASSERT_FALSE(passed_up);
    ASSERT_FALSE(moved);
    EXPECT_EQ(passed_up.error().message(), expected);
    EXPECT_EQ(moved.error().message(), expected);
    EXPECT_EQ(passed_up.error().kind(), PlanErrorKind::InvalidInput);
    // Asking twice writes the same text.
    const PlanError copy = moved.error();
    EXPECT_EQ(copy.message(), copy.message());
    EXPECT_EQ(std::string(copy.message()), expected);
}

// A pattern with fewer numbers than placeholders keeps the unfilled ones as they are.
TEST(PlanErrorText, PlaceholdersWithoutANumberStay) {
    const PlanError partly(Message{PlanErrorKind::NumericalFailure, "段 {} 与段 {}"},
                           std::size_t{3});
    EXPECT_EQ(partly.message(), "段 3 与段 {}");
}

}  // namespace
