// The program's own pieces, without the libraries: flags, path files, numbers and JSON text.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "command_line.hpp"
#include "json_report.hpp"
#include "limits_file.hpp"
#include "number_text.hpp"
#include "path_file.hpp"
#include "ros_trajectory.hpp"
#include "sample_table.hpp"

namespace veltrane::cli {
namespace {

// A flag's value may follow as the next argument or after an equals sign, and the path file is the
// one bare argument, accepted between flags. The test mixes all of this in one call, so a reader
// that relies on position would fail here.
TEST(CommandLine, ReadsEveryFlagInBothSpellings) {
    // Number lists tolerate blanks around each value and a leading plus: " 40 , 50 " gives 40 and
    // 50, and "+3" gives 3. A tolerance of 0 is accepted, and it needs --enforce beside it.
    const auto line = read_command_line({"--vmax=1,2.5", "p.csv",       "--amax",
                                         "+3",           "--jmax",      " 40 , 50 ",
                                         "--threshold",  "1e-4",        "--max-iterations=25",
                                         "--enforce",    "--tolerance", "0",
                                         "--feasible",   "--period",    "0.004",
                                         "--json",       "--sample",    "250",
                                         "--out",        "s.csv",       "--plot=p.svg"});
    ASSERT_TRUE(line.ok()) << line.error();
    const CommandLine& value = line.value();
    EXPECT_EQ(value.path, "p.csv");
    EXPECT_EQ(value.velocity.values, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(value.acceleration.values, (std::vector<double>{3.0}));
    EXPECT_EQ(value.jerk.values, (std::vector<double>{40.0, 50.0}));
    // The comparison is exact, so the text "1e-4" must convert to the same double as the
    // compiler's literal. A parser that is off in the last bit would fail.
    EXPECT_EQ(value.threshold, 1e-4);
    EXPECT_EQ(value.max_iterations, 25);
    EXPECT_TRUE(value.enforce);
    EXPECT_EQ(value.tolerance, 0.0);
    EXPECT_TRUE(value.feasible);
    EXPECT_EQ(value.period, 0.004);
    EXPECT_TRUE(value.json);
    // This has to be an ASSERT, because the next line dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(value.sample_rate.has_value());
    EXPECT_EQ(*value.sample_rate, 250.0);
    EXPECT_EQ(value.sample_path, "s.csv");
    EXPECT_EQ(value.plot_path, "p.svg");
}

TEST(CommandLine, LimitsAlsoGoByTheBindingsNames) {
    // --velocity, --acceleration and --jerk are the Python and C# words for the three limits.
    const auto line = read_command_line(
        {"p.csv", "--velocity", "1,2", "--acceleration=3", "--jerk", "40", "--plan-only"});
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.value().velocity.values, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(line.value().acceleration.values, (std::vector<double>{3.0}));
    EXPECT_EQ(line.value().jerk.values, (std::vector<double>{40.0}));
    // The arguments from with_limits already hold a --vmax, so --velocity is counted as a second
    // one. The message uses --vmax whichever spelling was typed, which shows that both names share
    // one slot.
    const auto twice = read_command_line(with_limits({"--velocity", "3"}));
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "--vmax: given more than once");
}

TEST(CommandLine, DefaultsAreThePlannersUsualOptions) {
    const auto line = read_command_line(with_limits({}));
    ASSERT_TRUE(line.ok()) << line.error();
    EXPECT_EQ(line.value().threshold, 1e-3);
    EXPECT_EQ(line.value().max_iterations, 1000);
    EXPECT_FALSE(line.value().enforce);
    EXPECT_FALSE(line.value().feasible);
    // Zero is only the default here. Typed out, as in "--feasible --period 0", it is refused, as
    // the failure cases below show.
    EXPECT_EQ(line.value().period, 0.0);
    EXPECT_FALSE(line.value().sample_rate.has_value());
    // Safe by default: the timing is retimed unless --plan-only says otherwise.
    EXPECT_TRUE(line.value().retime);
    EXPECT_FALSE(line.value().plan_only);
    const auto plan_only = read_command_line(with_limits({"--plan-only", "--feasible"}));
    ASSERT_TRUE(plan_only.ok()) << plan_only.error();
    EXPECT_TRUE(plan_only.value().plan_only);
    // Naming the default with --retime is allowed, and --period then needs no --feasible. With
    // --plan-only the same --period would be refused unless --feasible is given too.
    EXPECT_TRUE(read_command_line(with_limits({"--retime", "--period", "0.01"})).ok());
}

TEST(CommandLine, HelpNeedsNothingElse) {
    for (const auto* flag : {"--help", "-h"}) {
        // The --vmax after the help flag has no value, and there is no path and no limits. Each of
        // these is an error in an ordinary call, so the line passes only if help takes precedence
        // over those checks.
        const auto line = read_command_line({flag, "--vmax"});
        ASSERT_TRUE(line.ok()) << line.error();
        EXPECT_TRUE(line.value().help);
    }
}

TEST(CommandLine, FailuresNameTheFlagAtFault) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;  // a part of the message
    };
    // Values in a list are counted from 1, so "2,x" fails at value 2, and so does the gap in
    // "2,,3". Limits must be finite and above zero. 2147483648 is one more than a 32-bit int
    // holds, so it must be refused and not wrap round. Flags that depend on each other, such as
    // --sample and --out, fail from either side.
    const std::vector<Case> cases{
        {{"p.csv", "--amax", "5", "--jmax", "50"}, "--vmax: missing"},
        {{"p.csv", "--vmax", "2", "--jmax", "50"}, "--amax: missing"},
        {{"p.csv", "--vmax", "2", "--amax", "5"}, "--jmax: missing"},
        {{"--vmax", "2", "--amax", "5", "--jmax", "50"}, "no path file"},
        {with_limits({"--vmax", "3"}), "--vmax: given more than once"},
        {{"p.csv", "--vmax", "2,x", "--amax", "5", "--jmax", "50"}, "--vmax: value 2 'x'"},
        {{"p.csv", "--vmax", "2,,3", "--amax", "5", "--jmax", "50"}, "--vmax: value 2 is empty"},
        {{"p.csv", "--vmax", "2", "--amax", "0", "--jmax", "50"}, "--amax: value 1 '0'"},
        {{"p.csv", "--vmax", "2", "--amax", "5", "--jmax", "-1"}, "--jmax: value 1 '-1'"},
        {{"p.csv", "--vmax", "inf", "--amax", "5", "--jmax", "1"}, "--vmax: value 1 'inf'"},
        {{"p.csv", "--vmax", "2", "--amax", "5", "--jmax"}, "--jmax: needs a value"},
        {with_limits({"--threshold", "0"}), "--threshold: '0'"},
        {with_limits({"--threshold", "nan"}), "--threshold: 'nan'"},
        {with_limits({"--max-iterations", "-1"}), "--max-iterations: '-1'"},
        {with_limits({"--max-iterations", "2.5"}), "--max-iterations: '2.5'"},
        {with_limits({"--max-iterations", "2147483648"}), "--max-iterations: '2147483648'"},
        {with_limits({"--enforce", "--tolerance", "-0.1"}), "--tolerance: '-0.1'"},
        {with_limits({"--tolerance", "0.1"}), "--tolerance: only applies together with --enforce"},
        {with_limits({"--plan-only", "--period", "0.01"}),
         "--period: with --plan-only only applies together with --feasible"},
        {with_limits({"--simplify", "0.1", "--plan-only"}),
         "--simplify: does not go with --plan-only"},
        {with_limits({"--plan-only", "--retime"}), "--retime: does not go with --plan-only"},
        {with_limits({"--plan-only", "--rest-to-rest"}),
         "--rest-to-rest: does not go with --plan-only"},
        {with_limits({"--feasible", "--period", "0"}), "--period: '0'"},
        {with_limits({"--sample", "100"}), "--sample: needs --out"},
        {with_limits({"--out", "s.csv"}), "--out: needs --sample"},
        {with_limits({"--sample", "fast", "--out", "s.csv"}), "--sample: 'fast'"},
        {with_limits({"--plot="}), "--plot: the file name is empty"},
        {with_limits({"--json=yes"}), "--json: takes no value"},
        {with_limits({"--speed", "3"}), "unknown option '--speed'"},
        {with_limits({"other.csv"}), "unexpected argument 'other.csv'"},
    };
    for (const auto& c : cases) {
        const auto line = read_command_line(c.arguments);
        // ASSERT ends the test before error() is read from a result that succeeded. It also means
        // that the cases after the first accepted one do not run.
        ASSERT_FALSE(line.ok()) << c.expected;
        // Only a part of the message is compared, so the wording around it can change. The flag
        // and the quoted value are what must stay.
        EXPECT_NE(line.error().find(c.expected), std::string::npos)
            << "message: " << line.error() << "\nexpected to contain: " << c.expected;
    }
}

