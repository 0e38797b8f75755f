// veltrane_trajectory_explain_message: real failures of both libraries named and explained, every
// catalogue entry recognised with numbers of every form, texts that are no entry's, and the
// call's own argument checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/call_status.hpp"
#include "core/message_catalogue.hpp"
#include "trajectory_fixtures.hpp"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace {

using trajectory_fixtures::Path;
using trajectory_fixtures::smooth_random_path;

// Pairs the call's own return value with what it wrote, because the two are checked separately: a
// text that matches no entry still returns 0, with a null identifier. The values inside hold
// offsets rather than text, so they mean something only next to the message that was explained.
struct Explained {
    int32_t status;
    VeltraneMessageExplanation explanation;

    // A null identifier becomes "", since building a std::string from a null pointer is undefined.
    // The two cases look alike here, so a test that must see null reads explanation.identifier
    // directly.
    std::string identifier() const {
        return explanation.identifier == nullptr ? "" : explanation.identifier;
    }
};

// Passes data and length separately, so empty messages and messages with a NUL inside arrive
// whole.
Explained explain(int32_t status, std::string_view message) {
    Explained out{};
    // Must be set before the call: any size other than 80 is refused with status 1, as the last
    // test shows.
    out.explanation.size = sizeof(VeltraneMessageExplanation);
    out.status = veltrane_trajectory_explain_message(status, message.data(), message.size(),
                                                     &out.explanation);
    return out;
}

// Looks the entry up by its exact name and returns a pointer into the catalogue itself, or null
// when no entry has that name.
const veltrane::core::CatalogueEntry* entry_named(std::string_view name) {
    for (const auto& entry : veltrane::core::kMessageCatalogue) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// A number the explanation found: its text in the message, its role and its index.
struct Value {
    std::string text;
    int32_t role;
    int64_t index;
};

// Cuts each number out of the message by its byte offset and length. The message must be the same
// text that was given to explain; with another one the pieces would be wrong, or substr would
// throw on an offset past the end.
std::vector<Value> values_of(const Explained& e, std::string_view message) {
    std::vector<Value> out;
    for (int32_t k = 0; k < e.explanation.value_count; ++k) {
        const VeltraneMessageValue& v = e.explanation.values[k];
        out.push_back({std::string(message.substr(static_cast<std::size_t>(v.offset),
                                                  static_cast<std::size_t>(v.length))),
                       v.role, v.index});
    }
    return out;
}

// Lets EXPECT_EQ compare whole vectors of values, so a wrong count, order, text, role or index all
// show up in one check.
bool operator==(const Value& a, const Value& b) {
    return a.text == b.text && a.role == b.role && a.index == b.index;
}

// gtest finds this by argument-dependent lookup and prints readable values when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const Value& v) {
    return out << "{" << v.text << ", role " << v.role << ", index " << v.index << "}";
}

// A failure one of the libraries really produced, with what it must be explained as.
struct Failure {
    const char* name;
    int32_t status;
    // A copy, not the library's pointer, because further failing calls follow before the texts are
    // explained.
    std::string message;
    const char* identifier;
    std::vector<Value> values;
};

