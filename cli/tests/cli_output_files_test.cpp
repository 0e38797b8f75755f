// The program's files: outputs that appear complete or not at all and never replace what they
// must not, the bounded reading of the path file, and the CSV header's quoting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "input_file.hpp"
#include "output_files.hpp"
#include "path_file.hpp"
#include "sample_table.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrane::cli {
namespace {

namespace fs = std::filesystem;

// Asks for named staging files (the path taken where the file system has no unnamed ones) while
// it lives.
class NamedStaging {
  public:
    explicit NamedStaging(bool named) {
#if !defined(_WIN32)
        // With false the environment is left as it is, so the program's own choice of staging
        // applies.
        if (named) {
            ::setenv("VELTRANE_PLAN_NAMED_STAGING", "1", 1);
        }
#else
        (void)named;
#endif
    }
    // A copy would unset the variable when it died, while the original still relies on it.
    NamedStaging(const NamedStaging&) = delete;
    NamedStaging& operator=(const NamedStaging&) = delete;
    ~NamedStaging() {
#if !defined(_WIN32)
        ::unsetenv("VELTRANE_PLAN_NAMED_STAGING");
#endif
    }
};

// Whether the folder for temporary files makes files without a name.
bool unnamed_files_here() {
#if defined(O_TMPFILE)
    // Opening is the test itself: O_TMPFILE takes a folder and makes a file without a name in it,
    // and the call fails where the file system cannot do that. Nothing is left behind once the
    // descriptor is closed.
    const int descriptor = ::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR, 0600);
    if (descriptor >= 0) {
        ::close(descriptor);
        return true;
    }
#endif
    // Also the answer on platforms that do not define O_TMPFILE.
    return false;
}

// Gives each test a folder of its own under the temporary directory, named after the test, so that
// a listing of the folder shows exactly what the test and the outputs left there.
class OutputFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("veltrane_cli_outputs_" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an earlier run that was cut short may have left; the listings below would
        // otherwise find extra names.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            found.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order; sorting lets the tests compare with a
        // fixed list.
        std::sort(found.begin(), found.end());
        return found;
    }
    [[nodiscard]] std::string at(const std::string& name) const {
        return (folder_ / name).string();
    }
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // return. Binary mode keeps LF as it is on Windows.
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    [[nodiscard]] std::string contents(const std::string& name) const {
        const auto text = read_input(at(name));
        // A read error comes back in angle brackets, so a comparison fails with the cause in its
        // output.
        return text.ok() ? text.value() : "<" + text.error() + ">";
    }
    fs::path folder_;
};

TEST_F(OutputFilesTest, FilesAppearOnlyAtCommitUnderShortStagingNames) {
    write("path.csv", "0,0\n");
    // The longest name most file systems allow: the staging name must not be longer.
    const std::string long_name(254, 'n');
    // Staged without a name where the file system allows it, else under short names.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named staging" : "unnamed staging");
        const NamedStaging staging(named);
        // The second round must not find the files that the first one committed. Removing a file
        // that does not exist is no error.
        fs::remove(folder_ / "a.csv");
        fs::remove(folder_ / long_name);
        {
            // The inner scope ends the life of `files` before the folder is listed. open and
            // commit return a failure or nothing, so ASSERT_FALSE means success there, while write
            // returns true on success.
            OutputFiles files;
            ASSERT_FALSE(
                files.open({{"--out", at("a.csv")}, {"--plot", at(long_name)}}, at("path.csv")));
            ASSERT_TRUE(files.write(0, "one\n"));
            ASSERT_TRUE(files.write(1, "two\n"));
            const auto staged = names();
            // Three names are path.csv and two staging files; one name is path.csv alone, when the
            // staging files have no names.
            ASSERT_EQ(staged.size(), named || !unnamed_files_here() ? 3U : 1U);
            for (const auto& name : staged) {
                EXPECT_TRUE(name == "path.csv" || name.size() <= 11) << name;
            }
            ASSERT_FALSE(files.commit());
        }
        // In sorted order the long name of n's falls between "a.csv" and "path.csv".
        EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", long_name, "path.csv"}));
        EXPECT_EQ(contents("a.csv"), "one\n");
        EXPECT_EQ(contents(long_name), "two\n");
    }
}