// A LimitList carries the name of its flag beside the values, which lets limits_per_joint name the
// flag in its message without knowing which limit it was given.
TEST(CommandLine, LimitListsGiveOneValuePerJoint) {
    const LimitList one{"--amax", {5.0}};
    const LimitList three{"--amax", {1.0, 2.0, 3.0}};
    // A single value is repeated for each joint, so 5 becomes 5, 5, 5 for three joints. A list
    // that already has one value per joint comes back unchanged.
    EXPECT_EQ(limits_per_joint(one, 3).value(), (std::vector<double>{5.0, 5.0, 5.0}));
    EXPECT_EQ(limits_per_joint(three, 3).value(), three.values);
    // Three values for two joints are an error. Cutting the list short would quietly pair limits
    // with the wrong joints.
    const auto wrong = limits_per_joint(three, 2);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "--amax: 3 values for a path of 2 joints: give one value or 2");
}

TEST(PathFile, ReadsHeaderCommentsAndLineEnds) {
    // The text starts with a UTF-8 byte order mark, mixes both kinds of line end, and ends without
    // a newline. Comment lines, blank lines and a line of spaces are skipped, and a comment after
    // the values is cut off. What is left is one header and three rows.
    const auto table = read_path_table(
        "\xEF\xBB\xBF# an arm\r\nbase, \"elbow\",\r\n\n 0, 0.5, 1 # start\r\n+1,-2e-1,3\n"
        "   \n2,2,2",
        "arm.csv");
    ASSERT_TRUE(table.ok()) << table.error();
    // The header ends in a comma, so its third cell is empty. That column takes the name j2 from
    // its index, counted from 0, while the quotes around "elbow" are removed.
    EXPECT_EQ(table.value().joint_names, (std::vector<std::string>{"base", "elbow", "j2"}));
    EXPECT_TRUE(table.value().named_joints);
    EXPECT_EQ(table.value().dof, 3U);
    EXPECT_EQ(table.value().waypoint_count(), 3U);
    // The waypoints lie in one flat list, row after row, so joint j of waypoint i is at i * dof +
    // j. The -0.2 is at 1 * 3 + 1 = 4.
    EXPECT_EQ(table.value().waypoints,
              (std::vector<double>{0.0, 0.5, 1.0, 1.0, -0.2, 3.0, 2.0, 2.0, 2.0}));
}