// Provokes each failure through the public calls and records status and text at once. Blocks share
// the path and the limits, and each changes just what its failure needs. The expected values are
// listed in the order in which they stand in the text.
std::vector<Failure> real_failures() {
    std::vector<Failure> failures;
    const Path path = smooth_random_path(21, 8, 2);
    // Two elements, one for each axis of the path; the same array serves as all three limit
    // arguments.
    const double one[] = {1.0, 1.0};
    IcspResult* result = nullptr;
    {
        // The planner's own argument check: no prefix.
        const IcspOptions options{1e-3, 100, 0, 0.0};
        // The path is good, but only 3 of its 8 waypoints are announced, and the count check
        // refuses that.
        const int32_t status =
            veltrane_icsp_plan(path.waypoints.data(), 3, 2, one, one, one, &options, &result);
        failures.push_back(
            {"planner counts", status, veltrane_last_error_message(), "PlanCounts", {}});
    }
    {
        // A repeated waypoint: a segment index behind the prefix.
        std::vector<double> repeated = path.waypoints;
        // Coordinates lie point after point, two to a waypoint, so elements 6 and 7 are waypoint 3
        // and elements 4 and 5 are waypoint 2. Making them equal gives segment 2, between the two,
        // no length.
        repeated[6] = repeated[4];
        repeated[7] = repeated[5];
        const IcspOptions options{1e-3, 100, 0, 0.0};
        const int32_t status =
            veltrane_icsp_plan(repeated.data(), 8, 2, one, one, one, &options, &result);
        failures.push_back({"planner repeated waypoint",
                            status,
                            veltrane_last_error_message(),
                            "SegmentLengthNotPositive",
                            {{"2", VELTRANE_MESSAGE_VALUE_SEGMENT, 2}}});
    }
    {
        // The final scale test: two doubles with six decimals.
        const IcspOptions options{1e-3, 1, 1, 0.0};
        const int32_t status =
            veltrane_icsp_plan(path.waypoints.data(), 8, 2, one, one, one, &options, &result);
        const std::string message = veltrane_last_error_message();
        // The first number depends on the path, so it is cut from the text instead of being
        // written here: all that stands between '=' and " > ". From "=1.815676 > 1.000000" that
        // would be "1.815676". Neither number is a whole one, hence index -1 for both.
        const auto equals = message.find('=');
        const auto gap = message.find(" > ");
        failures.push_back(
            {"planner final scale",
             status,
             message,
             "FinalScaleExceeded",
             {{message.substr(equals + 1, gap - equals - 1), VELTRANE_MESSAGE_VALUE_NUMBER, -1},
              {"1.000000", VELTRANE_MESSAGE_VALUE_NUMBER, -1}}});
    }
    VeltraneTrajectory* made = nullptr;
    {
        // Knots that do not increase: an index and a shortest round-trip double with an exponent.
        const double knots[] = {0.0, 1.0, 1.0 + 2.220446049250313e-16, 1.0, 2.0, 3.0, 4.0, 5.0};
        // The literal added to knot 2 is the gap between 1.0 and the next double, so segment 1
        // still increases, by the smallest step possible there. Segment 2 falls back to 1.0, and
        // its difference is exactly -2.220446049250313e-16.
        const int32_t status =
            veltrane_trajectory_create(path.waypoints.data(), 8, 2, knots, 8, &made);
        failures.push_back({"knots",
                            status,
                            veltrane_trajectory_last_error_message(),
                            "KnotsNotIncreasing",
                            {{"2", VELTRANE_MESSAGE_VALUE_SEGMENT, 2},
                             {"-2.220446049250313e-16", VELTRANE_MESSAGE_VALUE_NUMBER, -1}}});
    }
    {
        // Two waypoint indexes.
        std::vector<double> repeated = path.waypoints;
        // Elements 10 and 11 are waypoint 5 and take the values of waypoint 4, so the text names
        // waypoints 4 and 5.
        repeated[10] = repeated[8];
        repeated[11] = repeated[9];
        const int32_t status =
            veltrane_trajectory_retime(repeated.data(), 8, 2, one, one, one, nullptr, &made);
        failures.push_back({"retime repeated waypoint",
                            status,
                            veltrane_trajectory_last_error_message(),
                            "RepeatedWaypoint",
                            {{"4", VELTRANE_MESSAGE_VALUE_WAYPOINT, 4},
                             {"5", VELTRANE_MESSAGE_VALUE_WAYPOINT, 5}}});
    }
    {
        // A count in the text, not an index of anything.
        const double knots[] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
        // This call is meant to succeed: the trajectory it makes is used by both failures below
        // and freed after them.
        veltrane_trajectory_create(path.waypoints.data(), 8, 2, knots, 8, &made);
        double room[4];
        const int32_t status = veltrane_trajectory_coefficients(made, room, 4);
        // The room of 4 is below the 56 named in the text. A whole number fills index even when
        // its role is plain NUMBER, so 56 is expected in both places.
        failures.push_back({"capacity",
                            status,
                            veltrane_trajectory_last_error_message(),
                            "CoefficientsCapacity",
                            {{"56", VELTRANE_MESSAGE_VALUE_NUMBER, 56}}});
        // A period far below the duration: the smallest double, in its round-trip form.
        double factor = 0.0;
        const int32_t stretch_status =
            veltrane_trajectory_feasible_stretch(made, one, one, one, 5e-324, &factor);
        failures.push_back({"period",
                            stretch_status,
                            veltrane_trajectory_last_error_message(),
                            "PeriodTooSmall",
                            {{"5e-324", VELTRANE_MESSAGE_VALUE_NUMBER, -1}}});
        veltrane_trajectory_free(made);
    }
    {
        // The out-of-memory text has no numbers; a stopped call has its own status.
        VeltraneTimingOptions options{};
        options.size = sizeof(options);
        // The lambda captures nothing, so it converts to the plain function pointer the C
        // interface takes. Its nonzero return stops the call.
        options.progress = [](const VeltraneProgress*, void*) { return int32_t{1}; };
        const int32_t status = veltrane_trajectory_retime_ex(path.waypoints.data(), 8, 2, one, one,
                                                             one, &options, &made);
        failures.push_back(
            {"stopped", status, veltrane_trajectory_last_error_message(), "StoppedByProgress", {}});
    }
    return failures;
}

