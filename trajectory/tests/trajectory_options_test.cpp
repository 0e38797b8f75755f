// The long calls' options record (VeltraneTimingOptions): the same timings as the older calls, its
// size and reserved rules, the fields this version refuses, and the progress function that watches
// and stops a retime or a simplification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "recordings.hpp"
#include "trajectory_fixtures.hpp"
#include "veltrane_trajectory.h"

namespace {

using trajectory_fixtures::bits;
using trajectory_fixtures::knots_of;
using trajectory_fixtures::Path;
using trajectory_fixtures::smooth_random_path;
using trajectory_fixtures::Trajectory;
using trajectory_fixtures::waypoints_of;

// The text that both a stopped retime and a stopped simplification must leave as the last error
// message.
constexpr char kStopped[] = "已停止：进度回调要求停止";

// Value initialization zeroes the whole record, so each test sets just the fields it is about. The
// size has to be filled in, because a record whose size is 0 is refused, not taken as the
// defaults.
VeltraneTimingOptions timing_options() {
    VeltraneTimingOptions options{};
    options.size = sizeof(VeltraneTimingOptions);
    return options;
}

// What one retime gave. The message is copied into a string at once, so a test can make further
// calls and still compare the text that belonged to this one.
struct Retimed {
    int32_t status;
    Trajectory trajectory;
    std::string message;
};

// Calls the long retime and gathers its results, including those of a refused or stopped call.
Retimed retime_ex(const Path& path, const VeltraneTimingOptions* options) {
    // The pointer starts out as a non-null value that is no trajectory. A call that fails must
    // therefore write NULL itself: if it left the pointer alone, the tests' comparison with
    // nullptr would not hold.
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&out);
    const int32_t status = veltrane_trajectory_retime_ex(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), options, &out);
    // The members of a braced list are evaluated from left to right, so the message is read after
    // the call has returned and its pointer has been handed to Trajectory.
    return {status, Trajectory(out), veltrane_trajectory_last_error_message()};
}

// The same through the older call. The tests use it as the reference for timings that succeed, so
// its pointer can start at NULL.
Retimed retime_old(const Path& path, const VeltraneRetimeOptions* options) {
    VeltraneTrajectory* out = nullptr;
    const int32_t status = veltrane_trajectory_retime(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), options, &out);
    return {status, Trajectory(out), veltrane_trajectory_last_error_message()};
}

// The knots as integers, so that comparing two vectors compares bit patterns. As doubles, 0.0 and
// -0.0 would pass for equal and a NaN would differ from itself.
std::vector<std::uint64_t> knot_bits(const VeltraneTrajectory* trajectory) {
    std::vector<std::uint64_t> out;
    for (const double knot : knots_of(trajectory)) {
        out.push_back(bits(knot));
    }
    return out;
}

// What one simplification gave. The rows are the indices of the recorded rows that were kept, in
// the order of the timed waypoints, and are empty unless the status is 0.
struct Simplified {
    int32_t status;
    Trajectory trajectory;
    std::vector<int32_t> rows;
    double deviation;
    std::string message;
};

Simplified simplify_ex(const Path& path, const VeltraneTimingOptions* options) {
    // The library writes the kept rows into the caller's array, which is given room for the case
    // that no row is dropped. The deviation starts as NaN, a value that no ordinary result equals.
    Simplified s{0, nullptr, std::vector<int32_t>(static_cast<std::size_t>(path.waypoint_count)),
                 NAN, ""};
    // As in retime_ex, a non-null start shows whether a failed call sets the pointer to NULL.
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&s);
    int32_t kept = -1;
    s.status = veltrane_trajectory_simplify_retime_ex(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), options, &out, s.rows.data(), &kept,
        &s.deviation);
    s.trajectory.reset(out);
    // The count has a meaning only after success. A stopped call leaves it unwritten, and -1 cast
    // to an unsigned size would ask resize for an impossible length, so a failure empties the rows
    // instead.
    s.rows.resize(s.status == 0 ? static_cast<std::size_t>(kept) : 0);
    s.message = veltrane_trajectory_last_error_message();
    return s;
}

// Three joints recorded at 250 Hz for 3 s, rounded to 1e-4.
Path recording() {
    return trajectory_fixtures::record(11, {3, 250.0, 3.0, 0.0, 1e-4, false, false}).path;
}

