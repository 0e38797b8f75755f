// Every argument check, the message it leaves (behind its status's prefix, its numbers in their
// shortest round-trip form, whichever call refused it), out-parameters left alone on failure, and
// the per-thread message apart from the planning library's.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace {

using namespace trajectory_fixtures;

// Fed to the cases below as a waypoint, knot, velocity, limit, period and factor that must be
// refused as not finite.
constexpr double inf = std::numeric_limits<double>::infinity();

// Three waypoints of two joints, stored point by point: (0, 0), (1, 2), (3, 1), then the limits
// per joint. The segment, joint and count numbers in the expected messages follow from this shape,
// so changing it changes them.
const Path three_points{{0.0, 0.0, 1.0, 2.0, 3.0, 1.0}, 3, 2, {1.0, 1.0}, {2.0, 2.0}, {5.0, 5.0}};
// Segments of 1 and 1.5 seconds. The grid cases count on the total of 2.5: a period of 1.0 gives
// the times 0, 1, 2 and 2.5, hence the 4 in their message.
const std::vector<double> three_knots{0.0, 1.0, 2.5};

// One refused call: the call receives a valid trajectory, which cases about null pointers or
// creation ignore, and returns the status to compare. The message is the complete text, prefix
// included.
struct ErrorCase {
    const char* name;
    std::function<int32_t(const VeltraneTrajectory*)> call;
    int32_t status;
    std::string message;
};

// Lets GoogleTest print the case's name when a test fails; without it the parameter would be shown
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
    return out << c.name;
}

class Errors : public ::testing::TestWithParam<ErrorCase> {};

// Runs one table entry against a fresh trajectory, so no case depends on another. The call comes
// first, then the message it left, then a successful call that must clear that message.
TEST_P(Errors, GiveTheirStatusAndMessage) {
    const ErrorCase& c = GetParam();
    const Trajectory trajectory = create(three_points, three_knots);
    ASSERT_NE(trajectory, nullptr);
    // Checks inside the case's own function run here as well, so a case can also fail on an output
    // it found written.
    EXPECT_EQ(c.call(trajectory.get()), c.status);
    // Compares what the last library call inside the case left behind. For a case that makes
    // several calls this is the message of the last one that sets it.
    EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), c.message);
    // A second check on status and message together: the fixtures' helper answers with an empty
    // string when it has nothing to object to.
    EXPECT_EQ(message_fault(c.status, veltrane_trajectory_last_error_message()), "");
    // The next successful call clears the message.
    int32_t count = 0;
    // Half a second is a valid period for the 2.5 second trajectory, so this call succeeds and
    // must empty the message.
    ASSERT_EQ(veltrane_trajectory_grid_size(trajectory.get(), 0.5, &count),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "");
}

// Creates from the given arrays and expects refusal. Counts are passed apart from the vectors so
// that a case can make them disagree; the null-pointer cases pass {} for the array.
int32_t create_with(const std::vector<double>& waypoints, int32_t count, int32_t dof,
                    const std::vector<double>& knots, int32_t knot_count) {
    // Its own address serves as a non-null starting value that is never dereferenced, so the check
    // below can tell a cleared pointer from an untouched one.
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&out);
    const int32_t status =
        veltrane_trajectory_create(waypoints.data(), count, dof, knots.data(), knot_count, &out);
    // On failure the out-pointer is set to NULL; a success would be a fault of the case table.
    EXPECT_EQ(out, nullptr);
    // Frees only what a success returned. After a failure the pointer might still hold the made-up
    // starting value, which must not reach the free function.
    veltrane_trajectory_free(status == 0 ? out : nullptr);
    return status;
}

// Puts the same limits through the limit check and the stretch factor, which must refuse them with
// the same status. The stretch call runs last, so the message the test compares is that one's.
int32_t limits_with(const VeltraneTrajectory* t, std::vector<double> v, std::vector<double> a,
                    std::vector<double> j) {
    // Starts at -1 throughout, which is no joint index, so a write during a refused call shows.
    VeltraneLimitCheck check{-1.0, -1, -1, -1, -1};
    // Six values: three quantities for each of the two joints.
    std::vector<double> ratios(6, -1.0);
    const int32_t status =
        veltrane_trajectory_check_limits(t, v.data(), a.data(), j.data(), ratios.data(), &check);
    EXPECT_EQ(check.worst_joint, -1) << "written on failure";
    EXPECT_EQ(ratios[0], -1.0) << "written on failure";
    double factor = -1.0;
    EXPECT_EQ(veltrane_trajectory_feasible_stretch(t, v.data(), a.data(), j.data(), 0.0, &factor),
              status);
    EXPECT_EQ(factor, -1.0) << "written on failure";
    return status;
}