TEST_F(OutputFilesTest, RefusedTargetsLeaveNothingAndNameTheFault) {
    write("path.csv", "0,0\n");
    fs::create_directories(folder_ / "sub");
    struct Case {
        std::vector<OutputTarget> targets;
        std::string message;
        int exit_status;  // a refused target is a usage error, a failed write an output error
    };
    // Several cases put a good target before the bad one, so the refusal must also clean up an
    // output that was already opened. "sub/../same" shows that targets are compared as files, not
    // as spellings.
    std::vector<Case> cases{
        {{{"--out", at("a.csv")}, {"--plot", at("sub")}}, "sub: is a folder", 64},
        {{{"--out", at("same")}, {"--plot", at("same")}},
         "--out and --plot name the same file",
         64},
        {{{"--out", at("same")}, {"--plot", at("sub/../same")}}, "name the same file", 64},
        {{{"--out", "-"}, {"--plot", "-"}}, "name the same file '-'", 64},
        {{{"--out", at("a.csv")}, {"--plot", at("path.csv")}},
         "--plot " + at("path.csv") + ": is the path file",
         64},
        {{{"--out", at("a.csv")}, {"--plot", at("missing/p.svg")}},
         "p.svg: cannot write: " + std::string(std::strerror(ENOENT)),
         exit_output_error},
    };
#if !defined(_WIN32)
    // A file with a second name can be neither replaced nor rewritten in place safely.
    std::ofstream(folder_ / "sub" / "linked.csv") << "old\n";
    // Both names lie in "sub", so the listing of the outer folder stays the same for each case.
    fs::create_hard_link(folder_ / "sub" / "linked.csv", folder_ / "sub" / "second_name.csv");
    cases.push_back({{{"--out", at("a.csv")}, {"--out", at("sub/linked.csv")}},
                     "--out " + at("sub/linked.csv") + ": has 2 hard links",
                     64});
#endif
    for (const auto& c : cases) {
        {
            // Destroyed before the listing below, so that whatever its destructor cleans up is
            // gone by then.
            OutputFiles files;
            const auto failure = files.open(c.targets, at("path.csv"));
            ASSERT_TRUE(failure.has_value()) << c.message;
            EXPECT_NE(failure->message.find(c.message), std::string::npos) << failure->message;
            EXPECT_EQ(failure->exit_status, c.exit_status) << failure->message;
        }
        EXPECT_EQ(names(), (std::vector<std::string>{"path.csv", "sub"})) << c.message;
        EXPECT_EQ(contents("path.csv"), "0,0\n");
    }
#if !defined(_WIN32)
    // The second name still reads the old text, so the refused target was not rewritten through
    // its other link.
    EXPECT_EQ(contents("sub/second_name.csv"), "old\n");
#endif
}

TEST_F(OutputFilesTest, UncommittedOutputsLeaveTheOldFiles) {
    write("a.csv", "old\n");
    {
        // Leaves the scope without commit, after one output was written and the other was not.
        OutputFiles files;
        ASSERT_FALSE(files.open({{"--out", at("a.csv")}, {"--plot", at("b.svg")}}, "-"));
        ASSERT_TRUE(files.write(0, "new\n"));
    }
    // b.svg did not exist before and must not appear, not even empty.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv"}));
    EXPECT_EQ(contents("a.csv"), "old\n");
}

TEST_F(OutputFilesTest, PathFileIsReadWithinItsBound) {
    write("path.csv", std::string(100, 'x'));
    // The bound is inclusive: 100 bytes pass a bound of 100 and fail one of 99.
    EXPECT_EQ(read_input(at("path.csv"), 100).value(), std::string(100, 'x'));
    const auto large = read_input(at("path.csv"), 99);
    ASSERT_FALSE(large.ok());
    EXPECT_NE(large.error().find("larger than"), std::string::npos);
    const auto folder = read_input(folder_.string());
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.error().find("is a folder"), std::string::npos) << folder.error();
}

TEST_F(OutputFilesTest, AFailedRenamePutsBackWhatEarlierOnesReplaced) {
    write("a.csv", "old a\n");
    // The order sets up the rollback: a.csv replaces an old file, new.csv creates one, and b.svg,
    // added last, is the one that fails.
    std::vector<OutputTarget> targets{{"--out", at("a.csv")}, {"--out", at("new.csv")}};
    // new.csv is missing on purpose: a file created by the failed commit has to be removed again.
    // b.svg is the folder made below.
    const std::vector<std::string> expected{"a.csv", "b.svg"};
    targets.push_back({"--plot", at("b.svg")});
    {
        OutputFiles files;
        ASSERT_FALSE(files.open(targets, "-"));
        for (std::size_t k = 0; k < targets.size(); ++k) {
            ASSERT_TRUE(files.write(k, "new\n"));
        }
        // The last target turns into a folder that is not empty: putting it in place fails.
        fs::create_directories(folder_ / "b.svg" / "inside");
        const auto failure = files.commit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->message.find("b.svg: cannot write"), std::string::npos);
        EXPECT_EQ(failure->exit_status, exit_output_error);
    }
    // The old text is back, although a.csv came before the target that failed.
    EXPECT_EQ(contents("a.csv"), "old a\n");
    EXPECT_EQ(names(), expected);
}

