// The flag table: every flag parses as its row says, the usage text and the README's flag list
// come from the same rows.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "command_line.hpp"

namespace veltrane::cli {
namespace {

// Looks for each flag right after a line break, so a flag mentioned in the middle of a sentence
// does not count as its entry.
TEST(FlagTable, UsageNamesEveryFlagWithItsDefault) {
    const std::string usage = usage_text();
    for (const FlagRow& row : flag_table()) {
        std::string spelling(row.name);
        if (!row.value_name.empty()) {
            spelling += " " + std::string(row.value_name);
        }
        EXPECT_NE(usage.find("\n" + spelling), std::string::npos) << spelling;
        // Flags without a value, and those whose row gives no default text, have no "(default
        // ...)" to look for.
        if (row.kind != ValueKind::none && !row.default_text.empty()) {
            EXPECT_NE(usage.find("(default " + std::string(row.default_text) + ")"),
                      std::string::npos)
                << row.name;
        }
    }
    EXPECT_NE(usage.find("at least 2 waypoints, 4 with --plan-only"), std::string::npos);
    EXPECT_NE(usage.find("\"Defaults\" in the README"), std::string::npos);
}

TEST(FlagTable, VersionAndUnit) {
    // --version must win over the unknown flag behind it: reading succeeds instead of reporting
    // --no-such-flag.
    const auto version = read_command_line({"--version", "--no-such-flag"});
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_TRUE(version.value().version);
    EXPECT_FALSE(version.value().help);
    // rfind with position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(version_text().rfind("veltrane-plan ", 0), 0U);

    EXPECT_EQ(read_command_line(with_limits({})).value().unit, "rad");
    EXPECT_EQ(read_command_line(with_limits({"--unit=m"})).value().unit, "m");
    // An empty argument after --unit counts as a given value and is refused, not replaced by the
    // default "rad".
    const auto empty = read_command_line(with_limits({"--unit", ""}));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "--unit: the value is empty");
}

TEST(FlagTable, ThePlotIsAnSvgFile) {
    struct Case {
        const char* name;
        bool accepted;
    };
    // The ending is compared without regard to case and must be the last one: "p.svg.png" fails.
    // ".svg" fails too, having no name before the ending.
    for (const Case& c :
         {Case{"p.svg", true}, Case{"dir/P.SVG", true}, Case{"p.Svg", true}, Case{"p.png", false},
          Case{"p.svg.png", false}, Case{"p", false}, Case{".svg", false}, Case{"psvg", false}}) {
        const auto line = read_command_line(with_limits({"--plot", c.name}));
        EXPECT_EQ(line.ok(), c.accepted) << c.name;
        // An accepted name has no error to read; a wrong verdict was already reported above.
        if (!c.accepted && !line.ok()) {
            EXPECT_EQ(line.error(), "--plot: '" + std::string(c.name) +
                                        "' does not end in .svg: the plot is written as SVG");
        }
    }
}

// The READMEs are read by the Linux build only: their contents do not depend on the platform.
#if !defined(_WIN32)
// The text between the two markers of a README.
std::string flag_list_of(const std::string& readme) {
    std::ifstream in(readme, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string begin = "<!-- flag table: from cli/src/command_line.cpp -->\n";
    const std::string end = "<!-- end of flag table -->";
    const auto first = text.find(begin);
    const auto last = text.find(end);
    // The order is checked because last - first is unsigned and would wrap. The text returned
    // cannot pass for a flag list, so the comparison fails and shows the reason.
    if (first == std::string::npos || last == std::string::npos || last < first) {
        return "(" + readme + " has no flag table between the markers)";
    }
    return text.substr(first + begin.size(), last - first - begin.size());
}

// On a mismatch the failure output contains the generated list, ready to be copied into the
// README.
TEST(FlagTable, TheReadmeListsTheFlagsOfTheTable) {
    for (const char* readme : {"/cli/README.md"}) {
        EXPECT_EQ(flag_list_of(std::string(VELTRANE_SOURCE_DIR) + readme),
                  flag_reference_markdown())
            << readme << ": put the expected text above between the markers";
    }
}
#endif

}  // namespace
}  // namespace veltrane::cli