// Uses the path's own valid limits, so the period is the only argument left to refuse.
int32_t feasible_with_period(const VeltraneTrajectory* t, double period) {
    double factor = -1.0;
    const int32_t status = veltrane_trajectory_feasible_stretch(
        t, three_points.velocity.data(), three_points.acceleration.data(), three_points.jerk.data(),
        period, &factor);
    EXPECT_EQ(factor, -1.0) << "written on failure";
    return status;
}

// Expects refusal, so there is nothing to free. The Messages test also uses it, with a null
// trajectory, to leave a known message.
int32_t stretch_with(const VeltraneTrajectory* t, double factor) {
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&out);
    const int32_t status = veltrane_trajectory_stretch(t, factor, &out);
    EXPECT_EQ(out, nullptr);
    return status;
}

// Returns the status and checks that the count kept its -1, a value no grid size can have.
int32_t grid_with(const VeltraneTrajectory* t, double period) {
    int32_t count = -1;
    const int32_t status = veltrane_trajectory_grid_size(t, period, &count);
    EXPECT_EQ(count, -1) << "written on failure";
    return status;
}

// Short names at namespace scope, because the table's lambdas capture nothing and can still reach
// these. They copy three_points and three_knots, so they have to stay below them: initialisation
// in a file runs from top to bottom.
const std::vector<double> w = three_points.waypoints;
const std::vector<double> k = three_knots;
// A null with the type double pointer, for the case that leaves out one of the three limit arrays.
const double* const no_doubles = nullptr;

// The limits file reader with one argument wrong; the records are left as they were.
int32_t read_limits_with(bool text, bool file, int names, bool limits, int32_t count) {
    // Each false flag turns one pointer into null. The length stays that of the text even when the
    // text is null, which is the very combination the message describes.
    static const char yaml[] = "joint_limits:\n  a:\n    max_velocity: 1\n";
    const char* one[] = {"a"};
    // Selected by names == 2. The null is the second entry, so it is only reached when the case
    // passes a count of 2 as well.
    const char* with_null[] = {"a", nullptr};
    VeltraneJointLimits records[2];
    // No combination of presence flags is expected to look like -1, so the check after the call
    // shows whether the first record was written.
    records[0].present = -1;
    const int32_t status = veltrane_trajectory_read_limits(
        text ? yaml : nullptr, sizeof yaml - 1, file ? "f" : nullptr,
        names == 0   ? nullptr
        : names == 1 ? one
                     : with_null,
        count, limits ? records : nullptr, nullptr);
    EXPECT_EQ(records[0].present, -1) << "written on failure";
    return status;
}