TEST(PathFile, WithoutHeaderTheJointsAreNumbered) {
    const auto table = read_path_table("1,2\n3,4\n", "p.csv");
    ASSERT_TRUE(table.ok()) << table.error();
    EXPECT_EQ(table.value().joint_names, (std::vector<std::string>{"j0", "j1"}));
    EXPECT_FALSE(table.value().named_joints);
    EXPECT_EQ(table.value().waypoints, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

TEST(PathFile, FailuresNameLineAndColumn) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"0,0\n1,1\n2,x\n", "p.csv, line 3, column 2: 'x' is not a number"},
        {"a,b\n0,0\n1,1,1\n", "p.csv, line 3: 3 columns, but line 1 has 2"},
        {"# c\n0,0,0\n\n1,1\n", "p.csv, line 4: 2 columns, but line 2 has 3"},
        {"0,0\n1,,1\n", "p.csv, line 2: 3 columns, but line 1 has 2"},
        {"0,0,0\n1,,1\n", "p.csv, line 2, column 2: empty value"},
        {"0,1.5.2\n", "p.csv, line 1, column 2: '1.5.2' is not a number"},
        {"0, 1\n2, inf\n", "p.csv, line 2, column 2: 'inf' is not a finite position"},
        {"0, nan\n", "p.csv, line 1, column 2: 'nan' is not a finite position"},
        {"0,1\nname,other\n", "p.csv, line 2, column 1: 'name' is not a number"},
        {"x,1\n", "p.csv, line 1, column 1: 'x' is not a number"},
        {"a,b\n1e999,0\n", "p.csv, line 2, column 1: '1e999' is out of range"},
        {"# nothing\n\n", "p.csv: no waypoints"},
        {"a,b\n", "p.csv: no waypoints"},
    };
    for (const auto& c : cases) {
        const auto table = read_path_table(c.text, "p.csv");
        ASSERT_FALSE(table.ok()) << c.text;
        // The message has to begin with the expected text, not just contain it, so the file name
        // and line come first. What follows is left open.
        EXPECT_EQ(table.error().substr(0, std::string(c.expected).size()), c.expected)
            << "text: " << c.text << "\nmessage: " << table.error();
    }
}

