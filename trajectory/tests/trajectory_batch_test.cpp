// Many paths in one call: every row must be what one planning call per path gives, bit for bit,
// failing paths included, and slices of a batch on several threads must fill the same rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "trajectory_fixtures.hpp"

namespace {

using trajectory_fixtures::bits;
using trajectory_fixtures::Path;
using trajectory_fixtures::smooth_random_path;

// The planner goes to the batch call as three function pointers: plan one path, free its result,
// read the last message. Here they are the same library functions that expect_rows_of_single_calls
// uses directly, so both sides of a comparison run the same code. Other tests swap in tables of
// their own.
const VeltranePlanner planner{veltrane_icsp_plan, veltrane_icsp_result_free,
                              veltrane_last_error_message};

// Bytes per message slot. message() finds a slot by this constant and not by the stride given to
// run(), so it reads correctly only after a run with the default stride.
constexpr int32_t message_stride = 256;

// A batch of paths of one dof, their limits one row per path, and room for every output.
struct Batch {
    // mixed_batch() and the last test initialise this struct by position, so adding or moving a
    // member means changing both lists.
    int32_t dof;
    // Rows of dof values, the paths one after another without gaps.
    std::vector<double> waypoints;
    // Counted in waypoints, not in doubles, with one entry more than there are paths: path p has
    // the rows offsets[p] up to but excluding offsets[p + 1]. The leading 0 must be there before
    // the first add().
    std::vector<int64_t> offsets{0};
    std::vector<double> velocity, acceleration, jerk;

    // One entry per path, while knots, durations and scales below have one per waypoint and share
    // the rows of `offsets`.
    std::vector<int32_t> statuses, iterations, lengths;
    std::vector<double> metrics, totals, knots, durations, scales;
    std::vector<VeltraneLimitCheck> checks;
    std::vector<char> messages;

    // Copies the path, so changing `path` afterwards leaves the batch as it was; a test that edits
    // a path later has to edit the end of these arrays too.
    void add(const Path& path) {
        waypoints.insert(waypoints.end(), path.waypoints.begin(), path.waypoints.end());
        offsets.push_back(offsets.back() + path.waypoint_count);
        velocity.insert(velocity.end(), path.velocity.begin(), path.velocity.end());
        acceleration.insert(acceleration.end(), path.acceleration.begin(), path.acceleration.end());
        jerk.insert(jerk.end(), path.jerk.begin(), path.jerk.end());
    }

    int32_t count() const { return static_cast<int32_t>(offsets.size()) - 1; }

    // Call it after the last add(), since the sizes come from the offsets. It fills every output
    // with marks that a result would not show: -1 for numbers, 'x' for text and -2 in the checks,
    // because -1 is what a failed path's check reports. Calling it again wipes the results of an
    // earlier run.
    void make_room() {
        const auto paths = static_cast<std::size_t>(count());
        const auto rows = static_cast<std::size_t>(offsets.back());
        statuses.assign(paths, -1);
        iterations.assign(paths, -1);
        lengths.assign(paths, -1);
        metrics.assign(paths, -1.0);
        totals.assign(paths, -1.0);
        knots.assign(rows, -1.0);
        durations.assign(rows, -1.0);
        scales.assign(rows, -1.0);
        checks.assign(paths, VeltraneLimitCheck{-1.0, -2, -2, -2, -2});
        messages.assign(paths * message_stride, 'x');
    }

    // Plans the paths first to first + count as one call, into this batch's own rows.
    int32_t run(int32_t first, int32_t paths, const IcspOptions& options,
                int32_t flags = VELTRANE_BATCH_CHECK_LIMITS, int32_t stride = message_stride,
                const VeltraneTimingOptions* timing = nullptr) {
        // Arrays with one entry per path start at `first`, but waypoints and the outputs per
        // waypoint go in whole: the offsets are not rebased, so offsets[first] still counts from
        // the start of the batch. In mixed_batch() a slice from path 2 to path 6 reads and writes
        // rows 17 to 133.
        const auto f = static_cast<std::size_t>(first);
        const auto d = static_cast<std::size_t>(dof);
        // The 1 before the flags says that the limits have one row per path, which is why they are
        // shifted by first times dof; the test of shared limits passes 0 there.
        const VeltraneBatchPaths input{waypoints.data(),
                                       offsets.data() + f,
                                       paths,
                                       dof,
                                       velocity.data() + (f * d),
                                       acceleration.data() + (f * d),
                                       jerk.data() + (f * d),
                                       1,
                                       flags};
        // The first slot is placed by message_stride and the following ones by `stride`. The two
        // agree for a slice only when the strides are equal; a run with another stride has to
        // start at path 0.
        const VeltraneBatchResults output{statuses.data() + f,
                                          iterations.data() + f,
                                          metrics.data() + f,
                                          totals.data() + f,
                                          knots.data(),
                                          durations.data(),
                                          scales.data(),
                                          checks.data() + f,
                                          messages.data() + (f * message_stride),
                                          lengths.data() + f,
                                          stride,
                                          0};
        // Without a timing record the plain entry point is called, with one the extended one, so
        // the tests reach both through the same arrays.
        return timing == nullptr
                   ? veltrane_trajectory_plan_batch(&planner, &input, &options, &output)
                   : veltrane_trajectory_plan_batch_ex(&planner, &input, &options, timing, &output);
    }

