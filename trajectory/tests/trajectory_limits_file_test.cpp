// veltrane_trajectory_read_limits through the C interface: what each shape gives, by name and in
// the order asked for; the refusals, each naming the file and the line; its numbers.
#include <gtest/gtest.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "veltrane_trajectory.h"

namespace {

struct Read {
    int32_t status = -1;
    std::string message;
    std::vector<VeltraneJointLimits> limits;
    int32_t kind = -1;
};

// The limits the text gives `names`; a refusal leaves every record as the call found it (all
// bytes 0x55), which the result's limits then hold.
Read read(const std::string& text, const std::vector<const char*>& names,
          const char* file = "robot/limits.yaml") {
    Read out;
    VeltraneJointLimits untouched;
    std::memset(&untouched, 0x55, sizeof untouched);
    out.limits.assign(names.size(), untouched);
    out.status = veltrane_trajectory_read_limits(text.data(), text.size(), file, names.data(),
                                                 static_cast<int32_t>(names.size()),
                                                 out.limits.data(), &out.kind);
    out.message = veltrane_trajectory_last_error_message();
    return out;
}

bool untouched(const VeltraneJointLimits& limits) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&limits);
    for (std::size_t i = 0; i < sizeof limits; ++i) {
        if (bytes[i] != 0x55) {
            return false;
        }
    }
    return true;
}

const std::string moveit =
    "\xEF\xBB\xBF# written by the setup assistant\r\n"
    "default_velocity_scaling_factor: 0.1\r\n"
    "joint_limits:\r\n"
    "  elbow:\r\n"
    "    has_velocity_limits: true\r\n"
    "    max_velocity: 2.5\r\n"
    "    has_acceleration_limits: false\r\n"
    "    max_acceleration: 5\r\n"
    "    has_jerk_limits: true\r\n"
    "    max_jerk: +50\r\n"
    "  \"épaule 肩\":\r\n"
    "    has_velocity_limits: true\r\n"
    "    max_velocity: '1.5'\r\n"
    "    min_position: -0.1\r\n"
    "    max_position: 1.5\r\n"
    "    has_effort_limits: false\r\n";

TEST(ReadLimits, GivesEachJointAskedForByNameInTheOrderAsked) {
    const Read r = read(moveit, {"épaule 肩", "elbow"});
    ASSERT_EQ(r.status, VELTRANE_TRAJECTORY_STATUS_OK) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.kind, VELTRANE_LIMITS_FILE_MOVEIT);
    const VeltraneJointLimits& shoulder = r.limits[0];
    EXPECT_EQ(shoulder.present, VELTRANE_JOINT_LIMIT_VELOCITY | VELTRANE_JOINT_LIMIT_POSITION);
    EXPECT_EQ(shoulder.velocity, 1.5);
    EXPECT_TRUE(std::isnan(shoulder.acceleration) && std::isnan(shoulder.jerk));
    EXPECT_EQ(shoulder.lowest, -0.1);
    EXPECT_EQ(shoulder.highest, 1.5);
    EXPECT_EQ(shoulder.reserved, 0);
    // A limit whose flag is false is not given, whatever its value says.
    const VeltraneJointLimits& elbow = r.limits[1];
    EXPECT_EQ(elbow.present, VELTRANE_JOINT_LIMIT_VELOCITY | VELTRANE_JOINT_LIMIT_JERK);
    EXPECT_EQ(elbow.velocity, 2.5);
    EXPECT_TRUE(std::isnan(elbow.acceleration));
    EXPECT_EQ(elbow.jerk, 50.0);
    EXPECT_EQ(elbow.lowest, -HUGE_VAL);
    EXPECT_EQ(elbow.highest, HUGE_VAL);

    // A joint asked for twice gets its limits twice; the kind may be left out.
    const std::vector<const char*> names = {"elbow", "elbow"};
    std::vector<VeltraneJointLimits> twice(2);
    ASSERT_EQ(veltrane_trajectory_read_limits(moveit.data(), moveit.size(), "f", names.data(), 2,
                                              twice.data(), nullptr),
              0);
    EXPECT_EQ(twice[1].jerk, 50.0);
}