// Every setting of the first 32 bytes gives the older call's timing, to the bit.
TEST(TimingOptions, TheFirstFieldsTimeAsTheRetimeOptionsDo) {
    const Path path = smooth_random_path(3, 40, 2);
    // One starting knot for each of the 40 waypoints, evenly spaced and not beginning at zero:
    // 0.5, 0.75 and so on up to 0.5 + 0.25 * 39 = 10.25.
    std::vector<double> initial(40);
    for (std::size_t i = 0; i < initial.size(); ++i) {
        initial[i] = 0.5 + (0.25 * static_cast<double>(i));
    }
    const struct {
        const char* name;
        VeltraneRetimeOptions old;
    } cases[] = {
        {"defaults", {0, 0, 0.0, nullptr, 0, 0}},
        {"rest to rest", {1, 0, 0.0, nullptr, 0, 0}},
        {"period and budget", {0, 40, 0.004, nullptr, 0, 0}},
        {"initial knots, rest to rest", {1, 0, 0.0, initial.data(), 40, 0}},
    };
    for (const auto& c : cases) {
        // A new record for each case, so that no setting of the case before carries over.
        VeltraneTimingOptions options = timing_options();
        options.rest_to_rest = c.old.rest_to_rest;
        options.evaluation_budget = c.old.evaluation_budget;
        options.period = c.old.period;
        options.initial_knots = c.old.initial_knots;
        options.initial_knot_count = c.old.initial_knot_count;
        // The older call has no such setting. A plain retime must accept 1 here and still give the
        // older timing; the comparison with NULL options after the loop covers the default.
        options.exact_rows = 1;
        const Retimed with_record = retime_ex(path, &options);
        const Retimed with_old = retime_old(path, &c.old);
        ASSERT_EQ(with_record.status, 0) << c.name << ": " << with_record.message;
        ASSERT_EQ(with_old.status, 0) << c.name;
        // Two vectors of different lengths also compare unequal, so this checks the number of
        // knots as well as their bits.
        EXPECT_EQ(knot_bits(with_record.trajectory.get()), knot_bits(with_old.trajectory.get()))
            << c.name;
        EXPECT_EQ(waypoints_of(with_record.trajectory.get()),
                  waypoints_of(with_old.trajectory.get()))
            << c.name;
    }
    // NULL must mean the defaults in both calls, with no record from which a size could be read.
    const Retimed null_record = retime_ex(path, nullptr);
    const Retimed null_old = retime_old(path, nullptr);
    ASSERT_EQ(null_record.status, 0);
    EXPECT_EQ(knot_bits(null_record.trajectory.get()), knot_bits(null_old.trajectory.get()));

    // The two bounds start at different values, so two calls that both succeeded without writing
    // their result could not pass as equal.
    double bound_ex = -1.0;
    double bound = -2.0;
    const VeltraneTimingOptions defaults = timing_options();
    ASSERT_EQ(veltrane_trajectory_lower_bound_ex(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), &defaults, &bound_ex),
              0);
    ASSERT_EQ(veltrane_trajectory_lower_bound(path.waypoints.data(), path.waypoint_count, path.dof,
                                              path.velocity.data(), path.acceleration.data(),
                                              path.jerk.data(), &bound),
              0);
    EXPECT_EQ(bits(bound_ex), bits(bound));
}