    // Reads up to the terminating zero, so the slot must have been written: after make_room()
    // alone it holds nothing but 'x'.
    std::string message(int32_t path) const {
        return messages.data() + (static_cast<std::size_t>(path) * message_stride);
    }
};

// Smooth paths of different lengths and limits, with a path of three waypoints (rejected) and
// one with a repeated waypoint (rejected by the planner) among them.
Batch mixed_batch() {
    // Nine paths with 6, 11, 3, 21, 26, 31, 36, 41 and 46 waypoints, hence the offsets 0, 6, 17,
    // 20, 41, 67, 98, 134, 175 and 221. The tests rely on this order: paths 2 and 5 are the
    // failing ones.
    Batch batch{3, {}, {0}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (int32_t k = 0; k < 9; ++k) {
        Path path = smooth_random_path(100 + static_cast<std::uint64_t>(k), 6 + (k * 5), 3);
        // Velocity limits grow from path to path, from 1 to 3 times the fixture's own, so a row
        // planned with a neighbour's limits would not go unnoticed.
        for (double& limit : path.velocity) {
            limit *= 1.0 + (0.25 * k);
        }
        // Replaces the whole path, its scaled limits included, so path 2 has the fixture's own
        // limits.
        if (k == 2) {
            path = smooth_random_path(7, 3, 3);
        }
        // The second waypoint becomes a copy of the first in all three joints, which leaves the
        // first segment without length.
        if (k == 5) {
            std::copy(path.waypoints.begin(), path.waypoints.begin() + 3,
                      path.waypoints.begin() + 3);
        }
        batch.add(path);
    }
    batch.make_room();
    return batch;
}

// The reverse of add(): cuts path p out of the joined arrays, so a single call gets exactly the
// doubles the batch call got. Path 1 of mixed_batch() has rows 6 to 16, which are the doubles 18
// to 50 at three joints.
Path path_of(const Batch& batch, int32_t p) {
    const auto d = static_cast<std::size_t>(batch.dof);
    const auto first = static_cast<std::size_t>(batch.offsets[p]);
    const auto rows = static_cast<std::size_t>(batch.offsets[p + 1]) - first;
    // Limits are stored one row per path, so they are found by p itself and not by the offsets.
    const auto limits = [&](const std::vector<double>& all) {
        return std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(p * d),
                                   all.begin() + static_cast<std::ptrdiff_t>((p + 1) * d));
    };
    return Path{{batch.waypoints.begin() + static_cast<std::ptrdiff_t>(first * d),
                 batch.waypoints.begin() + static_cast<std::ptrdiff_t>((first + rows) * d)},
                static_cast<int32_t>(rows),
                batch.dof,
                limits(batch.velocity),
                limits(batch.acceleration),
                limits(batch.jerk)};
}

// Plans each path again on its own with the same options and compares every output of its row. The
// batch must have been run over all its paths, with the limit check and the default stride. A
// failed ASSERT leaves only this helper; the test that called it goes on.
void expect_rows_of_single_calls(const Batch& batch, const IcspOptions& options) {
    for (int32_t p = 0; p < batch.count(); ++p) {
        SCOPED_TRACE("path " + std::to_string(p));
        const Path path = path_of(batch, p);
        IcspResult* record = nullptr;
        const int32_t status = veltrane_icsp_plan(
            path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
            path.acceleration.data(), path.jerk.data(), &options, &record);
        const trajectory_fixtures::Result owned(record);
        // Copied at once, before the calls further down can put another message in its place.
        const std::string message = veltrane_last_error_message();
        ASSERT_EQ(batch.statuses[p], status);
        EXPECT_EQ(batch.message(p), message);
        // The length counts bytes without the terminating zero, so it is 0 for a path that
        // succeeded with an empty message.
        EXPECT_EQ(batch.lengths[p], static_cast<int32_t>(message.size()));
        const auto first = static_cast<std::size_t>(batch.offsets[p]);
        const auto rows = static_cast<std::size_t>(path.waypoint_count);
        // A failed path has its row written too: 0 iterations, NaN for the numbers and -1 for the
        // worst joint, none of which is a mark left by make_room(). NaN equals nothing, itself
        // included, hence isnan. The `continue` keeps the code below from reading a record that a
        // failed call need not have made.
        if (status != VELTRANE_STATUS_OK) {
            EXPECT_EQ(batch.iterations[p], 0);
            EXPECT_TRUE(std::isnan(batch.totals[p]) && std::isnan(batch.metrics[p]));
            EXPECT_TRUE(std::isnan(batch.knots[first]));
            EXPECT_EQ(batch.checks[p].within_limits, 0);
            EXPECT_EQ(batch.checks[p].worst_joint, -1);
            continue;
        }
        EXPECT_EQ(batch.iterations[p], record->iterations);
        EXPECT_EQ(bits(batch.metrics[p]), bits(record->convergence_metric));
        // The total is the last knot minus the first, not the sum of the durations, whose rounding
        // could differ in the last bits.
        EXPECT_EQ(bits(batch.totals[p]),
                  bits(record->time_knots[rows - 1] - record->time_knots[0]));
        for (std::size_t i = 0; i < rows; ++i) {
            EXPECT_EQ(bits(batch.knots[first + i]), bits(record->time_knots[i])) << i;
        }
        // One value per segment, so one fewer than the knots: a path of 6 waypoints fills rows
        // first to first + 4 and leaves first + 5 alone.
        for (std::size_t i = 0; i + 1 < rows; ++i) {
            EXPECT_EQ(bits(batch.durations[first + i]), bits(record->segment_durations[i])) << i;
            EXPECT_EQ(bits(batch.scales[first + i]), bits(record->segment_scales[i])) << i;
        }
        // The last row of a path has no segment and stays as it was.
        EXPECT_EQ(batch.durations[first + rows - 1], -1.0);

        // The batch's limit check is compared with the check of a trajectory built separately from
        // the single call's knots, so the two share the planner's result but not the trajectory.
        const auto trajectory =
            trajectory_fixtures::create(path, trajectory_fixtures::knots_of(*record));
        ASSERT_TRUE(trajectory);
        const auto check = trajectory_fixtures::check_limits(trajectory.get(), path);
        ASSERT_EQ(check.status, 0);
        EXPECT_EQ(bits(batch.checks[p].worst_ratio), bits(check.summary.worst_ratio));
        EXPECT_EQ(batch.checks[p].worst_joint, check.summary.worst_joint);
        EXPECT_EQ(batch.checks[p].worst_segment, check.summary.worst_segment);
        EXPECT_EQ(batch.checks[p].worst_quantity, check.summary.worst_quantity);
        EXPECT_EQ(batch.checks[p].within_limits, check.summary.within_limits);
    }
}

TEST(PlanBatch, EveryRowIsOnePlanningCallBitForBit) {
    Batch batch = mixed_batch();
    const IcspOptions options{1e-3, 200, 0, 0.0};
    ASSERT_EQ(batch.run(0, batch.count(), options), 0) << veltrane_trajectory_last_error_message();
    // Two paths fail, yet the call returns 0 and leaves the thread's message empty: a path's
    // failure is told in its row and does not fail the call.
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "");
    // Named outright, so that the comparison below is known to go through its branch for failures
    // as well.
    EXPECT_EQ(batch.statuses[2], VELTRANE_STATUS_INVALID_INPUT);
    EXPECT_EQ(batch.statuses[5], VELTRANE_STATUS_INVALID_INPUT);
    expect_rows_of_single_calls(batch, options);
}