TEST(ExplainMessage, RealFailuresOfBothLibrariesAreNamedWithTheirNumbers) {
    for (const Failure& f : real_failures()) {
        // A call that unexpectedly succeeded would leave a text from some earlier failure, so the
        // status is checked before the text is used.
        ASSERT_NE(f.status, 0) << f.name;
        const Explained e = explain(f.status, f.message);
        ASSERT_EQ(e.status, 0) << f.name;
        EXPECT_EQ(e.identifier(), f.identifier) << f.name << ": " << f.message;
        const auto* entry = entry_named(f.identifier);
        ASSERT_NE(entry, nullptr) << f.name;
        EXPECT_EQ(std::string_view(e.explanation.cause), entry->cause) << f.name;
        EXPECT_EQ(std::string_view(e.explanation.remedy), entry->remedy) << f.name;
        // Ties the catalogue to the libraries: the kind stored with the entry must map to the
        // status the failing call really returned.
        EXPECT_EQ(veltrane::core::status_of(entry->message.kind), f.status) << f.name;
        EXPECT_EQ(values_of(e, f.message), f.values) << f.name << ": " << f.message;
    }
}

// Every entry, filled with numbers of every form the libraries write, as it stands and behind its
// status's prefix, is recognised as itself and no other.
TEST(ExplainMessage, EveryEntryIsRecognisedWithNumbersOfEveryForm) {
    const std::vector<std::string> numbers = {"0",
                                              "7",
                                              "18446744073709551615",
                                              "0.25",
                                              "1.815676",
                                              "-0.000001",
                                              "5e-324",
                                              "1e+300",
                                              "-1.5e-07",
                                              "NaN",
                                              "inf",
                                              "-inf",
                                              "123456789012345678901234567890",
                                              "2.2250738585072014e-308"};
    std::size_t checked = 0;
    for (const auto& entry : veltrane::core::kMessageCatalogue) {
        // The prefix entries hold what a status means in general. They are reported through cause
        // and remedy when nothing else matches, not as an identifier of their own.
        if (entry.name.starts_with("Prefix")) {
            continue;
        }
        const int32_t status = veltrane::core::status_of(entry.message.kind);
        const std::string_view prefix = veltrane::core::prefix_of(entry.message.kind);
        // k selects the number for the first hole and later holes take the following ones,
        // wrapping round, so each hole meets each form. With k = 13, a two-hole pattern gets
        // "2.2250738585072014e-308" and then "0".
        for (std::size_t k = 0; k < numbers.size(); ++k) {
            std::string body;
            std::vector<std::string> used;
            std::string_view pattern = entry.message.pattern;
            for (std::size_t hole = pattern.find("{}"); hole != std::string_view::npos;
                 hole = pattern.find("{}")) {
                // used.size() is the number of holes filled so far. With k = 0, the pattern "a {}
                // b {}" becomes "a 0 b 7".
                used.push_back(numbers[(k + used.size()) % numbers.size()]);
                body += std::string(pattern.substr(0, hole)) + used.back();
                pattern.remove_prefix(hole + 2);
            }
            // What follows the last hole, or the whole pattern when it has no holes.
            body += std::string(pattern);
            for (const std::string& message : {body, std::string(prefix) + body}) {
                const Explained e = explain(status, message);
                ASSERT_EQ(e.status, 0);
                // A new entry whose pattern also fits another entry's filled text under the same
                // status can fail here, so patterns have to stay distinguishable whatever numbers
                // they carry.
                ASSERT_EQ(e.identifier(), entry.name) << message;
                EXPECT_EQ(std::string_view(e.explanation.cause), entry.cause);
                ASSERT_EQ(e.explanation.value_count, static_cast<int32_t>(used.size())) << message;
                for (std::size_t v = 0; v < used.size(); ++v) {
                    const auto& value = e.explanation.values[v];
                    EXPECT_EQ(message.substr(static_cast<std::size_t>(value.offset),
                                             static_cast<std::size_t>(value.length)),
                              used[v])
                        << message;
                    const bool whole = used[v].find_first_not_of("0123456789") == std::string::npos;
                    // Up to 18 digits always fit in int64_t, so stoll cannot overflow: "7" gives
                    // 7, while the 20-digit "18446744073709551615" gives -1. Some 19-digit numbers
                    // fit and some do not; the list has none, and adding one would need a finer
                    // test here.
                    const bool fits = whole && used[v].size() < 19;
                    EXPECT_EQ(value.index, fits ? std::stoll(used[v]) : int64_t{-1}) << message;
                }
                ++checked;
            }
        }
    }
    // Guards against a loop that checks almost nothing. Each entry adds 14 numbers times 2
    // messages, 28 in all, so at least 36 entries must have been covered.
    EXPECT_GT(checked, 1000U);
}

