// The libraries' messages explained in English by the trajectory library: every entry of the
// catalogue, as a host receives it (behind its kind's prefix or as it stands), the file lines an
// index names, and the identifier the program's hints go by.
#include <gtest/gtest.h>

#include <string>

#include "core/call_status.hpp"
#include "core/message_catalogue.hpp"
#include "message_explain.hpp"

namespace veltrane::cli {
namespace {

std::size_t no_lines(std::size_t /*index*/) {
    return 0;
}

// The pattern with every "{}" filled by `number`.
std::string filled(std::string_view pattern, std::string_view number) {
    std::string out;
    for (auto hole = pattern.find("{}"); hole != std::string_view::npos;
         hole = pattern.find("{}")) {
        out += std::string(pattern.substr(0, hole)) + std::string(number);
        pattern.remove_prefix(hole + 2);
    }
    return out + std::string(pattern);
}

TEST(ExplainMessage, EveryCatalogueEntryGetsItsCauseAndRemedy) {
    for (const auto& entry : core::kMessageCatalogue) {
        if (entry.name.starts_with("Prefix") || entry.message.pattern == "{}") {
            continue;
        }
        for (const std::string_view number : {"3", "-1.25e-07", "0.500000"}) {
            const std::string text = filled(entry.message.pattern, number);
            for (const std::string& received :
                 {text, std::string(core::prefix_of(entry.message.kind)) + text}) {
                SCOPED_TRACE(std::string(entry.name) + ": " + received);
                const std::int32_t status = core::status_of(entry.message.kind);
                const std::string english = explain_message(status, received, no_lines);
                EXPECT_NE(english.find("in English: " + std::string(entry.cause)),
                          std::string::npos);
                EXPECT_NE(english.find("remedy: " + std::string(entry.remedy)), std::string::npos);
                EXPECT_EQ(message_identifier(status, received), entry.name);
            }
        }
    }
}

TEST(ExplainMessage, IndicesAreNamedByTheFileLines) {
    const auto line_of = [](std::size_t index) -> std::size_t {
        return index < 5 ? 10 + 2 * index : 0;  // five waypoints on every other line from 10
    };
    struct Case {
        std::int32_t status;
        std::string message;
        std::string where;
    };
    const Case cases[] = {
        {1, "输入非法：相邻路点段 2 的欧氏距离必须为有限正数",
         "segment 2 runs from the waypoint on line 14 to the one on line 16 of the path file"},
        {1, "输入非法：路点 1 与路点 2 相同",
         "waypoint 1 is on line 12 of the path file\n  waypoint 2 is on line 14"},
        {2, "数值计算失败：三对角方程在节点 3 出现无效主元", "waypoint 3 is on line 16"},
        // The last segment has no waypoint after it in the file: only its start is named.
        {1, "输入非法：相邻路点段 4 的欧氏距离必须为有限正数",
         "segment 4 runs from the waypoint on line 18 of the path file"},
        // A joint is no place in the file; the segment beside it is.
        {2, "数值计算失败：关节 1 在段 0 的样条系数不是有限数",
         "  in English: The fitted spline of the named joint has a coefficient that is NaN or "
         "infinite in the named segment.\n  remedy: Rescale the positions or resample the path "
         "there.\n  segment 0 runs from the waypoint on line 10 to the one on line 12 of the "
         "path file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_NE(explain_message(c.status, c.message, line_of).find(c.where), std::string::npos);
    }
    EXPECT_EQ(explain_message(2, "数值计算失败：关节 1 在段 0 的样条系数不是有限数", line_of),
              cases[4].where);
    // An index beyond the file, and a text the catalogue does not hold, name nothing.
    EXPECT_EQ(
        explain_message(1, "输入非法：相邻路点段 9 的欧氏距离必须为有限正数", line_of).find("line"),
        std::string::npos);
    EXPECT_EQ(explain_message(0, "something else entirely", line_of), "");
    EXPECT_EQ(message_identifier(1, "something else entirely"), "");
    // Only the kind known: its own explanation.
    EXPECT_NE(explain_message(1, "输入非法：no such text", line_of).find("in English: "),
              std::string::npos);
}

}  // namespace
}  // namespace veltrane::cli