TEST(PlanBatch, TheFinalScaleTestFailsPathsInTheirRows) {
    Batch batch = mixed_batch();
    // Differs from the other tests' options in the second and third values, which is enough to
    // leave some paths unconverged here.
    const IcspOptions options{1e-3, 3, 1, 0.0};
    ASSERT_EQ(batch.run(0, batch.count(), options), 0);
    int failed = 0;
    for (const int32_t status : batch.statuses) {
        failed += status == VELTRANE_STATUS_NOT_CONVERGED ? 1 : 0;
    }
    // Without at least one such path the comparison below would say nothing about NOT_CONVERGED
    // rows.
    EXPECT_GT(failed, 0);
    expect_rows_of_single_calls(batch, options);
}

TEST(PlanBatch, SlicesOnThreadsFillTheSameRowsAsOneCall) {
    const IcspOptions options{1e-3, 200, 0, 0.0};
    Batch whole = mixed_batch();
    ASSERT_EQ(whole.run(0, whole.count(), options), 0);
    Batch sliced = mixed_batch();
    // Sized before the threads start, as each of them writes its own element and nothing may
    // reallocate meanwhile.
    std::vector<int32_t> returned(3, -1);
    std::vector<std::thread> threads;
    // Three slices of 2, 5 and 2 paths: 0 to 1, 2 to 6, 7 to 8. The last entry must equal the
    // number of paths in mixed_batch(). Both failing paths fall into the middle slice, one of them
    // at its start.
    const int32_t starts[] = {0, 2, 7, 9};
    for (std::size_t t = 0; t < 3; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the join. All threads use the same vectors, but their
        // slices cover separate elements and rows.
        threads.emplace_back(
            [&, t] { returned[t] = sliced.run(starts[t], starts[t + 1] - starts[t], options); });
    }
    // Joined before anything is compared, and with no ASSERT in between: leaving the test with a
    // thread still joinable would end the whole program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(returned, std::vector<int32_t>(3, 0));
    EXPECT_EQ(sliced.statuses, whole.statuses);
    EXPECT_EQ(sliced.iterations, whole.iterations);
    // Compared as bytes, since the failed paths have NaN knots and == on the vectors would be
    // false even for identical results.
    EXPECT_EQ(
        std::memcmp(sliced.knots.data(), whole.knots.data(), whole.knots.size() * sizeof(double)),
        0);
    EXPECT_EQ(std::memcmp(sliced.scales.data(), whole.scales.data(),
                          whole.scales.size() * sizeof(double)),
              0);
    // Compares the slots in full, so the bytes behind each terminating zero have to agree as well.
    EXPECT_EQ(sliced.messages, whole.messages);
}