TEST(ExplainMessage, TextsThatAreNoEntrysKeepWhatTheStatusMeans) {
    const auto* invalid = entry_named("PrefixInvalidInput");
    const auto* numerical = entry_named("PrefixNumericalFailure");
    const std::string repeated = "输入非法：路点 1 与路点 2 相同";
    // Shows that the unchanged text is recognised, so the altered forms below fail because of
    // their alteration alone.
    ASSERT_EQ(explain(1, repeated).identifier(), "RepeatedWaypoint");
    // An entry has to match from first to last byte, and under its own status. The NULs are added
    // as characters because a literal converted to std::string would end at them. Cutting 3 bytes
    // removes one whole Chinese character, leaving valid UTF-8.
    const struct {
        const char* name;
        int32_t status;
        std::string message;
        const veltrane::core::CatalogueEntry* meaning;  // null: no meaning either
    } cases[] = {
        {"unknown text", 2, "数值计算失败：未知的原因 7", numerical},
        {"empty", 1, "", invalid},
        {"more after a whole entry", 1, repeated + "，另外", invalid},
        {"a NUL after a whole entry", 1, repeated + std::string(1, '\0'), invalid},
        {"a NUL inside", 1, std::string("输入非法：路点 1 与") + '\0' + "路点 2 相同", invalid},
        {"cut short", 1, repeated.substr(0, repeated.size() - 3), invalid},
        {"no number where one goes", 1, "输入非法：路点 x 与路点 2 相同", invalid},
        {"a number's sign alone", 1, "输入非法：路点 - 与路点 2 相同", invalid},
        {"another status's entry", 2, repeated, numerical},
        {"another status's prefix", 1, "数值计算失败：内存不足", invalid},
        {"success", 0, repeated, nullptr},
        {"iterations overflow, other text", 4, "迭代次数", nullptr},
        {"a status no library returns", 99, repeated, nullptr},
        {"overlong", 1, std::string(1 << 20, 'x'), invalid},
        {"overlong after a whole entry", 1, repeated + std::string(8192, ' '), invalid},
    };
    for (const auto& c : cases) {
        const Explained e = explain(c.status, c.message);
        // An unrecognised text is an answer, not an error, even for a status that means nothing.
        ASSERT_EQ(e.status, 0) << c.name;
        EXPECT_EQ(e.explanation.identifier, nullptr) << c.name;
        EXPECT_EQ(e.explanation.value_count, 0) << c.name;
        if (c.meaning == nullptr) {
            EXPECT_EQ(e.explanation.cause, nullptr) << c.name;
            EXPECT_EQ(e.explanation.remedy, nullptr) << c.name;
        } else {
            // Must stop the test on null, because the string_view built below would read through
            // the pointer.
            ASSERT_NE(e.explanation.cause, nullptr) << c.name;
            EXPECT_EQ(std::string_view(e.explanation.cause), c.meaning->cause) << c.name;
            EXPECT_EQ(std::string_view(e.explanation.remedy), c.meaning->remedy) << c.name;
        }
    }
    // The iteration count that does not fit is status 4's one text.
    EXPECT_EQ(explain(4, "迭代次数超出 C ABI i32 范围").identifier(), "IterationsOverflow");
    // A number of 400 digits is still a number; it is no index.
    const Explained wide = explain(1, "输入非法：路点 " + std::string(400, '9') + " 与路点 2 相同");
    EXPECT_EQ(wide.identifier(), "RepeatedWaypoint");
    // The digits do not fit in int64_t, so index is -1, yet offset and length still cover them
    // all.
    EXPECT_EQ(wide.explanation.values[0].index, -1);
    EXPECT_EQ(wide.explanation.values[0].length, 400);
}