// The table behind the Errors tests, one entry per refused call, grouped by the function family.
// Status 1 goes with the prefix 输入非法 and status 2 with 数值计算失败 throughout; the second is for
// arguments that are valid one by one but whose computation fails.
const ErrorCase error_cases[] = {
    // Creating.
    {"null out pointer",
     [](const VeltraneTrajectory*) {
         // Called directly, since create_with passes a real out-pointer each time.
         return veltrane_trajectory_create(w.data(), 3, 2, k.data(), 3, nullptr);
     },
     1, "输入非法：trajectory 输出指针不能为空"},
    {"moving with a null out pointer",
     [](const VeltraneTrajectory*) {
         // A valid start velocity, and null for the end velocity, so only the missing out-pointer
         // is at fault.
         const double v[2] = {0.5, 0.0};
         return veltrane_trajectory_create_moving(w.data(), 3, 2, k.data(), 3, v, nullptr, nullptr);
     },
     1, "输入非法：trajectory 输出指针不能为空"},
    {"moving with a knot count",
     [](const VeltraneTrajectory*) {
         const double v[2] = {0.5, 0.0};
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_create_moving(w.data(), 3, 2, k.data(), 2, nullptr, v, &out);
     },
     1, "输入非法：time_knot_count 必须等于 waypoint_count"},
    {"moving with a NaN start velocity",
     [](const VeltraneTrajectory*) {
         // The first value is acceptable and the second is not, so the message must name joint 1.
         const double v[2] = {0.5, NAN};
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_create_moving(w.data(), 3, 2, k.data(), 3, v, nullptr, &out);
     },
     1, "输入非法：关节 1 的起始速度 NaN 超出其速度限制"},
    {"moving with an infinite end velocity",
     [](const VeltraneTrajectory*) {
         // The message must keep the sign, -inf, and name joint 0. Here the start velocities are
         // the ones left null.
         const double v[2] = {-inf, 0.0};
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_create_moving(w.data(), 3, 2, k.data(), 3, nullptr, v, &out);
     },
     1, "输入非法：关节 0 的终止速度 -inf 超出其速度限制"},
    {"end velocities of no trajectory",
     [](const VeltraneTrajectory*) {
         // Both outputs may share one array here because the null trajectory is refused before
         // there is anything to write.
         double v[2] = {};
         return veltrane_trajectory_end_velocities(nullptr, v, v);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"null waypoints", [](const VeltraneTrajectory*) { return create_with({}, 3, 2, k, 3); }, 1,
     "输入非法：waypoints 与 time_knots 输入指针不能为空"},
    {"null knots", [](const VeltraneTrajectory*) { return create_with(w, 3, 2, {}, 3); }, 1,
     "输入非法：waypoints 与 time_knots 输入指针不能为空"},
    {"one waypoint", [](const VeltraneTrajectory*) { return create_with(w, 1, 2, k, 1); }, 1,
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"no joint", [](const VeltraneTrajectory*) { return create_with(w, 3, 0, k, 3); }, 1,
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"negative count", [](const VeltraneTrajectory*) { return create_with(w, -3, 2, k, -3); }, 1,
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"knot count", [](const VeltraneTrajectory*) { return create_with(w, 3, 2, k, 2); }, 1,
     "输入非法：time_knot_count 必须等于 waypoint_count"},
    {"NaN waypoint",
     [](const VeltraneTrajectory*) {
         // Index 2 is joint 0 of the middle waypoint; the next case puts its bad value in the last
         // position, so the scan has to cover the whole array.
         return create_with({0.0, 0.0, NAN, 2.0, 3.0, 1.0}, 3, 2, k, 3);
     },
     1, "输入非法：路点位置必须全部为有限数"},
    {"infinite waypoint",
     [](const VeltraneTrajectory*) {
         return create_with({0.0, 0.0, 1.0, 2.0, 3.0, -inf}, 3, 2, k, 3);
     },
     1, "输入非法：路点位置必须全部为有限数"},
    {"NaN knot",
     [](const VeltraneTrajectory*) {
         return create_with(w, 3, 2, {0.0, NAN, 2.0}, 3);
     },
     1, "输入非法：时间节点必须全部为有限数"},
    {"infinite knot",
     [](const VeltraneTrajectory*) {
         // Infinity is greater than 1.0, so a test for increasing knots alone would let it
         // through; the message must be the one about finite values.
         return create_with(w, 3, 2, {0.0, 1.0, inf}, 3);
     },
     1, "输入非法：时间节点必须全部为有限数"},
    {"repeated knot",
     [](const VeltraneTrajectory*) {
         // Segment 1 lies between knots 1 and 2, and 1.0 - 1.0 gives the 0 in the message.
         return create_with(w, 3, 2, {0.0, 1.0, 1.0}, 3);
     },
     1, "输入非法：时间节点必须严格递增，段 1 的时长为 0"},
    {"decreasing knot",
     [](const VeltraneTrajectory*) {
         // 0.5 - 1.0 = -0.5, printed with its sign.
         return create_with(w, 3, 2, {0.0, 1.0, 0.5}, 3);
     },
     1, "输入非法：时间节点必须严格递增，段 1 的时长为 -0.5"},
    {"knot far behind",
     [](const VeltraneTrajectory*) {
         // Segment 0 lasts 1e-300, tiny but positive, so it passes and segment 1 is named. Its
         // duration must print as -1e-300 and not be rounded to zero.
         return create_with(w, 3, 2, {0.0, 1e-300, 0.0}, 3);
     },
     1, "输入非法：时间节点必须严格递增，段 1 的时长为 -1e-300"},
    {"span overflows",
     [](const VeltraneTrajectory*) {
         // Each segment lasts 1e308, which is finite, but the span of 2e308 is beyond the largest
         // double, about 1.8e308. Checking the segments one by one would miss it.
         return create_with(w, 3, 2, {-1e308, 0.0, 1e308}, 3);
     },
     1, "输入非法：时间节点的总跨度必须为有限数"},
    {"coefficients overflow",
     [](const VeltraneTrajectory*) {
         // Each number is finite and the knots increase, so the input is accepted; moving 1e308 in
         // 1e-10 seconds then needs a velocity near 1e318, which overflows. Joint 1 stays at 0, so
         // joint 0 is the one named.
         return create_with({0.0, 0.0, 1e308, 0.0, -1e308, 0.0}, 3, 2, {0.0, 1e-10, 2e-10}, 3);
     },
     2, "数值计算失败：关节 0 在段 0 的样条系数不是有限数"},

    // Reading and sampling.
    {"knots of nothing",
     [](const VeltraneTrajectory*) {
         // A real buffer of three, so the missing trajectory is the only fault.
         double knots[3];
         return veltrane_trajectory_time_knots(nullptr, knots);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"knots into nothing",
     [](const VeltraneTrajectory* t) { return veltrane_trajectory_time_knots(t, nullptr); }, 1,
     "输入非法：knots 输出指针不能为空"},
    {"coefficients of nothing",
     [](const VeltraneTrajectory*) {
         // 4 coefficients for 2 segments of 2 joints make 16, so the capacity is right and only
         // the trajectory is missing.
         double rows[16];
         return veltrane_trajectory_coefficients(nullptr, rows, 16);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"coefficients into nothing",
     [](const VeltraneTrajectory* t) { return veltrane_trajectory_coefficients(t, nullptr, 16); },
     1, "输入非法：coefficients 输出指针不能为空"},
    {"coefficients into too little room",
     [](const VeltraneTrajectory* t) {
         // Two segments of two joints need 16; one less is refused before anything is written.
         std::vector<double> rows(16, 7.0);
         const int32_t status = veltrane_trajectory_coefficients(t, rows.data(), 15);
         // Compares all 16 values with their starting 7.0, so a partial write of the rows that
         // would have fitted is caught too.
         EXPECT_EQ(rows, std::vector<double>(16, 7.0)) << "written on failure";
         return status;
     },
     1, "输入非法：capacity 必须至少为 16（4 × (waypoint_count - 1) × dof 个系数）"},
    {"sample nothing",
     [](const VeltraneTrajectory*) {
         // Outputs may be null, so the trajectory is what has to be refused.
         return veltrane_trajectory_sample(nullptr, 0.0, nullptr, nullptr, nullptr, nullptr);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"sample at NaN",
     [](const VeltraneTrajectory* t) {
         // Filled with -1.0 to show a write; a NaN time has no place before, within or after the
         // knots.
         double p[2] = {-1.0, -1.0};
         const int32_t status = veltrane_trajectory_sample(t, NAN, p, nullptr, nullptr, nullptr);
         EXPECT_EQ(p[0], -1.0) << "written on failure";
         return status;
     },
     1, "输入非法：采样时间不能为 NaN"},
    {"sample many of nothing",
     [](const VeltraneTrajectory*) {
         const double times[1] = {0.0};
         return veltrane_trajectory_sample_many(nullptr, times, 1, nullptr, nullptr, nullptr,
                                                nullptr);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"negative time count",
     [](const VeltraneTrajectory* t) {
         // The times pointer is valid, so the count alone is refused.
         const double times[1] = {0.0};
         return veltrane_trajectory_sample_many(t, times, -1, nullptr, nullptr, nullptr, nullptr);
     },
     1, "输入非法：time_count 不能为负数"},
    {"null times",
     [](const VeltraneTrajectory* t) {
         return veltrane_trajectory_sample_many(t, nullptr, 2, nullptr, nullptr, nullptr, nullptr);
     },
     1, "输入非法：times 输入指针不能为空"},
    {"NaN among the times",
     [](const VeltraneTrajectory* t) {
         // The NaN comes last, and the positions must still be untouched. The call therefore has
         // to look at each time before it writes the first sample; the message gives the index, 3.
         const double times[4] = {0.0, 0.5, 1.0, NAN};
         std::vector<double> p(8, -1.0);
         const int32_t status =
             veltrane_trajectory_sample_many(t, times, 4, p.data(), nullptr, nullptr, nullptr);
         EXPECT_EQ(p[0], -1.0) << "written on failure";
         return status;
     },
     1, "输入非法：采样时间 3 为 NaN"},

    // Grids.
    {"grid of nothing", [](const VeltraneTrajectory*) { return grid_with(nullptr, 0.1); }, 1,
     "输入非法：trajectory 输入指针不能为空"},
    {"grid size into nothing",
     [](const VeltraneTrajectory* t) { return veltrane_trajectory_grid_size(t, 0.1, nullptr); }, 1,
     "输入非法：count 输出指针不能为空"},
    {"zero period", [](const VeltraneTrajectory* t) { return grid_with(t, 0.0); }, 1,
     "输入非法：period 必须为有限正数"},
    {"negative period", [](const VeltraneTrajectory* t) { return grid_with(t, -0.1); }, 1,
     "输入非法：period 必须为有限正数"},
    {"NaN period", [](const VeltraneTrajectory* t) { return grid_with(t, NAN); }, 1,
     "输入非法：period 必须为有限正数"},
    {"infinite period", [](const VeltraneTrajectory* t) { return grid_with(t, inf); }, 1,
     "输入非法：period 必须为有限正数"},
    {"grid too large", [](const VeltraneTrajectory* t) { return grid_with(t, 1e-12); }, 1,
     "输入非法：采样网格的时间数超出 int32_t 范围"},
    {"grid count mismatch",
     [](const VeltraneTrajectory* t) {
         // The buffer holds the true 4 times while the call claims 5, so the mismatch must be
         // found before anything is written.
         std::vector<double> times(4, -1.0);
         const int32_t status = veltrane_trajectory_sample_grid(t, 1.0, 5, times.data(), nullptr,
                                                                nullptr, nullptr, nullptr);
         EXPECT_EQ(times[0], -1.0) << "written on failure";
         return status;
     },
     1, "输入非法：count 必须等于采样网格的时间数 4"},
    {"negative grid count",
     [](const VeltraneTrajectory* t) {
         // A negative count gets the same message as a wrong positive one: it is compared with the
         // real size, 4, like any other.
         return veltrane_trajectory_sample_grid(t, 1.0, -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
     },
     1, "输入非法：count 必须等于采样网格的时间数 4"},

    // Peaks and limits.
    {"peaks of nothing",
     [](const VeltraneTrajectory*) {
         return veltrane_trajectory_segment_peaks(nullptr, nullptr, nullptr, nullptr);
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"check nothing",
     [](const VeltraneTrajectory*) {
         return limits_with(nullptr, {1.0, 1.0}, {1.0, 1.0}, {1.0, 1.0});
     },
     1, "输入非法：trajectory 输入指针不能为空"},
    {"null limits",
     [](const VeltraneTrajectory* t) {
         // Calls the check directly, because limits_with builds its arrays from vectors and this
         // case needs a real null among the three.
         return veltrane_trajectory_check_limits(t, three_points.velocity.data(), no_doubles,
                                                 three_points.jerk.data(), nullptr, nullptr);
     },
     1, "输入非法：velocity/acceleration/jerk 限值指针不能为空"},
    {"zero limit",
     [](const VeltraneTrajectory* t) {
         // This case and the next three move one bad value around the arrays: zero for joint 1's
         // velocity, a negative acceleration for joint 0, NaN for joint 1's jerk and infinity for
         // joint 0's velocity. The message is the same for all of them.
         return limits_with(t, {1.0, 0.0}, {1.0, 1.0}, {1.0, 1.0});
     },
     1, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"negative limit",
     [](const VeltraneTrajectory* t) {
         return limits_with(t, {1.0, 1.0}, {-1.0, 1.0}, {1.0, 1.0});
     },
     1, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"NaN limit",
     [](const VeltraneTrajectory* t) {
         return limits_with(t, {1.0, 1.0}, {1.0, 1.0}, {1.0, NAN});
     },
     1, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"infinite limit",
     [](const VeltraneTrajectory* t) {
         return limits_with(t, {inf, 1.0}, {1.0, 1.0}, {1.0, 1.0});
     },
     1, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"stretch factor into nothing",
     [](const VeltraneTrajectory* t) {
         // The limits are valid and 0.0 asks for no rounding, leaving the null result pointer as
         // the only fault.
         return veltrane_trajectory_feasible_stretch(t, three_points.velocity.data(),
                                                     three_points.acceleration.data(),
                                                     three_points.jerk.data(), 0.0, nullptr);
     },
     1, "输入非法：factor 输出指针不能为空"},
    {"negative rounding period",
     [](const VeltraneTrajectory* t) { return feasible_with_period(t, -0.01); }, 1,
     "输入非法：period 必须为 0 或有限正数"},
    {"NaN rounding period",
     [](const VeltraneTrajectory* t) { return feasible_with_period(t, NAN); }, 1,
     "输入非法：period 必须为 0 或有限正数"},
    {"infinite rounding period",
     [](const VeltraneTrajectory* t) { return feasible_with_period(t, inf); }, 1,
     "输入非法：period 必须为 0 或有限正数"},
    {"stretch collapses the knots",
     [](const VeltraneTrajectory*) {
         // Knots a few ulps apart near 1e300, shrunk by a tiny factor: the stretched durations
         // vanish when added to the first knot. (The least stretch of these knots is no longer
         // tiny: their cubic coefficients underflow, which counts against them.)
         const std::vector<double> far{1e300, 1e300 * (1.0 + 1e-15), 1e300 * (1.0 + 2e-15)};
         // Neighbouring doubles near 1e300 are about 1.5e284 apart and these segments last about
         // 1e285, so the knots are still distinct here. Multiplied by 1e-20 a segment lasts about
         // 1e265, and adding that to 1e300 changes nothing.
         const Trajectory t = create(three_points, far);
         VeltraneTrajectory* stretched = nullptr;
         // The local trajectory is freed on return, before the test reads the message, so this
         // case also needs the free function to leave the message in place.
         const int32_t status = veltrane_trajectory_stretch(t.get(), 1e-20, &stretched);
         EXPECT_EQ(stretched, nullptr) << "NULL on failure";
         return status;
     },
     2, "数值计算失败：伸缩后段 0 的时长在时间轴的舍入中消失"},
    {"rounding period too small",
     [](const VeltraneTrajectory* t) { return feasible_with_period(t, 5e-324); }, 1,
     "输入非法：period 5e-324 相对于伸缩后的时长过小"},

    // Stretching.
    {"stretch into nothing",
     [](const VeltraneTrajectory* t) { return veltrane_trajectory_stretch(t, 2.0, nullptr); }, 1,
     "输入非法：stretched 输出指针不能为空"},
    {"stretch nothing", [](const VeltraneTrajectory*) { return stretch_with(nullptr, 2.0); }, 1,
     "输入非法：trajectory 输入指针不能为空"},
    {"zero factor", [](const VeltraneTrajectory* t) { return stretch_with(t, 0.0); }, 1,
     "输入非法：factor 必须为有限正数"},
    {"negative factor", [](const VeltraneTrajectory* t) { return stretch_with(t, -1.0); }, 1,
     "输入非法：factor 必须为有限正数"},
    {"NaN factor", [](const VeltraneTrajectory* t) { return stretch_with(t, NAN); }, 1,
     "输入非法：factor 必须为有限正数"},
    {"infinite factor", [](const VeltraneTrajectory* t) { return stretch_with(t, inf); }, 1,
     "输入非法：factor 必须为有限正数"},
    {"stretched time overflows", [](const VeltraneTrajectory* t) { return stretch_with(t, 1e308); },
     2, "数值计算失败：伸缩后的时间轴在段 1 发生溢出"},
    {"stretched too short", [](const VeltraneTrajectory* t) { return stretch_with(t, 1e-320); }, 2,
     "数值计算失败：三对角方程在节点 1 出现无效主元"},

    // The calls of whole paths: the same faults carry the same prefix as in every other call.
    {"lower bound of a NaN waypoint",
     [](const VeltraneTrajectory*) {
         // Works on a copy, since w is shared by the whole table. Index 3 is joint 1 of the middle
         // waypoint.
         std::vector<double> path = w;
         path[3] = NAN;
         double bound = -1.0;
         const int32_t status = veltrane_trajectory_lower_bound(
             path.data(), 3, 2, three_points.velocity.data(), three_points.acceleration.data(),
             three_points.jerk.data(), &bound);
         EXPECT_EQ(bound, -1.0) << "written on failure";
         return status;
     },
     1, "输入非法：路点位置必须全部为有限数"},
    {"lower bound into nothing",
     [](const VeltraneTrajectory*) {
         // Calls the function directly with a valid path, so that only the place for the result is
         // missing.
         return veltrane_trajectory_lower_bound(w.data(), 3, 2, three_points.velocity.data(),
                                                three_points.acceleration.data(),
                                                three_points.jerk.data(), nullptr);
     },
     1, "输入非法：bound 输出指针不能为空"},
    {"waypoints into nothing",
     [](const VeltraneTrajectory* t) { return veltrane_trajectory_waypoints(t, nullptr); }, 1,
     "输入非法：waypoints 输出指针不能为空"},
    {"retime at a period too small",
     [](const VeltraneTrajectory*) {
         // 5e-324 is the smallest positive double: it passes a test for finite and positive, and
         // can only be refused once it is set against the duration. The text must match that of
         // the rounding case above, although another function reports it.
         const VeltraneRetimeOptions options{0, 0, 5e-324, nullptr, 0, 0};
         VeltraneTrajectory* out = nullptr;
         const int32_t status = veltrane_trajectory_retime(
             w.data(), 3, 2, three_points.velocity.data(), three_points.acceleration.data(),
             three_points.jerk.data(), &options, &out);
         EXPECT_EQ(out, nullptr);
         return status;
     },
     1, "输入非法：period 5e-324 相对于伸缩后的时长过小"},
    {"retime with no waypoints",
     [](const VeltraneTrajectory*) {
         // The null options are acceptable, as the C host shows for the lower bound; the missing
         // waypoints are what is refused.
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_retime(nullptr, 3, 2, three_points.velocity.data(),
                                           three_points.acceleration.data(),
                                           three_points.jerk.data(), nullptr, &out);
     },
     1, "输入非法：waypoints 输入指针不能为空"},
    {"simplify with a negative tolerance",
     [](const VeltraneTrajectory*) {
         // A single tolerance passed by address with a count of 1, so the count is right and the
         // sign is the fault.
         const double tolerance = -1e-3;
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_simplify_retime(
             w.data(), 3, 2, three_points.velocity.data(), three_points.acceleration.data(),
             three_points.jerk.data(), &tolerance, 1, nullptr, &out, nullptr, nullptr, nullptr);
     },
     1, "输入非法：容差必须全部为有限正数"},
    {"simplify with a tolerance count of 3",
     [](const VeltraneTrajectory*) {
         // The array really has three entries, but the path has two joints, so only a count of 1
         // or 2 would do.
         const double tolerance[3] = {1e-3, 1e-3, 1e-3};
         VeltraneTrajectory* out = nullptr;
         return veltrane_trajectory_simplify_retime(
             w.data(), 3, 2, three_points.velocity.data(), three_points.acceleration.data(),
             three_points.jerk.data(), tolerance, 3, nullptr, &out, nullptr, nullptr, nullptr);
     },
     1, "输入非法：tolerance_count 必须为 1 或等于 dof"},
    {"read limits with no file name",
     [](const VeltraneTrajectory*) { return read_limits_with(true, false, 1, true, 1); }, 1,
     "输入非法：file_name、joint_names 及其每个名称与 limits 指针不能为空（text 在 text_length "
     "非零时亦然）"},
    {"read limits with no text but a length",
     [](const VeltraneTrajectory*) { return read_limits_with(false, true, 1, true, 1); }, 1,
     "输入非法：file_name、joint_names 及其每个名称与 limits 指针不能为空（text 在 text_length "
     "非零时亦然）"},
    {"read limits with no joint names",
     [](const VeltraneTrajectory*) { return read_limits_with(true, true, 0, true, 1); }, 1,
     "输入非法：file_name、joint_names 及其每个名称与 limits 指针不能为空（text 在 text_length "
     "非零时亦然）"},
    {"read limits with a null joint name",
     [](const VeltraneTrajectory*) { return read_limits_with(true, true, 2, true, 2); }, 1,
     "输入非法：file_name、joint_names 及其每个名称与 limits 指针不能为空（text 在 text_length "
     "非零时亦然）"},
    {"read limits with no room for them",
     [](const VeltraneTrajectory*) { return read_limits_with(true, true, 1, false, 1); }, 1,
     "输入非法：file_name、joint_names 及其每个名称与 limits 指针不能为空（text 在 text_length "
     "非零时亦然）"},
    {"read limits of no joints",
     [](const VeltraneTrajectory*) { return read_limits_with(true, true, 1, true, 0); }, 1,
     "输入非法：joint_count 必须大于零"},
};

// Makes one test of each table entry, named through NameField. GoogleTest wants these names to be
// unique, so a new entry needs a name of its own.
INSTANTIATE_TEST_SUITE_P(Arguments, Errors, ::testing::ValuesIn(error_cases), NameField());

// The size functions return no status, so a null trajectory shows only in the value: 0 for the
// counts and NaN for the duration. Freeing null must do nothing.
TEST(Sizes, OfNullAreZeroAndTheVersionIsTheHeaders) {
    EXPECT_EQ(veltrane_trajectory_dof(nullptr), 0);
    EXPECT_EQ(veltrane_trajectory_waypoint_count(nullptr), 0);
    // NaN compares unequal even to itself, so this needs isnan and not an equality check.
    EXPECT_TRUE(std::isnan(veltrane_trajectory_duration(nullptr)));
    veltrane_trajectory_free(nullptr);
    EXPECT_EQ(veltrane_trajectory_version(),
              (static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_MAJOR) << 16) |
                  (static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_MINOR) << 8) |
                  static_cast<uint32_t>(VELTRANE_TRAJECTORY_VERSION_PATCH));
}

// Follows one known failure message through a planning failure, a second thread and a size query,
// and expects it unchanged after each.
TEST(Messages, BelongToTheCallingThreadAndToThisLibraryAlone) {
    // A failure here leaves the planning library's message as it was, and the other way round.
    EXPECT_EQ(stretch_with(nullptr, 1.0), 1);
    // Expects no planning failure to be pending on this thread, so it has to come before the plan
    // call below, which fails on purpose.
    EXPECT_STREQ(veltrane_last_error_message(), "");
    const IcspOptions options{1e-3, 10, 0, 0.0};
    IcspResult* result = nullptr;
    // Null waypoints make the planning library refuse; its message is then set while the
    // trajectory library's must stay the one left by stretch_with.
    EXPECT_EQ(veltrane_icsp_plan(nullptr, 4, 1, nullptr, nullptr, nullptr, &options, &result), 1);
    EXPECT_STRNE(veltrane_last_error_message(), "");
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：trajectory 输入指针不能为空");

    // Another thread has its own message, empty before its first call.
    std::string other_before;
    // The other thread copies its messages into these strings, so they can be compared after that
    // thread and its own message are gone.
    std::string other_after;
    std::thread other([&] {
        other_before = veltrane_trajectory_last_error_message();
        (void)grid_with(nullptr, 0.0);
        // The null trajectory is reported although the period of 0.0 is invalid as well, so the
        // pointer is checked first.
        other_after = veltrane_trajectory_last_error_message();
    });
    // The strings are written by the other thread through references, so they may only be read
    // after the join.
    other.join();
    EXPECT_EQ(other_before, "");
    EXPECT_EQ(other_after, "输入非法：trajectory 输入指针不能为空");
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：trajectory 输入指针不能为空");

    // The sizes set no message.
    EXPECT_EQ(veltrane_trajectory_dof(nullptr), 0);
    // A size query on null is not treated as a failed call: it neither replaces the earlier
    // message nor clears it.
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：trajectory 输入指针不能为空");
}

// Computes a grid and a stretch factor once on this thread, then the same on four threads at once
// over one trajectory, and compares. A hidden cache or scratch buffer inside the trajectory could
// show up as a difference.
TEST(Threads, ReadOneTrajectoryAtOnceAndSeeTheSameBits) {
    const Planned planned_path = planned(61, 30, 6, 20);
    ASSERT_NE(planned_path.trajectory, nullptr);
    // These are references into planned_path, which has to outlive the threads that read through
    // them.
    const Path& path = planned_path.path;
    const Trajectory& trajectory = planned_path.trajectory;
    const double period = 0.002;
    int32_t count = 0;
    ASSERT_EQ(veltrane_trajectory_grid_size(trajectory.get(), period, &count), 0);
    // Converted before multiplying, so the product of grid times and six joints is not computed in
    // 32 bits.
    const auto size = static_cast<std::size_t>(count) * 6;
    // The work each thread does. It only reads the trajectory and the limits and writes to the two
    // outputs it is given, so threads with separate outputs share nothing they change.
    const auto run = [&](std::vector<double>& positions, double& factor) {
        // Makes room before the call below writes through data(), which does not grow the vector.
        positions.assign(size, 0.0);
        (void)veltrane_trajectory_sample_grid(trajectory.get(), period, count, nullptr,
                                              positions.data(), nullptr, nullptr, nullptr);
        (void)veltrane_trajectory_feasible_stretch(trajectory.get(), path.velocity.data(),
                                                   path.acceleration.data(), path.jerk.data(),
                                                   period, &factor);
    };
    std::vector<double> expected;
    double expected_factor = 0.0;
    // The reference run finishes before the first thread starts, so nothing else touches the
    // trajectory during it.
    run(expected, expected_factor);
    // Sized in full before the threads start: each one holds references to its own elements, and
    // growing the vectors later would move them.
    std::vector<std::vector<double>> seen(4);
    std::vector<double> factors(4, 0.0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // The index is captured by value because the loop changes it while threads are starting;
        // by reference, a thread could pick up another's slot.
        threads.emplace_back([&, t] { run(seen[t], factors[t]); });
    }
    for (std::thread& thread : threads) {
        // Results are read only after all threads have ended. Destroying a std::thread that was
        // not joined would end the program.
        thread.join();
    }
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // Compares the representation, which is stricter than ==: 0.0 and -0.0 would count as
        // different.
        EXPECT_EQ(bits(factors[t]), bits(expected_factor));
        EXPECT_EQ(seen[t], expected);
    }
}

}  // namespace
