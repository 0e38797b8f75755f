// Planning many paths in one call through the planner's functions as the host found them. This
// library never links the planner; it only knows the layout of its records.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "check_record.hpp"
#include "core/call_status.hpp"
#include "ffi/veltrane_native_planning.h"
#include "limits.hpp"
#include "motion.hpp"
#include "plan_batch.hpp"
#include "progress.hpp"
#include "spline/cubic_spline.hpp"
#include "veltrane_trajectory.h"

namespace {

namespace core = veltrane::core;
namespace messages = veltrane::core::messages;
namespace trajectory = veltrane::trajectory;
using veltrane::trajectory::Limits;

// Plans a batch of paths one after another through function pointers the caller supplies, and
// writes each path's outcome into caller-owned columns. The arguments are checked first, then each
// path goes through the planner, and its record is copied out, optionally measured against the
// limits, and freed before the next path starts. A path that fails gets its own status, message
// and NaN values, and the batch goes on; bad arguments or a stop request are what make the whole
// call return something other than ok. Per-waypoint and per-segment columns share the waypoint
// offsets, so a path's rows begin at the same index in each of them.
constexpr std::int32_t ok = VELTRANE_TRAJECTORY_STATUS_OK;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr std::int32_t known_flags = VELTRANE_BATCH_CHECK_LIMITS;

// Copies `text` into a slot of `stride` bytes, cut at the end of the last whole UTF-8 character
// that leaves room for the terminating NUL.
void write_message(std::string_view text, char* slot, std::int32_t stride) noexcept {
    std::size_t length = text.size();
    // check_batch() rejects a stride below 1 whenever messages are wanted, so this subtraction
    // cannot wrap and the terminating NUL has a place. With stride 1 the room is 0 and only the
    // NUL is written.
    const auto room = static_cast<std::size_t>(stride) - 1;
    if (length > room) {
        // The byte at text[length] is the first one dropped, and it exists because length is now
        // less than text.size(). For "abcé" (5 bytes) with room 4, that byte is the second half of
        // "é", so length steps back to 3, where a lead byte stops the loop, and "abc" is kept.
        length = room;
        // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0U) == 0x80U) {
            --length;
        }
    }
    if (length > 0) {
        std::memcpy(slot, text.data(), length);
    }
    slot[length] = '\0';
}

// One path's place in the batch.
struct PathRows {
    std::size_t path;
    std::size_t first_row;
    std::size_t waypoint_count;
};

class BatchWriter {
  public:
    BatchWriter(const VeltraneBatchPaths& paths, const VeltraneBatchResults& results) noexcept
        : paths_(paths), results_(results), dof_(static_cast<std::size_t>(paths.dof)) {}

    const double* limits(const double* base, std::size_t path) const noexcept {
        // Either each path has its own dof limits or one set serves them all. With dof 6 and
        // limits per path, path 2 reads from element 12.
        return paths_.limits_per_path != 0 ? base + (path * dof_) : base;
    }

    void message(std::size_t path, std::string_view text) const noexcept {
        if (results_.messages != nullptr) {
            write_message(
                text,
                results_.messages + (path * static_cast<std::size_t>(results_.message_stride)),
                results_.message_stride);
        }
        if (results_.message_lengths != nullptr) {
            // Library messages are far shorter than INT32_MAX bytes.
            results_.message_lengths[path] = static_cast<std::int32_t>(text.size());
        }
    }

    // The row of a path that has no timing: its status and message, NaN everywhere else.
    void failure(const PathRows& rows, std::int32_t status, std::string_view text) const noexcept {
        // This column is written without a null test because check_batch() demands it; the other
        // columns are optional.
        results_.statuses[rows.path] = status;
        message(rows.path, text);
        if (results_.iterations != nullptr) {
            results_.iterations[rows.path] = 0;
        }
        for (double* const column : {results_.convergence_metrics, results_.total_durations}) {
            if (column != nullptr) {
                column[rows.path] = not_a_number;
            }
        }
        fill(results_.time_knots, rows.first_row, rows.waypoint_count);
        // A path may have no waypoints, and 0 - 1 would wrap to a huge unsigned count.
        const std::size_t segments = rows.waypoint_count == 0 ? 0 : rows.waypoint_count - 1;
        // Segments are placed by waypoint offset, so a path of n waypoints fills n - 1 of its n
        // slots and leaves the last untouched. With offsets 0, 3, 5 the second path writes knots 3
        // and 4 but only segment 3.
        fill(results_.segment_durations, rows.first_row, segments);
        fill(results_.segment_scales, rows.first_row, segments);
        // Filled whenever the column is present, even if the limit check was not asked for.
        if (results_.checks != nullptr) {
            results_.checks[rows.path] = VeltraneLimitCheck{not_a_number, -1, -1, -1, 0};
        }
    }