// A progress function that records every report and asks to stop at report number `stop_at`
// (from 1; 0: never).
struct BatchWatch {
    // In the order of the calls; the size doubles as the number of the current report.
    std::vector<VeltraneProgress> reports;
    std::size_t stop_at = 0;

    // Static, so that it fits a plain function pointer; the object comes back through user_data.
    // The report is stored before the comparison, so the first one is number 1 and a stop_at of 0
    // never matches. Returning 1 asks for the stop.
    static int32_t report(const VeltraneProgress* progress, void* user_data) {
        auto& watch = *static_cast<BatchWatch*>(user_data);
        watch.reports.push_back(*progress);
        return watch.reports.size() == watch.stop_at ? 1 : 0;
    }

    // The record holds a pointer to this object, which therefore has to stay where it is until the
    // batch call returns. `size` must be set, as a wrong one is refused.
    VeltraneTimingOptions options() {
        VeltraneTimingOptions record{};
        record.size = sizeof(record);
        record.progress = &BatchWatch::report;
        record.progress_user_data = this;
        return record;
    }
};

// With nine paths the stops are at reports 0, 1, 4, 8 and 9. A stop at 4 means four reports, paths
// 0 to 3 planned and paths 4 to 8 marked as stopped.
TEST(PlanBatch, ProgressAfterEveryPathAndAStopBetweenPaths) {
    const IcspOptions options{1e-3, 200, 0, 0.0};
    Batch whole = mixed_batch();
    ASSERT_EQ(whole.run(0, whole.count(), options), 0);
    const auto paths = static_cast<std::size_t>(whole.count());
    // Watched to the end, and stopped after the first, a middle and the last but one path; a
    // stop asked after the last path has nothing left to stop.
    for (const std::size_t stop_at :
         {std::size_t{0}, std::size_t{1}, std::size_t{4}, paths - 1, paths}) {
        SCOPED_TRACE("stop at report " + std::to_string(stop_at));
        Batch watched = mixed_batch();
        BatchWatch watch;
        watch.stop_at = stop_at;
        const VeltraneTimingOptions record = watch.options();
        const int32_t status = watched.run(0, watched.count(), options, VELTRANE_BATCH_CHECK_LIMITS,
                                           message_stride, &record);
        // The path just reported is already finished when the stop is asked for, so the number of
        // planned paths equals the number of the report.
        const std::size_t planned = stop_at == 0 ? paths : stop_at;
        ASSERT_EQ(watch.reports.size(), planned);
        for (std::size_t k = 0; k < planned; ++k) {
            EXPECT_EQ(watch.reports[k].stage, VELTRANE_PROGRESS_BATCH);
            EXPECT_EQ(watch.reports[k].round, 0);
            // Failed paths count as done: path 2 is rejected and is still the third report.
            EXPECT_EQ(watch.reports[k].done, static_cast<int64_t>(k + 1));
            EXPECT_EQ(watch.reports[k].total, static_cast<int64_t>(paths));
        }
        const std::string thread_message = veltrane_trajectory_last_error_message();
        // Also holds for a stop asked for at the last report, where the call succeeds as if nobody
        // had asked.
        if (planned == paths) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(thread_message, "");
        } else {
            EXPECT_EQ(status, VELTRANE_TRAJECTORY_STATUS_STOPPED);
            EXPECT_NE(thread_message.find("进度回调要求停止"), std::string::npos) << thread_message;
        }
        for (std::size_t p = 0; p < paths; ++p) {
            SCOPED_TRACE("path " + std::to_string(p));
            const auto first = static_cast<std::size_t>(watched.offsets[p]);
            const auto end = static_cast<std::size_t>(watched.offsets[p + 1]);
            if (p < planned) {
                // The paths planned before the stop hold what the unwatched batch holds.
                EXPECT_EQ(watched.statuses[p], whole.statuses[p]);
                EXPECT_EQ(watched.message(static_cast<int32_t>(p)),
                          whole.message(static_cast<int32_t>(p)));
                // Through bits(), because failed paths such as path 2 have a NaN total, which a
                // plain == would never match.
                EXPECT_EQ(bits(watched.totals[p]), bits(whole.totals[p]));
                EXPECT_EQ(bits(watched.checks[p].worst_ratio), bits(whole.checks[p].worst_ratio));
                EXPECT_EQ(std::memcmp(watched.knots.data() + first, whole.knots.data() + first,
                                      (end - first) * sizeof(double)),
                          0);
                continue;
            }
            // Every path that was not reached gets the stopped status and the thread's own
            // message, and its numbers are set as for a failed path, so no row keeps the marks of
            // make_room().
            EXPECT_EQ(watched.statuses[p], VELTRANE_TRAJECTORY_STATUS_STOPPED);
            EXPECT_EQ(watched.message(static_cast<int32_t>(p)), thread_message);
            EXPECT_EQ(watched.lengths[p], static_cast<int32_t>(thread_message.size()));
            EXPECT_EQ(watched.iterations[p], 0);
            EXPECT_TRUE(std::isnan(watched.totals[p]) && std::isnan(watched.metrics[p]));
            EXPECT_TRUE(std::isnan(watched.checks[p].worst_ratio));
            EXPECT_EQ(watched.checks[p].worst_segment, -1);
            EXPECT_EQ(watched.checks[p].within_limits, 0);
            // All knot rows of the path are checked, not only the first.
            for (std::size_t row = first; row < end; ++row) {
                EXPECT_TRUE(std::isnan(watched.knots[row])) << row;
            }
        }
    }
}