// Runs the same simplification through both calls, first with the band and then, through the
// record alone, with exact rows. The band's result is compared with the older call to the bit,
// then both results are checked against the recorded rows.
TEST(TimingOptions, SimplifyTakesItsToleranceFromTheRecord) {
    const Path path = recording();
    // One tolerance for each of the three joints. The middle one differs, so a tolerance applied
    // to the wrong joint can show in the check of the moved positions.
    const std::vector<double> tolerance = {1e-3, 2e-3, 1e-3};
    VeltraneTimingOptions options = timing_options();
    options.tolerance = tolerance.data();
    options.tolerance_count = 3;
    // Rest to rest adds two waypoints to the timed path, which the index arithmetic further down
    // has to step over.
    options.rest_to_rest = 1;
    const Simplified with_record = simplify_ex(path, &options);
    ASSERT_EQ(with_record.status, 0) << with_record.message;

    std::vector<int32_t> rows(static_cast<std::size_t>(path.waypoint_count));
    int32_t kept = 0;
    double deviation = NAN;
    VeltraneTrajectory* out = nullptr;
    const VeltraneRetimeOptions old{1, 0, 0.0, nullptr, 0, 0};
    ASSERT_EQ(veltrane_trajectory_simplify_retime(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), tolerance.data(), 3, &old, &out,
                  rows.data(), &kept, &deviation),
              0);
    const Trajectory with_old(out);
    rows.resize(static_cast<std::size_t>(kept));
    // Makes sure that the comparison is about a real simplification. Three seconds at 250 Hz are
    // about 750 rows, so fewer than about 187 may be kept.
    EXPECT_LT(rows.size(), static_cast<std::size_t>(path.waypoint_count) / 4);
    EXPECT_EQ(with_record.rows, rows);
    EXPECT_EQ(bits(with_record.deviation), bits(deviation));
    EXPECT_EQ(knot_bits(with_record.trajectory.get()), knot_bits(with_old.get()));
    EXPECT_EQ(waypoints_of(with_record.trajectory.get()), waypoints_of(with_old.get()));

    // Exact rows: every kept waypoint is its row, bit for bit (the two extra waypoints of rest to
    // rest aside). The band, the default, moves interior ones within the tolerance of their rows
    // and keeps the first and the last exact.
    options.exact_rows = 1;
    const Simplified exact = simplify_ex(path, &options);
    ASSERT_EQ(exact.status, 0);
    const auto dof = static_cast<std::size_t>(path.dof);
    // Both results go through the same checks, and comparing the pointer with the address of each
    // tells which rule applies.
    for (const auto* timed : {&exact, &with_record}) {
        const std::vector<double> passed = waypoints_of(timed->trajectory.get());
        const std::size_t kept = timed->rows.size();
        // The waypoints lie in one flat array, joint after joint. With 5 kept rows and 3 joints it
        // must hold (5 + 2) * 3 = 21 values.
        ASSERT_EQ(passed.size(), (kept + 2) * dof);
        bool moved = false;
        for (std::size_t k = 0; k < kept; ++k) {
            // The waypoint that belongs to kept row k. The extra ones stand second and second to
            // last, so interior rows shift by one and the last by two. With 5 kept rows there are
            // 7 waypoints: rows 0 to 4 lie at 0, 2, 3, 4 and 6, and the extra ones at 1 and 5.
            const std::size_t at = k == 0 ? 0 : (k + 1 == kept ? k + 2 : k + 1);
            for (std::size_t j = 0; j < dof; ++j) {
                const double row = path.at(timed->rows[k], static_cast<int32_t>(j));
                const double position = passed[(at * dof) + j];
                // The first and last rows are held to exact bits under both rules; just the
                // interior rows of the band go to the tolerance check.
                if (timed == &exact || k == 0 || k + 1 == kept) {
                    EXPECT_EQ(bits(position), bits(row)) << "kept row " << timed->rows[k];
                } else {
                    EXPECT_LE(std::fabs(position - row), tolerance[j]);
                    moved = moved || position != row;
                }
            }
        }
        // Staying within the tolerance is not enough for the band, as rows that never moved would
        // pass that too. At least one interior position must differ from its row, or the two
        // settings could not be told apart.
        EXPECT_EQ(moved, timed == &with_record);
    }
}

// A caller compiled against an earlier, smaller record is read only as far as its size: what
// lies beyond (here garbage) is not looked at. Sizes the library does not know are refused.
TEST(TimingOptions, SizeSaysHowMuchOfTheRecordIsRead) {
    const Path path = smooth_random_path(5, 20, 2);
    const Retimed defaults = retime_ex(path, nullptr);
    ASSERT_EQ(defaults.status, 0);
    // Multiples of 8 from the smallest size accepted up to 104, one step below the largest. With
    // defaults in the part that is read, each must time exactly as NULL options do.
    for (const std::uint32_t size : {32U, 40U, 48U, 80U, 96U, 104U}) {
        VeltraneTimingOptions options;
        // The order matters: the whole record is filled with garbage, then its first size bytes
        // are zeroed, and the size is stored last because the zeroing would wipe it. A library
        // that read past the size would find non-null pointers and non-zero counts there.
        std::memset(&options, 0xA5, sizeof(options));
        std::memset(&options, 0, size);
        options.size = size;
        const Retimed read = retime_ex(path, &options);
        ASSERT_EQ(read.status, 0) << size << ": " << read.message;
        EXPECT_EQ(knot_bits(read.trajectory.get()), knot_bits(defaults.trajectory.get())) << size;
    }
    // Three kinds of refusal: 0, 8 and 24 are below 32; 36 and 111 are not multiples of 8; 120 and
    // 4096 are above 112. The rest of the record is valid, so the size alone can be the reason.
    for (const std::uint32_t size : {0U, 8U, 24U, 36U, 111U, 120U, 4096U}) {
        VeltraneTimingOptions options = timing_options();
        options.size = size;
        const Retimed refused = retime_ex(path, &options);
        EXPECT_EQ(refused.status, 1) << size;
        EXPECT_EQ(refused.trajectory, nullptr) << size;
        EXPECT_EQ(refused.message, "输入非法：options 的 size 必须为 32 到 112 之间 8 的倍数")
            << size;
    }
}