TEST(Numbers, ShortestTextReadsBackBitForBit) {
    // strtod is an independent reader of the text.
    std::mt19937_64 random(20261221);
    // Random bit patterns spread over all exponents and both signs, and reach subnormals too,
    // which evenly spread values would hardly do. The fixed seed makes a failure repeatable.
    for (int i = 0; i < 100000; ++i) {
        const double value = std::bit_cast<double>(random());
        // About one pattern in 2048 has all exponent bits set and is an infinity or a NaN. These
        // have no digits to read back, and known values cover them in the next test.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = shortest_text(value);
        const double back = std::strtod(text.c_str(), nullptr);
        // The bits are compared because 0.0 == -0.0 holds, so a lost minus sign would go unseen
        // with a plain comparison of doubles.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
        // The longest text has a sign, 17 digits, a point, an e, the exponent's sign and three
        // exponent digits: 1 + 17 + 1 + 1 + 1 + 3 = 24.
        ASSERT_LE(text.size(), 24U) << text;
    }
}

TEST(Numbers, ShortestTextOfKnownValues) {
    // Whole numbers have no point, exponents have at least two digits, and negative zero keeps its
    // sign while a NaN loses it. 0.30000000000000004 needs all 17 digits, since 0.3 is a different
    // double, and 5e-324 is the smallest subnormal.
    const std::vector<std::pair<double, std::string>> cases{
        {0.1, "0.1"},       {2.0, "2"},         {-0.0, "-0"},
        {1e21, "1e+21"},    {1e-7, "1e-07"},    {0.30000000000000004, "0.30000000000000004"},
        {5e-324, "5e-324"}, {NAN, "NaN"},       {-NAN, "NaN"},
        {INFINITY, "inf"},  {-INFINITY, "-inf"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(shortest_text(value), text);
    }
    // JSON has no word for NaN or infinity, so json_number writes null where shortest_text writes
    // "NaN" or "-inf".
    EXPECT_EQ(json_number(NAN), "null");
    EXPECT_EQ(json_number(-INFINITY), "null");
}

TEST(Json, StringsEscapeWhatJsonRequires) {
    EXPECT_EQ(json_string("a\"b\\c\nd\te\x01\x1f"), R"("a\"b\\c\nd\te\u0001\u001f")");
    EXPECT_EQ(json_string("输入非法：路点"), "\"输入非法：路点\"");
}

TEST(Json, AFailedPlanHasEveryFieldWithNulls) {
    PlanReport report;
    report.joint_names = {"a", "b"};
    report.status = 3;
    report.message = "ICSP 未收敛：global_scale=1.500000 > 1.001000";
    // This block is used twice, once as it stands and once indented. It therefore starts without a
    // line break and ends without a comma, and both are added around it.
    const std::string planned_fields =
        "\"status\": 3,\n  \"message\": \"ICSP 未收敛：global_scale=1.500000 > 1.001000\",\n"
        "  \"iterations\": null,\n  \"convergence_metric\": null,\n  \"time_knots\": null,\n"
        "  \"segment_durations\": null,\n  \"segment_scales\": null,\n  \"total_duration\": "
        "null,\n  \"peak_ratios\": null,\n  \"within_limits\": null,\n  \"position_range\": "
        "null,\n  \"position_breaches\": null";
    const std::string head = "{\n  \"format_version\": 2,\n  \"joint_names\": [\"a\", \"b\"],\n  ";
    // --plan-only: the planner's fields at the top level.
    EXPECT_EQ(json_report(report), head + planned_fields + "\n}\n");
    // By default the leading (retimed) fields are null too and the planner's record follows.
    report.retime_asked = true;
    std::string nested = planned_fields;
    // Each line break with two spaces becomes one with four, for the deeper level. The step of 5
    // is the length of the new text. Without it the search would find the same place again and
    // never end.
    for (std::size_t at = 0; (at = nested.find("\n  ", at)) != std::string::npos; at += 5) {
        nested.replace(at, 3, "\n    ");
    }
    // The first line of the nested record is not touched by the loop, since no line break comes
    // before it. Its four spaces are therefore part of the literal here.
    EXPECT_EQ(json_report(report),
              head +
                  "\"waypoints\": null,\n  \"time_knots\": null,\n  \"segment_durations\": "
                  "null,\n  \"total_duration\": null,\n  \"peak_ratios\": null,\n  "
                  "\"within_limits\": null,\n  \"position_range\": null,\n  "
                  "\"position_breaches\": null,\n  \"lower_bound\": null,\n  \"planned\": {\n    " +
                  nested + "\n  }\n}\n");
}

TEST(Json, JointNamesStayValidUtf8) {
    PlanReport report;
    report.joint_names = {"\xc3\xa9lbow", "w\xffrist"};
    EXPECT_NE(json_report(report).find("\"joint_names\": [\"\xc3\xa9lbow\", \"w\\ufffdrist\"]"),
              std::string::npos);
}

// Durations: the nanoseconds rounded to the nearest, a carry into the next second, and the end
// of what a Duration's int32 seconds hold.
TEST(RosTrajectory, DurationsRoundToTheNearestNanosecond) {
    struct Case {
        double seconds;
        std::int32_t sec;
        std::uint32_t nanosec;
    };
    // 2.9999999996 rounds to 3000000000 nanoseconds, which must give 3 and 0, not 2 and a full
    // billion. The two large values end in .25 and .75 because a double of that size has steps of
    // about 0.24 microseconds, and these fractions are exact.
    for (const Case& c :
         {Case{0.0, 0, 0}, Case{1.5, 1, 500000000}, Case{0.0000000004, 0, 0},
          Case{0.0000000006, 0, 1}, Case{2.9999999996, 3, 0}, Case{0.004, 0, 4000000},
          Case{2147483646.25, 2147483646, 250000000}, Case{2147483647.75, 2147483647, 750000000}}) {
        const auto duration = ros_duration(c.seconds);
        ASSERT_TRUE(duration.ok()) << c.seconds;
        EXPECT_EQ(duration.value().sec, c.sec) << c.seconds;
        EXPECT_EQ(duration.value().nanosec, c.nanosec) << c.seconds;
    }
    // 2147483648 is the first whole second past int32. The value -1 would fit the seconds field,
    // yet negative times are refused as well.
    for (const double beyond : {2147483648.0, 1e300, -1.0}) {
        const auto duration = ros_duration(beyond);
        ASSERT_FALSE(duration.ok()) << beyond;
        EXPECT_NE(duration.failure().message.find("does not fit a ROS Duration"),
                  std::string::npos);
    }
}

// YAML 1.1 reads a number without a point as an integer, and "1e-05" as a string.
TEST(RosTrajectory, NumbersKeepAPointSoYamlReadsFloats) {
    struct Case {
        double value;
        const char* text;
    };
    // The point goes before the exponent where there is one, so 1e-05 becomes 1.0e-05. Text that
    // has a point already, such as 1.5e-300, stays as it is.
    for (const Case& c :
         {Case{2.0, "2.0"}, Case{-0.0, "-0.0"}, Case{0.25, "0.25"}, Case{1e-05, "1.0e-05"},
          Case{1e300, "1.0e+300"}, Case{1.5e-300, "1.5e-300"}, Case{5e-324, "5.0e-324"}}) {
        EXPECT_EQ(yaml_number(c.value), c.text);
    }
    EXPECT_EQ(ros_joint_names({"a", "b"}, true, 2), (std::vector<std::string>{"a", "b"}));
    // With the flag false the given names are dropped and new ones are made, counted from 1,
    // unlike the j0 and j1 of a path file.
    EXPECT_EQ(ros_joint_names({"j0", "j1"}, false, 2),
              (std::vector<std::string>{"joint_1", "joint_2"}));
    EXPECT_EQ(
        ros_trajectory_header({"say \"hi\""}).find("- \"say \\\"hi\\\"\"\n") != std::string::npos,
        true);
}

// The nanoseconds of each written point, from the text.
std::vector<std::int64_t> written_times(const std::string& text) {
    std::vector<std::int64_t> times;
    // The four spaces in the pattern keep it from matching inside "nanosec: ". Both labels are 9
    // characters long, hence the + 9 below. A point with sec 1 and nanosec 5 gives 1000000005.
    for (std::size_t at = text.find("    sec: "); at != std::string::npos;
         at = text.find("    sec: ", at + 1)) {
        const auto nano = text.find("nanosec: ", at);
        times.push_back((std::stoll(text.substr(at + 9)) * 1000000000) +
                        std::stoll(text.substr(nano + 9)));
    }
    return times;
}

// Points the rounding puts on one nanosecond: an interior one is left out, the final waypoint
// takes the place of the point before it, and after a lone first point it follows a nanosecond
// later; across blocks as within one.
TEST(RosTrajectory, TimesStayStrictlyIncreasingAfterTheRounding) {
    // Each sample's position is its index within its block, so the written positions show which
    // samples were kept. The times are moved last because the code above still reads them.
    const auto grid = [](std::vector<double> times) {
        SampleGrid block;
        block.positions.assign(times.size(), 0.0);
        for (std::size_t k = 0; k < times.size(); ++k) {
            block.positions[k] = static_cast<double>(k);
        }
        block.velocities = block.positions;
        block.accelerations = block.positions;
        block.times = std::move(times);
        return block;
    };
    struct Case {
        std::vector<std::vector<double>> blocks;
        std::vector<std::int64_t> nanoseconds;
        std::vector<const char*> positions;  // which samples were kept
    };
    // A gap of 1e-10 s is a tenth of a nanosecond and rounds away. In the second case sample 1
    // falls on 0 and is dropped. In the third the last sample replaces sample 1. In the fourth it
    // does so from a new block, where its index is 0 again. In the fifth the first point stays at
    // 0 and the last moves to 1.
    const Case cases[] = {
        {{{0.0, 1.0, 2.0}}, {0, 1000000000, 2000000000}, {"[0.0]", "[1.0]", "[2.0]"}},
        {{{0.0, 1e-10, 1.0}}, {0, 1000000000}, {"[0.0]", "[2.0]"}},
        {{{0.0, 1.0, 1.0 + 1e-10}}, {0, 1000000000}, {"[0.0]", "[2.0]"}},
        {{{0.0, 1.0}, {1.0 + 1e-10}}, {0, 1000000000}, {"[0.0]", "[0.0]"}},
        {{{0.0, 1e-10}}, {0, 1}, {"[0.0]", "[1.0]"}},
    };
    for (const Case& c : cases) {
        // One RosPoints object takes all the blocks of a case, since it must remember the last
        // time across them.
        RosPoints points(0.0, 1);
        std::string text;
        for (std::size_t b = 0; b < c.blocks.size(); ++b) {
            // The flag is true only for the last block and tells add that the final waypoint is in
            // it. The text is checked after the loop, because a later block may still replace the
            // last point of an earlier one.
            ASSERT_FALSE(points.add(grid(c.blocks[b]), b + 1 == c.blocks.size(), text));
        }
        EXPECT_EQ(written_times(text), c.nanoseconds) << text;
        EXPECT_EQ(points.written(), c.nanoseconds.size());
        std::size_t at = 0;
        for (const char* position : c.positions) {
            at = text.find("- positions: " + std::string(position), at);
            ASSERT_NE(at, std::string::npos) << text;
            // Moving one character on stops the next search from finding the same match. The
            // positions must therefore appear in order, and the two "[0.0]" of the fourth case
            // must be two separate points.
            ++at;
        }
    }
}

// A MoveIt joint_limits.yaml as the setup assistant writes it: comments, scaling settings, a
// joint without jerk limits, one with position limits, quoted names and values.
TEST(LimitsFile, ReadsAMoveItJointLimitsFile) {
    const std::string text =
        "\xEF\xBB\xBF# joint_limits.yaml allows the dynamics properties specified in the URDF "
        "to be overwritten or augmented as needed\r\n"
        "---\n"
        "default_velocity_scaling_factor: 0.1\n"
        "default_acceleration_scaling_factor: 0.1\n"
        "\n"
        "joint_limits:\n"
        "  panda_joint1:\n"
        "    has_velocity_limits: true\n"
        "    max_velocity: 2.1750\n"
        "    has_acceleration_limits: True\n"
        "    max_acceleration: 3.75   # rad/s^2\n"
        "    has_jerk_limits: false\n"
        "    max_jerk: 7500\n"
        "    has_position_limits: true\n"
        "    min_position: -2.8973\n"
        "    max_position: 2.8973\n"
        "  \"panda joint#2\":\n"
        "    has_velocity_limits: true\n"
        "    max_velocity: '1.5'\n"
        "    has_acceleration_limits: false\n"
        "    has_jerk_limits: true\n"
        "    max_jerk: 1e4\n"
        "    min_position: -1\n"
        "    max_position: 1\n"
        "    has_effort_limits: false\n"
        "  free:\n";
    // The entries follow the names passed in, not the order of the file. "free" has an empty block
    // and still counts as a known joint.
    const auto read = read_limits_file(text, "l.yaml", {"panda_joint1", "panda joint#2", "free"});
    ASSERT_TRUE(read.ok()) << read.failure().message;
    EXPECT_FALSE(read.value().urdf);
    const auto& entries = read.value().joints;
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].name, "panda_joint1");
    EXPECT_EQ(entries[0].velocity, 2.175);
    EXPECT_EQ(entries[0].acceleration, 3.75);
    // The file gives max_jerk: 7500, but has_jerk_limits: false overrules it.
    EXPECT_FALSE(entries[0].jerk);
    EXPECT_EQ(entries[0].lowest, -2.8973);
    EXPECT_EQ(entries[0].highest, 2.8973);
    EXPECT_EQ(entries[1].name, "panda joint#2");
    EXPECT_EQ(entries[1].velocity, 1.5);
    EXPECT_FALSE(entries[1].acceleration);
    EXPECT_EQ(entries[1].jerk, 1e4);
    EXPECT_EQ(entries[1].lowest, -1.0);  // no has_position_limits: both given mean true
    EXPECT_EQ(entries[2].name, "free");
    EXPECT_FALSE(entries[2].velocity || entries[2].lowest);

    // Joints that were not asked for are passed over, so "panda joint#2" causes no error here. A
    // name that the file lacks does, and the message then lists the file's joints.
    const auto matched = read_limits_file(text, "l.yaml", {"free", "panda_joint1"});
    ASSERT_TRUE(matched.ok());
    EXPECT_EQ(matched.value().joints[0].name, "free");
    EXPECT_EQ(matched.value().joints[1].name, "panda_joint1");
    EXPECT_EQ(matched.value().joints[1].velocity, 2.175);
    const auto missing = read_limits_file(text, "l.yaml", {"panda_joint1", "wrist"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.failure().message,
              "--limits l.yaml: no joint 'wrist' (the file names panda_joint1, panda joint#2, "
              "free)");
}