#if !defined(_WIN32)

TEST_F(OutputFilesTest, RewritingKeepsModeLinksAndSpecialFiles) {
    write("mode.csv", "old\n");
    ::chmod(at("mode.csv").c_str(), 0640);
    write("target.csv", "old\n");
    // The link's target is relative and resolved from the link's own folder, so it means the
    // target.csv beside it.
    fs::create_symlink("target.csv", folder_ / "symlink.csv");
    ::mkfifo(at("fifo").c_str(), 0600);
    // Declared outside the block because the FIFO is read after the outputs are gone. The open
    // read end also keeps the written bytes from being lost.
    std::FILE* reader = nullptr;
    {
        OutputFiles files;
        // A FIFO opened for writing waits for its reader: open one without waiting first.
        const int read_end = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(read_end, 0);
        // The stream takes over the descriptor, so the fclose at the end closes both.
        reader = ::fdopen(read_end, "rb");
        ASSERT_FALSE(files.open({{"--out", at("mode.csv")},
                                 {"--out", at("symlink.csv")},
                                 {"--out", at("fifo")},
                                 {"--out", "/dev/null"}},
                                "-"));
        for (std::size_t k = 0; k < 4; ++k) {
            ASSERT_TRUE(files.write(k, "new\n"));
        }
        ASSERT_FALSE(files.commit());
    }
    struct stat status {};
    ASSERT_EQ(::stat(at("mode.csv").c_str(), &status), 0);
    // The mask drops the file type bits and keeps the permissions. 0640 was set with chmod, which
    // the umask does not change, so an exact comparison is possible.
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(contents("mode.csv"), "new\n");
    // The link must still be a link, with the new text in the file it points to.
    EXPECT_TRUE(fs::is_symlink(folder_ / "symlink.csv"));
    EXPECT_EQ(contents("target.csv"), "new\n");
    EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
    // Eight zeroed bytes and at most four read, so the text is terminated when it becomes a
    // string.
    char got[8] = {};
    EXPECT_EQ(std::fread(got, 1, 4, reader), 4U);
    EXPECT_EQ(std::string(got), "new\n");
    std::fclose(reader);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Four names and no more: no staging file is left over.
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo", "mode.csv", "symlink.csv", "target.csv"}));
}

TEST_F(OutputFilesTest, AReplacedStagingFileIsNeitherPutInPlaceNorRemoved) {
    write("victim.txt", "keep\n");
    // Named staging is forced because the test has to find the staging file in the folder and swap
    // it.
    const NamedStaging staging(true);
    OutputFiles files;
    ASSERT_FALSE(files.open({{"--out", at("a.csv")}}, "-"));
    std::string staged;
    for (const auto& name : names()) {
        if (name != "victim.txt") {
            staged = name;
        }
    }
    // Also stops the test when no staging file was found: `staged` is then empty, and the remove
    // below must not be given the folder itself.
    ASSERT_EQ(staged.substr(0, 3), ".vp");
    // Someone swaps the staging file for a link to another file while the run writes.
    fs::remove(folder_ / staged);
    fs::create_symlink("victim.txt", folder_ / staged);
    // Writing still succeeds after the swap; it is commit that must notice it and fail.
    ASSERT_TRUE(files.write(0, "new\n"));
    ASSERT_TRUE(files.commit().has_value());
    // The text shows that nothing was written through the link.
    EXPECT_EQ(contents("victim.txt"), "keep\n");
    EXPECT_FALSE(fs::exists(folder_ / "a.csv"));
    EXPECT_TRUE(fs::is_symlink(folder_ / staged));  // not ours: left alone
}