TEST(ReadLimits, ReadsAUrdfsVelocityAndPositionLimits) {
    const std::string urdf =
        "  <?xml version=\"1.0\"?>\n<!-- a <joint> in a comment -->\n<robot name=\"arm\">\n"
        "  <joint name=\"shoulder\" type=\"revolute\">\n"
        "    <limit effort=\"10\" lower=\" -0.1 \" upper=\"1.5\" velocity=\"1.5\"/>\n"
        "  </joint>\n"
        "  <joint name=\"elbow &amp; wrist\" type=\"continuous\"><limit lower=\"-1\" upper=\"1\" "
        "velocity=\"2.5\"/></joint>\n"
        "  <joint name=\"tool\" type=\"fixed\"><limit velocity=\"0\"/></joint>\n"
        "  <transmission name=\"t\"><joint name=\"ghost\"/></transmission>\n"
        "</robot>\n";
    const Read r = read(urdf, {"tool", "elbow & wrist", "shoulder"}, "arm.urdf");
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.kind, VELTRANE_LIMITS_FILE_URDF);
    EXPECT_EQ(r.limits[0].present, 0);                              // a velocity of 0 is no limit
    EXPECT_EQ(r.limits[1].present, VELTRANE_JOINT_LIMIT_VELOCITY);  // continuous: no positions
    EXPECT_EQ(r.limits[1].velocity, 2.5);
    EXPECT_EQ(r.limits[2].present, VELTRANE_JOINT_LIMIT_VELOCITY | VELTRANE_JOINT_LIMIT_POSITION);
    EXPECT_EQ(r.limits[2].lowest, -0.1);
    EXPECT_TRUE(std::isnan(r.limits[2].acceleration));
    // A joint inside a transmission is not a robot joint.
    EXPECT_EQ(read(urdf, {"ghost"}, "arm.urdf").message,
              "arm.urdf: no joint 'ghost' (the file names shoulder, elbow & wrist, tool)");
}