// A URDF: velocity and position from each robot joint's <limit>, a continuous joint without
// position limits, the transmission's <joint> and the comments passed over.
TEST(LimitsFile, ReadsAUrdfsLimitTags) {
    // The transmission names shoulder a second time. Only a <joint> directly under <robot> may
    // count, or this one would look like a duplicate. The text also has single-quoted attributes
    // and an &amp; that must be decoded before names are matched.
    const std::string text =
        "<?xml version=\"1.0\" ?>\n"
        "<!-- =================================================================== -->\n"
        "<robot name=\"arm\" xmlns:xacro=\"http://www.ros.org/wiki/xacro\">\n"
        "  <link name=\"base_link\"><visual><geometry><box size=\"1 1 1\"/></geometry></visual>"
        "</link>\n"
        "  <joint name=\"shoulder\" type=\"revolute\">\n"
        "    <parent link=\"base_link\"/>\n    <child link=\"upper\"/>\n"
        "    <limit effort=\"150.0\" lower=\"-6.2832\" upper='6.2832' velocity=\"3.15\"/>\n"
        "  </joint>\n"
        "  <joint name=\"wrist &amp; hand\" type=\"continuous\">\n"
        "    <limit effort=\"28\" velocity=\"3.2\" />\n"
        "  </joint>\n"
        "  <joint name=\"fixed_tool\" type=\"fixed\"/>\n"
        "  <transmission name=\"t\"><joint name=\"shoulder\"><hardwareInterface>x"
        "</hardwareInterface></joint></transmission>\n"
        "</robot>\n";
    const auto read =
        read_limits_file(text, "arm.urdf", {"shoulder", "wrist & hand", "fixed_tool"});
    ASSERT_TRUE(read.ok()) << read.failure().message;
    EXPECT_TRUE(read.value().urdf);
    const auto& entries = read.value().joints;
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].name, "shoulder");
    EXPECT_EQ(entries[0].velocity, 3.15);
    EXPECT_EQ(entries[0].lowest, -6.2832);
    EXPECT_EQ(entries[0].highest, 6.2832);
    // The effort attribute is not taken for either of these, so a URDF read this way leaves
    // acceleration and jerk empty.
    EXPECT_FALSE(entries[0].acceleration || entries[0].jerk);
    EXPECT_EQ(entries[1].name, "wrist & hand");
    EXPECT_EQ(entries[1].velocity, 3.2);
    EXPECT_FALSE(entries[1].lowest);
    EXPECT_EQ(entries[2].name, "fixed_tool");
    EXPECT_FALSE(entries[2].velocity);
}