TEST_F(OutputFilesTest, ATargetLinkedWhileTheRunWritesIsRefusedAndNothingReplaced) {
    write("a.csv", "old a\n");
    write("b.csv", "old b\n");
    {
        OutputFiles files;
        ASSERT_FALSE(files.open({{"--out", at("a.csv")}, {"--out", at("b.csv")}}, "-"));
        ASSERT_TRUE(files.write(0, "new\n"));
        ASSERT_TRUE(files.write(1, "new\n"));
        // The second link appears after open and both writes, so a check made at open cannot see
        // it; commit has to look again.
        fs::create_hard_link(folder_ / "b.csv", folder_ / "b_again.csv");
        const auto failure = files.commit();
        ASSERT_TRUE(failure.has_value());
        EXPECT_NE(failure->message.find("--out " + at("b.csv") + ": has 2 hard links"),
                  std::string::npos)
            << failure->message;
        // The same status as for a link found at open: a refused target, not a failed write.
        EXPECT_EQ(failure->exit_status, 64);
    }
    // a.csv comes first in the list and is fine by itself, yet it must keep its old text because
    // b.csv is refused.
    EXPECT_EQ(contents("a.csv"), "old a\n");
    EXPECT_EQ(contents("b_again.csv"), "old b\n");
    // A count of two shows that b.csv is still the same file as b_again.csv and was not swapped
    // for a new one.
    EXPECT_EQ(fs::hard_link_count(folder_ / "b.csv"), 2U);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.csv", "b.csv", "b_again.csv"}));
}

TEST_F(OutputFilesTest, AFullDeviceIsAWriteFailure) {
    OutputFiles files;
    // Linux's /dev/full can be opened like any device but answers each write with "no space left"
    // (ENOSPC).
    ASSERT_FALSE(files.open({{"--out", "/dev/full"}}, "-"));
    const std::string block(1 << 16, 'x');
    EXPECT_FALSE(files.write(0, block));
    // write says just that it failed; the message with its cause comes from commit, which must not
    // succeed after a failed write.
    const auto failure = files.commit();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message, std::string("/dev/full: cannot write: ") + std::strerror(ENOSPC));
}

#endif

TEST(SampleHeader, JointNamesAreQuotedAsRfc4180Asks) {
    EXPECT_EQ(csv_field("plain name"), "plain name");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
    // The suffix joins the name before quoting, so the quotes enclose the whole field and not the
    // joint's name alone.
    EXPECT_EQ(sample_header({"x\"y"}),
              "time,\"x\"\"y_position\",\"x\"\"y_velocity\",\"x\"\"y_acceleration\","
              "\"x\"\"y_jerk\"\n");
}

TEST(PathFileLimits, EachLimitFailsWithItsMessage) {
    // Small limits show where each one bites: the line that passes it is the one named.
    const PathLimits small{16, 3, 10};
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases{
        {"0,0\n0,1.0000000000000\n", "p.csv, line 2: longer than the 16 bytes a line may hold"},
        {"0,0,0,0\n", "p.csv, line 1: 4 columns, more than the 3 joints a path may have"},
        {"0,0\n1,1\n2,2\n3,3\n4,4\n5,5\n",
         "p.csv, line 6: more than the 10 numbers (waypoints times joints) a path may hold"},
        {"0,0\n0,1e-400\n", "line 2, column 2: '1e-400' is out of range"},
        {"0,0\n0," + std::string("1\0x", 3) + "\n", "line 2, column 2: '1\\x00x' is not a number"},
        {"0;1\n1;2\n", "line 1: no comma-separated numbers (columns are separated by commas"},
        {"a,b\n0,1\n0;5,2\n",
         "'0;5' is not a number (columns are separated by commas and the "
         "decimal mark is '.'; this line seems to use semicolons)"},
    };
    for (const auto& c : cases) {
        const auto table = read_path_table(c.text, "p.csv", small);
        ASSERT_FALSE(table.ok()) << c.message;
        EXPECT_NE(table.error().find(c.message), std::string::npos) << table.error();
    }
    // Right at every limit the path is read.
    const auto full = read_path_table("0,0\n1,1\n2,2\n3,3\n4,4.000000000000\n", "p.csv", small);
    ASSERT_TRUE(full.ok()) << full.error();
    EXPECT_EQ(full.value().waypoint_count(), 5U);
}

TEST(PathFileLimits, HelpStatesEachLimit) {
    const std::string help = usage_text();
    // The file limit is shifted by 20 bits because the help gives it in units of 1048576 bytes.
    for (const std::size_t limit :
         {max_path_file_bytes >> 20U, max_line_bytes, max_joints, max_path_values}) {
        // The blanks on both sides keep a limit from matching inside a longer number, as 16 would
        // in 160.
        EXPECT_NE(help.find(" " + std::to_string(limit) + " "), std::string::npos) << limit;
    }
}

}  // namespace
}  // namespace veltrane::cli