    // The row of a planned path, from the planner's record.
    void timing(const PathRows& rows, const IcspResult& record) const noexcept {
        results_.statuses[rows.path] = VELTRANE_STATUS_OK;
        // An empty text still terminates the slot and sets the length to 0, so nothing from an
        // earlier use of the buffer remains.
        message(rows.path, {});
        if (results_.iterations != nullptr) {
            results_.iterations[rows.path] = record.iterations;
        }
        if (results_.convergence_metrics != nullptr) {
            results_.convergence_metrics[rows.path] = record.convergence_metric;
        }
        const std::size_t count = rows.waypoint_count;
        if (results_.total_durations != nullptr) {
            // The difference is taken because the first knot is not assumed to be zero.
            results_.total_durations[rows.path] =
                record.time_knots[count - 1] - record.time_knots[0];
        }
        copy(results_.time_knots, rows.first_row, record.time_knots, count);
        copy(results_.segment_durations, rows.first_row, record.segment_durations, count - 1);
        copy(results_.segment_scales, rows.first_row, record.segment_scales, count - 1);
    }

    // Measures the planned motion against the path's limits, with its splines solved in `work`
    // (reused from path to path); false (the row written as a failure of this library) when it
    // cannot.
    bool check(const PathRows& rows, const IcspResult& record,
               veltrane::spline::SplineSet& work) const noexcept {
        const std::size_t count = rows.waypoint_count;
        // The views point straight into the host's limit arrays, which check_batch() has found
        // non-null when the check is asked for.
        const Limits limits{{this->limits(paths_.velocity_limits, rows.path), dof_},
                            {this->limits(paths_.acceleration_limits, rows.path), dof_},
                            {this->limits(paths_.jerk_limits, rows.path), dof_}};
        const auto report = trajectory::fit_and_measure(
            work, std::span<const double>(paths_.waypoints + (rows.first_row * dof_), count * dof_),
            dof_, std::span<const double>(record.time_knots, count), limits);
        if (!report) {
            // The timing already written for this path is replaced by a failure row, so check()
            // has to run after timing().
            return refuse(rows, report.error());
        }
        results_.checks[rows.path] = trajectory::limit_check_record(report.value());
        return true;
    }

  private:
    bool refuse(const PathRows& rows, const core::PlanError& error) const noexcept {
        const std::int32_t status = core::report_error(error);
        // The row must take its text before the message is cleared. Clearing keeps one path's
        // failure from lingering as the message of a call that may still return ok.
        failure(rows, status, core::last_message());
        core::clear_message();
        return false;
    }

    static void fill(double* column, std::size_t first, std::size_t count) noexcept {
        if (column != nullptr) {
            for (std::size_t k = 0; k < count; ++k) {
                column[first + k] = not_a_number;
            }
        }
    }

    static void copy(double* column, std::size_t first, const double* source,
                     std::size_t count) noexcept {
        // A path with one waypoint has no segments, so a count of 0 is skipped and its source
        // pointer is never used.
        if (column != nullptr && count > 0) {
            std::memcpy(column + first, source, count * sizeof(double));
        }
    }

    // Held by reference, so both structures must outlive the writer.
    const VeltraneBatchPaths& paths_;
    const VeltraneBatchResults& results_;
    std::size_t dof_;
};

std::int32_t check_batch(const VeltranePlanner* planner, const VeltraneBatchPaths* paths,
                         const VeltraneBatchResults* results) noexcept {
    if (planner == nullptr || planner->plan == nullptr || planner->result_free == nullptr ||
        planner->last_error_message == nullptr) {
        return core::reject_argument(messages::NullPlanner);
    }
    if (paths == nullptr || results == nullptr || results->statuses == nullptr) {
        return core::reject_argument(messages::NullBatch);
    }
    if (paths->path_count < 0 || paths->dof < 1) {
        return core::reject_argument(messages::BatchCounts);
    }
    if ((paths->flags & ~known_flags) != 0 || results->reserved != 0) {
        return core::reject_argument(messages::BatchFlags);
    }
    if (results->messages != nullptr && results->message_stride < 1) {
        return core::reject_argument(messages::MessageStride);
    }
    // An empty batch is accepted before its offsets and waypoints are looked at, so these may be
    // null.
    if (paths->path_count == 0) {
        return ok;
    }
    if (paths->offsets == nullptr || paths->waypoints == nullptr) {
        return core::reject_argument(messages::NullBatchPaths);
    }
    // The planner checks the limits of every path it plans; the check reads them afterwards.
    if ((paths->flags & VELTRANE_BATCH_CHECK_LIMITS) != 0 &&
        (paths->velocity_limits == nullptr || paths->acceleration_limits == nullptr ||
         paths->jerk_limits == nullptr)) {
        return core::reject_argument(messages::NullLimits);
    }
    const auto count = static_cast<std::size_t>(paths->path_count);
    if (paths->offsets[0] < 0) {
        return core::reject_argument(messages::NegativeOffset);
    }
    for (std::size_t p = 0; p < count; ++p) {
        // Reads path_count + 1 offsets. With the first one not negative and no difference
        // negative, every offset can be cast to an unsigned index. The upper limit is there
        // because the planner takes the waypoint count as a 32-bit integer.
        const std::int64_t rows = paths->offsets[p + 1] - paths->offsets[p];
        if (rows < 0 || rows > std::numeric_limits<std::int32_t>::max()) {
            return core::report_error(
                core::PlanError(messages::PathOffsets, static_cast<std::uint64_t>(p)));
        }
    }
    return ok;
}

}  // namespace