// Malformed files fail with the line at fault, never with a partial reading.
TEST(LimitsFile, MalformedFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A fault in one line is reported there, but one that shows only when a joint's block is
    // complete, such as a missing max_velocity, is reported at the joint's own line. Equal
    // position bounds are refused too, so the range can't be empty. A missing joint_limits block
    // or an unclosed root has no line to name.
    const Case cases[] = {
        {"joint_limits:\n  a:\n\tmax_velocity: 1\n", "line 3: a tab in the indentation"},
        {"joint_limits:\n  a:\n    max_velocity: 1\n   max_jerk: 2\n",
         "line 4: indentation does not match"},
        {"joint_limits:\n  a:\n    has_velocity_limits: yes\n",
         "line 3: has_velocity_limits: 'yes' is not true or false"},
        {"joint_limits:\n  a:\n    has_velocity_limits: true\n    max_velocity: -2\n",
         "line 4: max_velocity: '-2' is not a finite positive number"},
        {"joint_limits:\n  a:\n    has_velocity_limits: true\n",
         "line 2: joint 'a' has velocity limits but no max_velocity"},
        {"joint_limits:\n  a:\n    max_speed: 1\n", "line 3: 'max_speed' is not a joint limit"},
        {"joint_limits:\n  a:\n    max_jerk: 1\n    max_jerk: 2\n",
         "line 4: 'max_jerk' given twice"},
        {"joint_limits:\n  a:\n  a:\n", "line 3: joint 'a' given twice"},
        {"joint_limits:\n  a: {max_jerk: 1}\n", "line 2: '{max_jerk: 1}': only plain values"},
        {"joint_limits:\n  - a\n", "line 2: expected 'name: value' or 'name:'"},
        {"cartesian_limits:\n  max_trans_vel: 1\n",
         "line 1: 'cartesian_limits' opens a block: only joint_limits is read"},
        {"joint_limits:\n  a:\n    min_position: 1\n    max_position: 1\n",
         "line 2: joint 'a': min_position is not below max_position"},
        {"joint_limits:\n  a:\n    has_position_limits: true\n    min_position: 1\n",
         "line 2: joint 'a' has position limits but not both"},
        {"default_velocity_scaling_factor: 0.1\n", "no joint_limits block"},
        {"<robot><joint name=\"a\"><limit velocity=\"fast\"/></joint></robot>",
         "line 1: velocity=\"fast\" is not a finite number"},
        {"<robot>\n<joint name=\"a\">\n</robot>", "line 3: </robot> closes <joint>"},
        {"<robot>\n<joint type=\"fixed\"/>\n</robot>", "line 2: a <joint> without a name"},
        {"<robot>\n<!-- open\n</robot>", "line 2: a comment or declaration that does not end"},
        {"<robot><joint name=\"a\"/>", "<robot> is not closed"},
        {"<sdf version=\"1.6\"></sdf>", "line 1: the root element is <sdf>"},
        {"<robot><joint name=\"a&b;\"/></robot>", "line 1: a tag this reader cannot read"},
    };
    for (const Case& c : cases) {
        // The name "f" has no extension, yet the cases reach both the YAML and the XML messages,
        // so the format is chosen from the content.
        const auto read = read_limits_file(c.text, "f", {"a"});
        ASSERT_FALSE(read.ok()) << c.text;
        EXPECT_NE(read.failure().message.find(c.message), std::string::npos)
            << read.failure().message;
        // With position 0, rfind can match only at the start, so this checks that the message
        // begins with the flag and the file name.
        EXPECT_EQ(read.failure().message.rfind("--limits f", 0), 0U);
    }
}

TEST(SampleTable, HeaderThenOneRowPerSample) {
    // The fields are filled by position: times, positions, velocities, accelerations, jerks. Each
    // list runs sample by sample, so positions 1, 2 are joints a and b at time 0, and 3, 4 at 0.5.
    // The table regroups them by joint, which puts 1,5,9,13 for a before 2,6,10,14 for b.
    // Different numbers throughout make any swap visible.
    const SampleGrid grid{
        {0.0, 0.5}, {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    EXPECT_EQ(sample_table(grid, {"a", "b"}),
              "time,a_position,a_velocity,a_acceleration,a_jerk,b_position,b_velocity,"
              "b_acceleration,b_jerk\n0,1,5,9,13,2,6,10,14\n0.5,3,7,11,15,4,8,12,16\n");
}

}  // namespace
}  // namespace veltrane::cli