TEST(TimingOptions, FieldsOfLaterWorkAndReservedAreRefusedUnlessDefault) {
    const Path path = smooth_random_path(7, 12, 2);
    const std::vector<double> state = {0.0, 0.0};
    const std::vector<double> tolerance = {1e-3};
    // Each case spoils one setting of a default record and names the message expected from each
    // call. An empty text stands for a call that must succeed.
    const struct {
        const char* name;
        void (*set)(VeltraneTimingOptions&, const double*, const double*);
        const char* retime_message;  // also the lower bound's, but for the tolerance
        const char* simplify_message;
    } cases[] = {
        {"reserved 0",
         [](VeltraneTimingOptions& o, const double*, const double*) { o.reserved[0] = 1; },
         "输入非法：reserved 必须为 0", "输入非法：reserved 必须为 0"},
        {"reserved 1",
         [](VeltraneTimingOptions& o, const double*, const double*) { o.reserved[1] = -1; },
         "输入非法：reserved 必须为 0", "输入非法：reserved 必须为 0"},
        {"exact rows 2",
         [](VeltraneTimingOptions& o, const double*, const double*) { o.exact_rows = 2; },
         "输入非法：exact_rows 必须为 0 或 1", "输入非法：exact_rows 必须为 0 或 1"},
        {"tolerance count alone",
         [](VeltraneTimingOptions& o, const double*, const double*) { o.tolerance_count = 1; },
         "输入非法：此调用不接受 tolerance（须为 NULL，tolerance_count 为 0）",
         "输入非法：tolerance 输入指针不能为空"},
        {"tolerance",
         [](VeltraneTimingOptions& o, const double*, const double* t) {
             // The one case that separates the calls: a complete tolerance is refused by the plain
             // retime but accepted by the lower bound and by simplify.
             o.tolerance = t;
             o.tolerance_count = 1;
         },
         "输入非法：此调用不接受 tolerance（须为 NULL，tolerance_count 为 0）", ""},
        {"rest to rest 2",
         [](VeltraneTimingOptions& o, const double*, const double*) { o.rest_to_rest = 2; },
         "输入非法：rest_to_rest 必须为 0 或 1", "输入非法：rest_to_rest 必须为 0 或 1"},
    };
    const std::string states =
        "输入非法：此版本不支持起止状态（start_velocity、start_acceleration、end_velocity 与 "
        "end_acceleration 须为 NULL）";
    for (const auto& c : cases) {
        VeltraneTimingOptions options = timing_options();
        c.set(options, state.data(), tolerance.data());
        const std::string retime_message = c.retime_message ? c.retime_message : states;
        const Retimed retimed = retime_ex(path, &options);
        EXPECT_EQ(retimed.status, 1) << c.name;
        EXPECT_EQ(retimed.trajectory, nullptr) << c.name;
        EXPECT_EQ(retimed.message, retime_message) << c.name;

        // The lower bound takes a tolerance (a bound for motions within it of the rows) and
        // checks it as simplify does.
        const bool tolerance_set = options.tolerance != nullptr || options.tolerance_count != 0;
        const std::string bound_message = tolerance_set ? c.simplify_message : retime_message;
        // Starts negative, so the test for a positive bound below can hold only if the call wrote
        // one.
        double bound = -1.0;
        EXPECT_EQ(veltrane_trajectory_lower_bound_ex(
                      path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                      path.acceleration.data(), path.jerk.data(), &options, &bound),
                  bound_message.empty() ? 0 : 1)
            << c.name;
        EXPECT_EQ(bound > 0.0, bound_message.empty()) << c.name;
        // A successful call must also clear the message. In the tolerance case the retime just
        // before was refused and left its own text, which may not remain after the lower bound
        // succeeds.
        EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), bound_message) << c.name;

        // Simplify refuses a record without a tolerance, which would hide the fault under test, so
        // one is supplied where the case set neither field. The case with a count alone keeps its
        // null pointer and its count of 1, since that is its fault. The pointer is chosen first
        // because the next line changes the count that the choice depends on.
        if (options.tolerance == nullptr) {
            options.tolerance = options.tolerance_count == 0 ? tolerance.data() : nullptr;
            options.tolerance_count = options.tolerance_count == 0 ? 1 : options.tolerance_count;
        }
        const Simplified simplified = simplify_ex(path, &options);
        const std::string simplify_message = c.simplify_message ? c.simplify_message : states;
        EXPECT_EQ(simplified.status, simplify_message.empty() ? 0 : 1) << c.name;
        EXPECT_EQ(simplified.message, simplify_message) << c.name;
    }
    // Simplify needs its tolerance; NULL options are the defaults, which have none.
    const Simplified without = simplify_ex(path, nullptr);
    EXPECT_EQ(without.status, 1);
    EXPECT_EQ(without.trajectory, nullptr);
    EXPECT_EQ(without.message, "输入非法：tolerance 输入指针不能为空");
}