namespace veltrane::trajectory {

std::int32_t plan_batch(const VeltranePlanner* planner, const VeltraneBatchPaths* paths,
                        const IcspOptions* options, const VeltraneBatchResults* results,
                        const Progress& progress) noexcept {
    const std::int32_t status = check_batch(planner, paths, results);
    if (status != ok || paths->path_count == 0) {
        return status;
    }
    const BatchWriter writer(*paths, *results);
    const bool check_limits = (paths->flags & VELTRANE_BATCH_CHECK_LIMITS) != 0;
    const auto dof = static_cast<std::size_t>(paths->dof);
    const auto path_count = static_cast<std::size_t>(paths->path_count);
    const auto rows_of = [paths](std::size_t p) noexcept {
        return PathRows{p, static_cast<std::size_t>(paths->offsets[p]),
                        static_cast<std::size_t>(paths->offsets[p + 1] - paths->offsets[p])};
    };
    // One work block for the checks of this call's paths, grown to the largest of them.
    veltrane::spline::SplineSet check_work;
    for (std::size_t p = 0; p < path_count; ++p) {
        const PathRows rows = rows_of(p);
        IcspResult* record = nullptr;
        const std::int32_t planned = planner->plan(
            paths->waypoints + (rows.first_row * dof),
            static_cast<std::int32_t>(rows.waypoint_count), paths->dof,
            writer.limits(paths->velocity_limits, p), writer.limits(paths->acceleration_limits, p),
            writer.limits(paths->jerk_limits, p), options, &record);
        if (planned != VELTRANE_STATUS_OK) {
            // Read on this thread before its next planning call replaces it.
            const char* const text = planner->last_error_message();
            // The row keeps the planner's own status code, and a null message becomes an empty
            // one.
            writer.failure(rows, planned, text == nullptr ? std::string_view{} : text);
        } else {
            writer.timing(rows, *record);
            // The check reads the record's knots, so it must come before result_free(). Its result
            // is dropped because a failure is already in the path's row.
            if (check_limits && results->checks != nullptr) {
                (void)writer.check(rows, *record, check_work);
            }
            planner->result_free(record);
        }
        const auto done = static_cast<std::int64_t>(p + 1);
        // The comparison comes first, so the last path is not reported here: a batch of three
        // reports 1 and 2 in the loop and 3 after it.
        if (p + 1 < path_count && progress.stop(VELTRANE_PROGRESS_BATCH, 0, done,
                                                static_cast<std::int64_t>(path_count))) {
            // The paths not planned get the stopped status and message in their rows.
            const core::PlanError error = stopped();
            const std::int32_t code = core::report_error(error);
            // All remaining rows share this text. Unlike in refuse(), the message is left in
            // place, because this status is what the call itself returns.
            const std::string_view text(core::last_message());
            for (std::size_t q = p + 1; q < path_count; ++q) {
                writer.failure(rows_of(q), code, text);
            }
            return code;
        }
    }
    // The last path's report cannot stop anything: every row is written.
    (void)progress.stop(VELTRANE_PROGRESS_BATCH, 0, static_cast<std::int64_t>(path_count),
                        static_cast<std::int64_t>(path_count));
    // Returned even if single paths failed, so the host has to read the statuses column.
    return ok;
}

}  // namespace veltrane::trajectory

extern "C" VELTRANE_TRAJECTORY_API int32_t
veltrane_trajectory_plan_batch(const VeltranePlanner* planner, const VeltraneBatchPaths* paths,
                               const IcspOptions* options, const VeltraneBatchResults* results) {
    // Cleared before any work, so a message left by an earlier call is not taken for this one's.
    core::clear_message();
    return trajectory::plan_batch(planner, paths, options, results, {});
}