TEST(ExplainMessage, RefusesWhatItCannotReadOrWrite) {
    // One object serves the whole test, so the steps depend on their order: what an earlier step
    // left in it is what later ones show to be kept or overwritten.
    VeltraneMessageExplanation explanation{};
    const char text[] = "内存不足";
    // sizeof counts the closing NUL, and 1 is taken off because a NUL after a whole entry stops it
    // from being recognised.
    EXPECT_EQ(veltrane_trajectory_explain_message(2, text, sizeof(text) - 1, nullptr), 1);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "输入非法：explanation 输出指针不能为空");
    // The size must match exactly: smaller and larger values are both refused, as is the 0 of a
    // struct whose size was not filled in.
    for (const uint32_t size : {0U, 72U, 88U, 0xFFFFFFFFU}) {
        explanation.size = size;
        // A marker: the check below compares addresses, so any write to the field by a refused
        // call would show.
        explanation.identifier = text;
        EXPECT_EQ(veltrane_trajectory_explain_message(2, text, sizeof(text) - 1, &explanation), 1);
        EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                     "输入非法：explanation 的 size 必须为 80");
        EXPECT_EQ(explanation.identifier, text) << "nothing is written";
    }
    explanation.size = sizeof(explanation);
    EXPECT_EQ(veltrane_trajectory_explain_message(2, nullptr, 1, &explanation), 1);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "输入非法：message 输入指针不能为空（message_length 非零时）");
    // A success leaves the thread's message, so that the message itself can be explained.
    EXPECT_EQ(veltrane_trajectory_explain_message(2, nullptr, 0, &explanation), 0);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "输入非法：message 输入指针不能为空（message_length 非零时）");
    // The loop above left its marker in this field, so null here means that the call cleared it.
    // The cause is still set, from the meaning of status 2.
    EXPECT_EQ(explanation.identifier, nullptr);
    EXPECT_NE(explanation.cause, nullptr);
    EXPECT_EQ(veltrane_trajectory_explain_message(2, text, sizeof(text) - 1, &explanation), 0);
    EXPECT_STREQ(explanation.identifier, "OutOfMemory");
    // The thread's own message, passed as it is.
    const double bad_knots[] = {0.0, 0.0};
    const double positions[] = {0.0, 1.0};
    VeltraneTrajectory* made = nullptr;
    // Equal knots give a difference of exactly 0, which is the "0" expected as the second value;
    // the first is the segment index.
    ASSERT_EQ(veltrane_trajectory_create(positions, 2, 1, bad_knots, 2, &made), 1);
    const char* const own = veltrane_trajectory_last_error_message();
    ASSERT_EQ(veltrane_trajectory_explain_message(1, own, std::strlen(own), &explanation), 0);
    EXPECT_STREQ(explanation.identifier, "KnotsNotIncreasing");
    // Compares addresses, not text: explaining must not move the thread's message, since the
    // caller's offsets are read against that same pointer below.
    EXPECT_EQ(veltrane_trajectory_last_error_message(), own);
    EXPECT_EQ(explanation.values[1].role, VELTRANE_MESSAGE_VALUE_NUMBER);
    EXPECT_EQ(std::string(own + explanation.values[1].offset,
                          static_cast<std::size_t>(explanation.values[1].length)),
              "0");
}

}  // namespace