// What a progress function saw, and after how many reports it asks to stop (-1: never).
struct Watcher {
    int64_t stop_after = -1;
    // The address that each report must hand back. The tests set it to the watcher itself, which
    // is also what they pass as the user data.
    void* expected_user = nullptr;
    // Copies of the reports in order of arrival, so they can be examined after the call has
    // returned.
    std::vector<VeltraneProgress> seen;
    // Stays true once a single report has come with another pointer.
    bool wrong_user = false;
};

// Stores the report before deciding, so the report that stops the run is counted too. With
// stop_after 0 the first report returns 1; with 17 the first seventeen return 0 and the eighteenth
// returns 1.
int32_t watch(const VeltraneProgress* progress, void* user_data) {
    auto* watcher = static_cast<Watcher*>(user_data);
    watcher->wrong_user = watcher->wrong_user || user_data != watcher->expected_user;
    watcher->seen.push_back(*progress);
    // The test for a negative value comes first, because any count is greater than -1 and a
    // watcher that should never stop would stop at once.
    return watcher->stop_after >= 0 &&
                   static_cast<int64_t>(watcher->seen.size()) > watcher->stop_after
               ? 1
               : 0;
}

TEST(TimingOptions, ProgressCountsTheRetimesEvaluationsAndChangesNothing) {
    const Path path = smooth_random_path(9, 60, 3);
    Watcher watcher;
    watcher.expected_user = &watcher;
    VeltraneTimingOptions options = timing_options();
    options.evaluation_budget = 50;
    options.progress = watch;
    options.progress_user_data = &watcher;
    const Retimed watched = retime_ex(path, &options);
    ASSERT_EQ(watched.status, 0) << watched.message;
    // Only the watching is removed. The budget stays at 50, so a difference in the knots could
    // come only from the progress function being there.
    options.progress = nullptr;
    options.progress_user_data = nullptr;
    const Retimed plain = retime_ex(path, &options);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(knot_bits(watched.trajectory.get()), knot_bits(plain.trajectory.get()));

    EXPECT_FALSE(watcher.wrong_user);
    ASSERT_EQ(watcher.seen.size(), 50U);  // one report per evaluation of the budget
    for (std::size_t k = 0; k < watcher.seen.size(); ++k) {
        const VeltraneProgress& p = watcher.seen[k];
        EXPECT_EQ(p.stage, VELTRANE_PROGRESS_RETIME);
        EXPECT_EQ(p.round, 0);
        // Each report gives the evaluations finished before it: 0 at the first and 49 at the
        // fiftieth, so a retime's own reports do not reach the total.
        EXPECT_EQ(p.done, static_cast<int64_t>(k));
        EXPECT_EQ(p.total, 50);
    }
}