TEST(PlanBatch, TheTimingRecordIsCheckedAsTheLongCallsCheckIt) {
    const IcspOptions options{1e-3, 200, 0, 0.0};
    Batch batch = mixed_batch();
    VeltraneTimingOptions record{};
    // Not the size of the record, so the call refuses it before it looks at a path.
    record.size = 20;
    EXPECT_EQ(
        batch.run(0, batch.count(), options, VELTRANE_BATCH_CHECK_LIMITS, message_stride, &record),
        VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    record.size = sizeof(record);
    record.reserved[1] = 7;
    EXPECT_EQ(
        batch.run(0, batch.count(), options, VELTRANE_BATCH_CHECK_LIMITS, message_stride, &record),
        VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    // Refused before any path: no row written.
    EXPECT_EQ(batch.statuses, std::vector<int32_t>(batch.statuses.size(), -1));
    // With the reserved field cleared the same record is accepted. All else in it is zero or null,
    // so the results must be those of the calls without a record.
    record.reserved[1] = 0;
    ASSERT_EQ(
        batch.run(0, batch.count(), options, VELTRANE_BATCH_CHECK_LIMITS, message_stride, &record),
        0);
    expect_rows_of_single_calls(batch, options);
}

TEST(PlanBatch, SkippedOutputsAndSharedLimitsGiveTheSameStatuses) {
    const IcspOptions options{1e-3, 200, 0, 0.0};
    Batch full = mixed_batch();
    ASSERT_EQ(full.run(0, full.count(), options), 0);
    // Only statuses, and every path with the first path's limits.
    Batch bare = mixed_batch();
    // The row of path 0 is written over every other row, three joints each; path 4, for instance,
    // has its limits at 12 to 14.
    for (int32_t p = 0; p < bare.count(); ++p) {
        std::copy_n(bare.velocity.begin(), 3, bare.velocity.begin() + (p * 3));
        std::copy_n(bare.acceleration.begin(), 3, bare.acceleration.begin() + (p * 3));
        std::copy_n(bare.jerk.begin(), 3, bare.jerk.begin() + (p * 3));
    }
    // Copied before either batch has run, so both start from the marks of make_room().
    Batch shared = bare;
    const VeltraneBatchPaths input{
        shared.waypoints.data(),    shared.offsets.data(),      shared.count(),     3,
        shared.velocity.data(),     shared.acceleration.data(), shared.jerk.data(), 0,
        VELTRANE_BATCH_CHECK_LIMITS};
    // Everything not set below stays null, which skips that output. The checks are skipped as well
    // although the flag asks for them, and a message stride of 0 is accepted here because there is
    // no message array.
    VeltraneBatchResults output{};
    output.statuses = shared.statuses.data();
    output.iterations = shared.iterations.data();
    ASSERT_EQ(veltrane_trajectory_plan_batch(&planner, &input, &options, &output), 0);
    ASSERT_EQ(bare.run(0, bare.count(), options), 0);
    EXPECT_EQ(shared.statuses, bare.statuses);
    EXPECT_EQ(shared.iterations, bare.iterations);
    // Other limits change no status here: paths 2 and 5 fail because of their waypoints.
    EXPECT_EQ(shared.statuses, full.statuses);
    // Output that was not asked for leaves the batch's own array untouched.
    EXPECT_EQ(shared.knots, std::vector<double>(shared.knots.size(), -1.0));
}

TEST(PlanBatch, AShortSlotCutsTheMessageAtAWholeCharacter) {
    Batch batch = mixed_batch();
    const IcspOptions options{1e-3, 200, 0, 0.0};
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns a string. Path 2 is one of the rejected ones, so it has a message.
    const std::string whole = [&] {
        EXPECT_EQ(batch.run(0, batch.count(), options), 0);
        return batch.message(2);
    }();
    // Strides up to 12 leave room for 11 bytes at most, so a message of more than 12 is cut every
    // time.
    ASSERT_GT(whole.size(), 12u);
    for (int32_t stride = 1; stride < 13; ++stride) {
        SCOPED_TRACE("stride " + std::to_string(stride));
        // Resets the slots, so what the previous stride wrote cannot pass for this one's result.
        batch.make_room();
        ASSERT_EQ(batch.run(0, batch.count(), options, VELTRANE_BATCH_CHECK_LIMITS, stride), 0);
        // Slots now lie `stride` bytes apart, so message() would look in the wrong place. At
        // stride 5 the slot of path 2 starts at byte 10.
        const std::string cut = batch.messages.data() + (2 * stride);
        // One byte of the slot is kept for the terminating zero; at stride 1 the text is therefore
        // empty.
        EXPECT_LE(cut.size(), static_cast<std::size_t>(stride - 1));
        EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
        // The cut never leaves the first bytes of a character behind.
        EXPECT_TRUE(cut.size() == whole.size() ||
                    (static_cast<unsigned char>(whole[cut.size()]) & 0xC0U) != 0x80U);
        // The length is that of the uncut message, which lets a caller see that the slot was too
        // short.
        EXPECT_EQ(batch.lengths[2], static_cast<int32_t>(whole.size()));
    }
}

TEST(PlanBatch, RejectedArgumentsWriteNothing) {
    const IcspOptions options{1e-3, 200, 0, 0.0};
    Batch batch = mixed_batch();
    std::vector<int64_t> decreasing = batch.offsets;
    // offsets[3] is 20, so offsets[4] becomes 19 and path 3 would end before it starts; the
    // expected message names path 3.
    decreasing[4] = decreasing[3] - 1;
    const VeltranePlanner no_free{veltrane_icsp_plan, nullptr, veltrane_last_error_message};
    // Valid as it stands, with the limit check off. Each case changes a copy of it, so a refusal
    // comes from that change.
    const VeltraneBatchPaths good{batch.waypoints.data(),
                                  batch.offsets.data(),
                                  batch.count(),
                                  3,
                                  batch.velocity.data(),
                                  batch.acceleration.data(),
                                  batch.jerk.data(),
                                  1,
                                  0};
    // Both arrays belong to `batch`, which is never planned here, so its marks must survive all
    // the cases.
    VeltraneBatchResults out{};
    out.statuses = batch.statuses.data();
    out.messages = batch.messages.data();
    out.message_stride = message_stride;
    struct Case {
        const char* label;
        const VeltranePlanner* planner;
        VeltraneBatchPaths paths;
        VeltraneBatchResults results;
        const char* message;
    };
    // Applies one change to fresh copies of both records and returns the pair; the change must
    // take its arguments by reference to have any effect.
    const auto with = [&](auto change) {
        VeltraneBatchPaths paths = good;
        VeltraneBatchResults results = out;
        change(paths, results);
        return std::pair{paths, results};
    };
    const auto [no_offsets_p, no_offsets_r] = with([](auto& p, auto&) { p.offsets = nullptr; });
    const auto [dec_p, dec_r] = with([&](auto& p, auto&) { p.offsets = decreasing.data(); });
    const auto [flags_p, flags_r] = with([](auto& p, auto&) { p.flags = 2; });
    const auto [stride_p, stride_r] = with([](auto&, auto& r) { r.message_stride = 0; });
    const auto [dof_p, dof_r] = with([](auto& p, auto&) { p.dof = 0; });
    const auto [status_p, status_r] = with([](auto&, auto& r) { r.statuses = nullptr; });
    // Turns the limit check on as well, since `good` has it off.
    const auto [limits_p, limits_r] = with([](auto& p, auto&) {
        p.jerk_limits = nullptr;
        p.flags = VELTRANE_BATCH_CHECK_LIMITS;
    });
    // The messages are compared in full, so rewording one in the library means changing it here
    // too.
    const Case cases[] = {
        {"planner function missing", &no_free, good, out,
         "输入非法：planner 及其三个函数指针不能为空"},
        {"no offsets", &planner, no_offsets_p, no_offsets_r,
         "输入非法：waypoints 与 offsets 输入指针不能为空"},
        {"offsets decrease", &planner, dec_p, dec_r,
         "输入非法：第 3 条路径的 offsets 递减，或其航点数超出 int32_t 范围"},
        {"unknown flag", &planner, flags_p, flags_r,
         "输入非法：flags 含未知的位，或 reserved 不为 0"},
        {"message stride 0", &planner, stride_p, stride_r, "输入非法：message_stride 必须至少为 1"},
        {"dof 0", &planner, dof_p, dof_r, "输入非法：path_count 不能为负数，dof 必须大于零"},
        {"statuses missing", &planner, status_p, status_r,
         "输入非法：paths、results 与 statuses 指针不能为空"},
        {"no limits to check", &planner, limits_p, limits_r,
         "输入非法：velocity/acceleration/jerk 限值指针不能为空"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(veltrane_trajectory_plan_batch(c.planner, &c.paths, &options, &c.results), 1);
        EXPECT_STREQ(veltrane_trajectory_last_error_message(), c.message);
        EXPECT_EQ(batch.statuses, std::vector<int32_t>(batch.statuses.size(), -1));
        EXPECT_EQ(batch.messages[0], 'x');
    }
    EXPECT_EQ(veltrane_trajectory_plan_batch(&planner, nullptr, &options, &out), 1);
    // No paths: nothing to plan and nothing rejected, even without arrays.
    const VeltraneBatchPaths empty{nullptr, nullptr, 0, 1, nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(veltrane_trajectory_plan_batch(&planner, &empty, &options, &out), 0);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "");
}

}  // namespace

// The check of a batch reuses its work from path to path; every check must still be the one
// trajectory's own, also the failures. A stand-in planner hands out chosen knots, so the check
// sees paths no planner would time: one and two segments, a motionless path, extreme scales,
// coefficients that overflow, knots too close, a longer path after shorter ones.
namespace stand_in {

// One set of knots per path, in the order the paths are in the batch.
std::vector<std::vector<double>> knots;
// Index of the set the next call hands out; reset it together with `knots`.
std::size_t next = 0;
std::vector<double> spare;
IcspResult record{};

// Ignores its arguments and hands out the next set of knots. It must be called once per path and
// in order: a skipped path would shift all later knots, and there is no check at the end of the
// list. The result points into these globals and is overwritten by the next call, so it serves one
// batch call on one thread only.
int32_t plan(const double*, int32_t, int32_t, const double*, const double*, const double*,
             const IcspOptions*, IcspResult** result) {
    std::vector<double>& chosen = knots[next++];
    const auto count = static_cast<int32_t>(chosen.size());
    // Serves as both durations and scales, which have one entry fewer than the knots. The values
    // have nothing to do with the knots, and the test does not ask for them.
    spare.assign(chosen.size(), 1.0);
    record =
        IcspResult{chosen.data(), count, spare.data(), count - 1, spare.data(), count - 1, 1, 0.0};
    *result = &record;
    return VELTRANE_STATUS_OK;
}
// Nothing to free, as the record lives in a global, but the pointer has to be there: a planner
// without it is refused.
void release(IcspResult*) {}
const char* no_message() {
    return "";
}

}  // namespace stand_in

TEST(PlanBatch, ChecksInReusedWorkAreEachTrajectorysOwnCheck) {
    const VeltranePlanner chosen{stand_in::plan, stand_in::release, stand_in::no_message};
    for (const int32_t dof : {1, 2, 3, 7}) {
        SCOPED_TRACE("dof " + std::to_string(dof));
        Batch batch{dof, {}, {0}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
        // The globals outlast a round, so without this the next dof would be given the knots of
        // the last one.
        stand_in::knots.clear();
        stand_in::next = 0;
        // Smooth knots at the pace of a smooth path, its waypoints scaled by `scale`, its knots
        // spaced by `spacing`, its limits by `limit_scale`.
        const auto add = [&](uint64_t seed, int32_t count, double scale, double spacing,
                             double limit_scale) {
            Path path = smooth_random_path(seed, count, dof);
            for (double& w : path.waypoints) {
                w *= scale;
            }
            for (auto* limits : {&path.velocity, &path.acceleration, &path.jerk}) {
                for (double& limit : *limits) {
                    limit *= limit_scale;
                }
            }
            std::vector<double> k(static_cast<std::size_t>(count));
            for (std::size_t i = 0; i < k.size(); ++i) {
                // The sine makes the segments uneven without reordering the knots: it changes by
                // at most 0.29 from one index to the next, so steps stay between about 0.71 and
                // 1.29 times the spacing.
                k[i] = spacing *
                       (static_cast<double>(i) + (0.3 * std::sin(static_cast<double>(i + seed))));
            }
            batch.add(path);
            stand_in::knots.push_back(k);
            return path;
        };
        // Path p here, in the batch and in stand_in::knots must be the same one, so each add() is
        // matched by one push_back.
        std::vector<Path> paths;
        // The longest of the first paths, followed by ones of 2 and 3 waypoints, so anything left
        // over from it in the reused work would show in their checks.
        paths.push_back(add(1, 60, 1.0, 0.2, 1.0));
        paths.push_back(add(2, 2, 1.0, 0.5, 1.0));
        paths.push_back(add(3, 3, 1.0, 0.5, 1.0));
        Path still = add(4, 5, 1.0, 0.3, 1.0);
        // add() has already copied the waypoints, so the path is made motionless twice: at the end
        // of the batch and in the copy used for the comparison.
        std::fill(batch.waypoints.end() - (5 * dof), batch.waypoints.end(), 0.25);
        std::fill(still.waypoints.begin(), still.waypoints.end(), 0.25);
        paths.push_back(still);
        paths.push_back(add(5, 9, 1e-300, 1e-3, 1.0));
        paths.push_back(add(6, 9, 1e300, 1e-6, 1.0));     // coefficients overflow
        paths.push_back(add(7, 9, 1.0, 1e-320, 1.0));     // knots too close to fit over
        paths.push_back(add(8, 9, 1.0, 0.2, 1e-310));     // ratios overflow to infinity
        paths.push_back(add(9, 12, 1e150, 1e-150, 1.0));  // the slopes overflow
        paths.push_back(add(10, 90, 3.0, 0.05, 1.0));
        // Every joint the same: the ties go to the first joint.
        Path twins = add(11, 40, 1.0, 0.1, 1.0);
        // k minus k modulo dof is the index of joint 0 in the same row: with three joints, 5 takes
        // its value from 3. Joint 0 keeps its own value, so writing in place is fine.
        for (std::size_t k = 0; k < twins.waypoints.size(); ++k) {
            twins.waypoints[k] = twins.waypoints[k - (k % static_cast<std::size_t>(dof))];
        }
        std::copy(twins.waypoints.begin(), twins.waypoints.end(),
                  batch.waypoints.end() - static_cast<std::ptrdiff_t>(twins.waypoints.size()));
        paths.push_back(twins);
        // Mirrored paths over mirrored knots: each peak has a twin in the mirrored segment,
        // equal but for the rounding, so the later one often leads by an ulp or two.
        for (uint64_t seed = 12; seed < 20; ++seed) {
            // 31 waypoints for even seeds and 32 for odd ones, so the mirror lies once on a
            // waypoint and once in the middle of a segment.
            const int32_t count = 31 + static_cast<int32_t>(seed % 2);
            Path mirrored = add(seed, count, 1.0, 0.1, 1.0);
            const auto n = static_cast<std::size_t>(count);
            const auto width = static_cast<std::size_t>(dof);
            // Row i takes the values of row n - 1 - i: with 32 waypoints, row 16 copies row 15 and
            // row 31 copies row 0. With 31, row 15 is its own mirror.
            for (std::size_t i = n / 2; i < n; ++i) {
                std::copy_n(
                    mirrored.waypoints.begin() + static_cast<std::ptrdiff_t>((n - 1 - i) * width),
                    width, mirrored.waypoints.begin() + static_cast<std::ptrdiff_t>(i * width));
            }
            std::copy(
                mirrored.waypoints.begin(), mirrored.waypoints.end(),
                batch.waypoints.end() - static_cast<std::ptrdiff_t>(mirrored.waypoints.size()));
            // A reference and not a copy, as the planner must hand out the changed knots.
            std::vector<double>& k = stand_in::knots.back();
            // Each step repeats the length of its mirrored segment: with 32 knots, the step from
            // 16 to 17 is that from 14 to 15. It has to run upwards, since each knot builds on the
            // one just rewritten.
            for (std::size_t i = n / 2; i < n; ++i) {
                k[i] = k[i - 1] + (k[n - i] - k[n - 1 - i]);
            }
            paths.push_back(mirrored);
        }
        batch.make_room();
        const VeltraneBatchPaths input{
            batch.waypoints.data(),     batch.offsets.data(),      batch.count(),     dof,
            batch.velocity.data(),      batch.acceleration.data(), batch.jerk.data(), 1,
            VELTRANE_BATCH_CHECK_LIMITS};
        VeltraneBatchResults output{};
        output.statuses = batch.statuses.data();
        output.checks = batch.checks.data();
        output.messages = batch.messages.data();
        output.message_stride = message_stride;
        ASSERT_EQ(veltrane_trajectory_plan_batch(&chosen, &input, nullptr, &output), 0);
        for (int32_t p = 0; p < batch.count(); ++p) {
            SCOPED_TRACE("path " + std::to_string(p));
            const Path& path = paths[static_cast<std::size_t>(p)];
            const std::vector<double>& k = stand_in::knots[static_cast<std::size_t>(p)];
            VeltraneTrajectory* made = nullptr;
            // The reference: the same waypoints and knots given to the library as one trajectory.
            const int32_t status =
                veltrane_trajectory_create(path.waypoints.data(), path.waypoint_count, dof,
                                           k.data(), static_cast<int32_t>(k.size()), &made);
            const trajectory_fixtures::Trajectory trajectory(made);
            // Knots that cannot be fitted fail in the batch after the planner has succeeded, so
            // the row must hold the status and message of the trajectory call.
            if (status != VELTRANE_TRAJECTORY_STATUS_OK) {
                EXPECT_EQ(batch.statuses[p], status);
                EXPECT_EQ(batch.message(p), veltrane_trajectory_last_error_message());
                EXPECT_EQ(batch.checks[p].worst_joint, -1);
                continue;
            }
            const auto check = trajectory_fixtures::check_limits(trajectory.get(), path);
            ASSERT_EQ(check.status, 0) << veltrane_trajectory_last_error_message();
            ASSERT_EQ(batch.statuses[p], 0) << batch.message(p);
            EXPECT_EQ(bits(batch.checks[p].worst_ratio), bits(check.summary.worst_ratio));
            EXPECT_EQ(batch.checks[p].worst_joint, check.summary.worst_joint);
            EXPECT_EQ(batch.checks[p].worst_segment, check.summary.worst_segment);
            EXPECT_EQ(batch.checks[p].worst_quantity, check.summary.worst_quantity);
            EXPECT_EQ(batch.checks[p].within_limits, check.summary.within_limits);
        }
        // The overflowing coefficients and the knots too close are refused.
        EXPECT_NE(batch.statuses[5], 0);
        EXPECT_NE(batch.statuses[6], 0);
        EXPECT_EQ(batch.checks[3].worst_ratio, 0.0);
        EXPECT_TRUE(std::isinf(batch.checks[7].worst_ratio));
    }
}