// Each refusal: status FILE_REFUSED, the whole message, nothing written.
TEST(ReadLimits, RefusesWhatItDoesNotReadNamingFileAndLine) {
    struct Case {
        const char* text;
        std::vector<const char*> names;
        const char* message;
    };
    const Case cases[] = {
        {"joint_limits:\n  a:\n    max_velocity: 1\n",
         {"a", "b"},
         "F: no joint 'b' (the file names a)"},
        {"joint_limits:\n", {"a"}, "F: no joint 'a' (the file names no joints)"},
        {"", {"a"}, "F: no joint_limits block (a MoveIt joint_limits.yaml or a URDF)"},
        {"joint_limits:\n  a:\n    max_speed: 1\n",
         {"a"},
         "F, line 3: 'max_speed' is not a joint limit"},
        {"joint_limits:\n  a:\n    has_velocity_limits: true\n",
         {"a"},
         "F, line 2: joint 'a' has velocity limits but no max_velocity"},
        {"joint_limits:\n  a:\n    has_jerk_limits: true\n    max_jerk: inf\n",
         {"a"},
         "F, line 4: max_jerk: 'inf' is not a finite positive number"},
        {"joint_limits:\n  a:\n    max_velocity: 1e999\n",
         {"a"},
         "F, line 3: max_velocity: '1e999' is not a finite positive number"},
        {"joint_limits:\n  a:\n\tmax_velocity: 1\n",
         {"a"},
         "F, line 3: a tab in the indentation (YAML indents by spaces)"},
        {"joint_limits:\n  a: {max_jerk: 1}\n",
         {"a"},
         "F, line 2: '{max_jerk: 1}': only plain values are read (no flow, anchor, tag or block "
         "scalar)"},
        {"joint_limits:\n  \"a\\u0041\":\n", {"a"}, "F, line 2: a quoted name that does not end"},
        // A fault in a joint not asked for refuses the file all the same.
        {"joint_limits:\n  a:\n    max_velocity: 1\n  b:\n    min_position: 2\n"
         "    max_position: 1\n",
         {"a"},
         "F, line 4: joint 'b': min_position is not below max_position"},
        // Every line is read before the blocks are: the later line's fault comes first.
        {"joint_limits:\n  a: 1\n  b:\n   - c\n",
         {"a"},
         "F, line 4: expected 'name: value' or 'name:' (lists and other YAML forms are not "
         "read)"},
        {"joint_limits:\n  b:\n    max_velocity: \xC3\x28\n", {"b"}, "F, line 3: not UTF-8 text"},
        {"<robot><joint name='a'></robot>",
         {"a"},
         "F, line 1: </robot> closes <joint> (not a well-formed URDF)"},
        {"<robot>\n<joint name=\"a\">\n<limit velocity=\"fast\"/></joint></robot>",
         {"a"},
         "F, line 3: velocity=\"fast\" is not a finite number"},
        {"<robot>\n<joint name=\"a\"/>",
         {"a"},
         "F: <robot> is not closed (not a well-formed URDF)"},
        {"<robot>\n\n<joint name=\"a&nbsp;\"/></robot>",
         {"a"},
         "F, line 3: a tag this reader cannot read (not a well-formed URDF)"},
        {"<robot>\n<!-- open\n</robot>",
         {"a"},
         "F, line 2: a comment or declaration that does not end (not a well-formed URDF)"},
        {"<sdf version=\"1.6\"></sdf>",
         {"a"},
         "F, line 1: the root element is <sdf>, not a URDF's <robot>"},
        {"<robot><joint name=\"a\"/><joint name=\"a\"/></robot>",
         {"a"},
         "F, line 1: joint 'a' given twice"},
    };
    for (const Case& c : cases) {
        const Read r = read(c.text, c.names, "F");
        EXPECT_EQ(r.status, VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        for (const auto& limits : r.limits) {
            EXPECT_TRUE(untouched(limits)) << c.text;
        }
        EXPECT_EQ(r.kind, -1) << c.text;
    }
    // The names in a refusal are the file's and the caller's bytes, UTF-8 as given.
    EXPECT_EQ(read(moveit, {"épaule"}, "ロボット.yaml").message,
              "ロボット.yaml: no joint 'épaule' (the file names elbow, épaule 肩)");
}

// The numbers a file gives are the doubles nearest their decimals, as std::from_chars reads
// them (the command line's flags): shortest and 17-digit forms of random doubles over the whole
// range, long mantissas, midpoints between neighbouring doubles written exactly, and the same a
// little above and below them.
TEST(ReadLimits, ReadsEveryNumberToTheNearestDouble) {
    std::mt19937_64 random(20270104);
    std::vector<std::string> numbers = {"5e-324",
                                        "2.4703282292062328e-324",
                                        "1.7976931348623157e308",
                                        "2.2250738585072011e-308",
                                        "2.2250738585072014e-308",
                                        "9007199254740993",
                                        "0.1",
                                        "1.",
                                        ".5",
                                        "+2.5",
                                        "00012e-3",
                                        "123456789012345678901234567890e-25",
                                        "4.9406564584124654e-324"};
    char buffer[128];
    for (int k = 0; k < 600; ++k) {
        double d = 0.0;
        do {
            const std::uint64_t bits = random() & 0x7FFFFFFFFFFFFFFFULL;
            std::memcpy(&d, &bits, sizeof d);
        } while (!std::isfinite(d) || d == 0.0);
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, d);
        numbers.emplace_back(buffer, end.ptr);
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        numbers.emplace_back(buffer);
        std::snprintf(buffer, sizeof buffer, "%.25e", d);
        numbers.emplace_back(buffer);
        // A midpoint, exact in long double, written exactly.
        const double near = std::ldexp(1.0 + static_cast<double>(random() % 1000000) / 1e6,
                                       static_cast<int>(random() % 40) - 20);
        const long double mid = (static_cast<long double>(near) +
                                 static_cast<long double>(std::nextafter(near, HUGE_VAL))) /
                                2.0L;
        std::snprintf(buffer, sizeof buffer, "%.80Lf", mid);
        std::string exact(buffer);
        while (exact.back() == '0') {
            exact.pop_back();
        }
        numbers.push_back(exact);
        numbers.push_back(exact + "000000000000000000001");
        std::string below = exact;
        below.back() = static_cast<char>(below.back() - 1);
        numbers.push_back(below + "9999999999999999999");
        std::string long_mantissa = std::to_string(random());
        for (int i = 0; i < 40; ++i) {
            long_mantissa += static_cast<char>('0' + random() % 10);
        }
        numbers.push_back(long_mantissa + "e" +
                          std::to_string(static_cast<int>(random() % 540) - 375));
    }
    std::string text = "joint_limits:\n";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        names.push_back("j" + std::to_string(i));
        text += "  " + names.back() +
                ":\n    min_position: -1e308\n    max_position: " + numbers[i] + "\n";
    }
    std::vector<const char*> pointers;
    for (const auto& name : names) {
        pointers.push_back(name.c_str());
    }
    const Read r = read(text, pointers);
    ASSERT_EQ(r.status, 0) << r.message;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::string_view number = numbers[i];
        number.remove_prefix(number.front() == '+' ? 1 : 0);
        double expected = 0.0;
        std::from_chars(number.data(), number.data() + number.size(), expected);
        EXPECT_EQ(r.limits[i].highest, expected) << numbers[i];
    }
    // Beyond the doubles, or a non-zero decimal that rounds to zero: no number.
    for (const char* beyond : {"1.7976931348623159e308", "1e309", "2e-324", "1e-400"}) {
        EXPECT_EQ(read(std::string("joint_limits:\n  a:\n    max_jerk: ") + beyond, {"a"}).status,
                  VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED)
            << beyond;
    }
}

// An empty text (its pointer may then be NULL) is a file without a joint_limits block; the
// arguments the call refuses are in trajectory_errors_test.cpp's table.
TEST(ReadLimits, NoTextIsAnEmptyFile) {
    const char* names[] = {"a"};
    VeltraneJointLimits limits[1];
    EXPECT_EQ(veltrane_trajectory_read_limits(nullptr, 0, "f", names, 1, limits, nullptr),
              VELTRANE_TRAJECTORY_STATUS_FILE_REFUSED);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "f: no joint_limits block (a MoveIt joint_limits.yaml or a URDF)");
}

}  // namespace