TEST(TimingOptions, AProgressFunctionStopsARetimeAtAnyReport) {
    const Path path = smooth_random_path(13, 30, 2);
    // With a budget of 40 these are the first, second, eighteenth and fortieth reports, so the
    // last value stops at the final report, when nearly all the work is done.
    for (const int64_t stop_after : {0, 1, 17, 39}) {
        Watcher watcher;
        watcher.stop_after = stop_after;
        watcher.expected_user = &watcher;
        VeltraneTimingOptions options = timing_options();
        options.evaluation_budget = 40;
        options.rest_to_rest = 1;
        options.progress = watch;
        options.progress_user_data = &watcher;
        const Retimed stopped = retime_ex(path, &options);
        EXPECT_EQ(stopped.status, VELTRANE_TRAJECTORY_STATUS_STOPPED) << stop_after;
        EXPECT_EQ(stopped.trajectory, nullptr) << stop_after;
        EXPECT_EQ(stopped.message, kStopped) << stop_after;
        // The stopping report must be the last: a call that went on reporting after being told to
        // stop would leave more than stop_after + 1.
        EXPECT_EQ(watcher.seen.size(), static_cast<std::size_t>(stop_after + 1));
    }
}

TEST(TimingOptions, SimplifyReportsItsRoundsAndStopsWithoutWritingBack) {
    const Path path = recording();
    const std::vector<double> tolerance = {5e-4};
    Watcher watcher;
    watcher.expected_user = &watcher;
    VeltraneTimingOptions options = timing_options();
    options.tolerance = tolerance.data();
    options.tolerance_count = 1;
    // A small budget keeps the rounds short and their reports countable: 20 from the retime and
    // one from the round itself, 21 in all.
    options.evaluation_budget = 20;
    options.progress = watch;
    options.progress_user_data = &watcher;
    const Simplified done = simplify_ex(path, &options);
    ASSERT_EQ(done.status, 0) << done.message;

    std::vector<VeltraneProgress> rounds;
    for (const VeltraneProgress& p : watcher.seen) {
        EXPECT_TRUE(p.stage == VELTRANE_PROGRESS_RETIME || p.stage == VELTRANE_PROGRESS_SIMPLIFY);
        EXPECT_GE(p.done, 0);
        // Equality has to be allowed, since the last round reports all its stops as done.
        EXPECT_LE(p.done, p.total);
        if (p.stage == VELTRANE_PROGRESS_SIMPLIFY) {
            rounds.push_back(p);
        }
    }
    ASSERT_GE(rounds.size(), 2U) << "a rounded recording at 0.5e-3 takes rounds of putting back";
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        EXPECT_EQ(rounds[r].round, static_cast<int32_t>(r));
        EXPECT_EQ(rounds[r].total, rounds.front().total);  // the stops: runs of equal rows as one
        EXPECT_LE(rounds[r].total, path.waypoint_count);
    }
    // The first round must fall short and the last must not, which shows that the run ended
    // because the work was complete.
    EXPECT_LT(rounds.front().done, rounds.front().total);
    EXPECT_EQ(rounds.back().done, rounds.back().total);
    // Each round retimes the kept rows from the start of its budget.
    EXPECT_EQ(watcher.seen.size(), rounds.size() * 21);

    // Stopped at the first round's report: nothing is written back.
    const int64_t first_round = 20;
    Watcher stopper;
    // The first round's twenty retime reports, numbered 0 to 19, pass, and the twenty-first, which
    // is the round's own, is stopped.
    stopper.stop_after = first_round;
    stopper.expected_user = &stopper;
    options.progress_user_data = &stopper;
    // The value -7 is neither a row index nor a possible count or deviation, so a result written
    // in spite of the stop would show.
    std::vector<int32_t> rows(static_cast<std::size_t>(path.waypoint_count), -7);
    int32_t kept = -7;
    double deviation = -7.0;
    // The trajectory pointer follows another rule than the other results: it starts non-null and
    // must be NULL after the stop, while the rows, the count and the deviation must be left as
    // they were.
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&stopper);
    EXPECT_EQ(veltrane_trajectory_simplify_retime_ex(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), &options, &out, rows.data(), &kept,
                  &deviation),
              VELTRANE_TRAJECTORY_STATUS_STOPPED);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), kStopped);
    EXPECT_EQ(stopper.seen.back().stage, VELTRANE_PROGRESS_SIMPLIFY);
    EXPECT_EQ(kept, -7);
    EXPECT_EQ(deviation, -7.0);
    EXPECT_EQ(rows.front(), -7);
}

}  // namespace
