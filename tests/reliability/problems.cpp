/*
 * Builds planning problems aimed at particular outcomes of the C planning call, makes that call
 * with the heap watched, and compares outcomes bit for bit. Fixtures come from a one-joint builder
 * and an oscillating two-joint one, or are spelled out where exact geometry matters; the failure
 * list edits copies of the short line or adds such fixtures, pairing each with its status and
 * message. A run turns null flags into null pointers, plans, then copies message and record into
 * plain values before releasing the record. Opening a watch resets the thread's attempt count, so
 * that count is saved before the release opens a second one.
 */
#include "problems.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace veltrane::testing {
namespace {

// A stand-in for "never written": the call must overwrite it with NULL or a record.
IcspResult* const kUnwritten = reinterpret_cast<IcspResult*>(static_cast<std::uintptr_t>(0x10));

// Compares bytes, not values: identical NaNs match, while 0.0 and -0.0 differ. The size test comes
// first because it bounds the memcmp, and empty vectors skip it since their data() may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

Problem one_joint(std::string name, std::vector<double> positions, double velocity,
                  double acceleration, double jerk) {
    Problem p;
    p.name = std::move(name);
    // Has to be read before `positions` is moved from below. With one joint, each waypoint is a
    // single value, so the size is the waypoint count.
    p.waypoint_count = static_cast<std::int32_t>(positions.size());
    p.dof = 1;
    p.waypoints = std::move(positions);
    p.velocity = {velocity};
    p.acceleration = {acceleration};
    p.jerk = {jerk};
    return p;
}

// Small motion around a slow drift over many waypoints: the scale factors keep oscillating.
Problem wander(std::string name) {
    Problem p;
    p.name = std::move(name);
    p.waypoint_count = 12;
    p.dof = 2;
    for (int i = 0; i < p.waypoint_count; ++i) {
        const double s = i;
        // Values are stored waypoint by waypoint, so waypoint i fills indices 2i and 2i + 1. For i
        // = 1 they are about 0.060 and -0.033: the oscillation outweighs the 0.01 drift per step.
        p.waypoints.push_back(0.01 * s + 0.05 * std::sin(1.7 * s));
        p.waypoints.push_back(0.05 * std::cos(2.3 * s));
    }
    p.velocity = {1.0, 1.5};
    p.acceleration = {2.0, 3.0};
    p.jerk = {10.0, 20.0};
    p.options = IcspOptions{1e-9, 30, 0, 0.0};
    return p;
}

}  // namespace

// The allocation count is left out, so a caller that cares about it must compare it separately.
bool same_outcome(const Outcome& a, const Outcome& b) {
    return a.status == b.status && a.message == b.message &&
           a.result_written_null == b.result_written_null && a.has_record == b.has_record &&
           same_bits(a.time_knots, b.time_knots) &&
           same_bits(a.segment_durations, b.segment_durations) &&
           same_bits(a.segment_scales, b.segment_scales) && a.iterations == b.iterations &&
           std::memcmp(&a.convergence_metric, &b.convergence_metric, sizeof(double)) == 0;
}

Outcome run(const Problem& problem, std::uint64_t refused_attempt, Refusal refusal) {
    const unsigned nulls = problem.null_arguments;
    // A set flag replaces only the pointer; the counts passed beside it still describe the full
    // arrays.
    auto pick = [nulls](unsigned flag, const std::vector<double>& values) {
        return (nulls & flag) != 0 ? nullptr : values.data();
    };
    IcspResult* record = kUnwritten;
    Outcome outcome;
    {
        // The inner block ends this watch before the outcome is filled in, so a refusal meant for
        // the planner cannot hit the copies made below.
        const HeapWatch watch(refused_attempt, refusal);
        outcome.status = veltrane_icsp_plan(
            pick(kNullWaypoints, problem.waypoints), problem.waypoint_count, problem.dof,
            pick(kNullVelocity, problem.velocity), pick(kNullAcceleration, problem.acceleration),
            pick(kNullJerk, problem.jerk), (nulls & kNullOptions) != 0 ? nullptr : &problem.options,
            (nulls & kNullResult) != 0 ? nullptr : &record);
        outcome.allocation_attempts = watch.attempts();
    }
    outcome.message = veltrane_last_error_message();
    outcome.result_written_null = record == nullptr;
    // Both exclusions matter: NULL means the call wrote no record, and the marker means it never
    // touched the pointer, as with a null result argument. Neither may be dereferenced or
    // released.
    if (record != nullptr && record != kUnwritten) {
        outcome.has_record = true;
        outcome.time_knots.assign(record->time_knots, record->time_knots + record->time_knot_count);
        outcome.segment_durations.assign(
            record->segment_durations, record->segment_durations + record->segment_duration_count);
        outcome.segment_scales.assign(record->segment_scales,
                                      record->segment_scales + record->segment_scale_count);
        outcome.iterations = record->iterations;
        outcome.convergence_metric = record->convergence_metric;
        // Returned blocks are subtracted only on a watched thread. Without this watch the record's
        // blocks, counted when taken, would stay in live_blocks() for good. It starts after the
        // copies to keep them out of its count.
        const HeapWatch watch;
        veltrane_icsp_result_free(record);
    }
    return outcome;
}

// Also the base of the edited failure cases, which index its four waypoint values and its single
// limits directly; a shorter path would put those edits out of range.
Problem short_line() {
    Problem p = one_joint("short_line", {0.0, 1.0, 2.5, 3.0}, 2.0, 5.0, 40.0);
    p.options = IcspOptions{1e-3, 50, 1, 0.05};
    return p;
}

Problem capped_wander() {
    return wander("capped_wander");
}

Problem rejected_wander() {
    // Only options change, so path and limits stay those of capped_wander and the different status
    // comes from the final scale test alone.
    Problem p = wander("rejected_wander");
    p.options.enforce_final_scale = 1;
    p.options.final_scale_tolerance = 0.0;
    return p;
}

Problem collapsing_durations() {
    return one_joint("collapsing_durations", {0.0, 1.0, 2.0, 3.0}, 1e300, 1e300, 1e300);
}

Problem coinciding_waypoints_at(std::int32_t segment) {
    Problem p;
    p.name = "coinciding_waypoints_at_" + std::to_string(segment);
    // Segment 0 still gets the minimum of four waypoints, at 0, 0, 1, 2; segment 1 gets 0, 1, 1,
    // 2, 3. `segment` must not be negative.
    p.waypoint_count = segment + 4;
    p.dof = 2;
    for (std::int32_t i = 0; i < p.waypoint_count; ++i) {
        const double s = i <= segment ? i : i - 1;  // waypoint segment + 1 repeats waypoint segment
        p.waypoints.push_back(s);
        p.waypoints.push_back(-0.5 * s);
    }
    p.velocity = {1.0, 1.0};
    p.acceleration = {1.0, 1.0};
    p.jerk = {1.0, 1.0};
    return p;
}

// Builds a fresh list on each call, so callers may move problems out of it. Names can repeat, as
// "bad_threshold" does, and a lookup by name then finds the first. Many cases carry a second
// defect that is checked later, so the expected message also pins the order of the checks.
std::vector<FailureCase> failure_cases() {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const Problem base = short_line();
    std::vector<FailureCase> cases;
    auto add = [&cases](Problem p, std::int32_t status, std::string message) {
        cases.push_back(FailureCase{std::move(p), status, std::move(message)});
    };
    // Edits a copy, so no change leaks into the next case.
    auto variant = [&base](std::string name, auto&& change) {
        Problem p = base;
        p.name = std::move(name);
        change(p);
        return p;
    };

    // Argument checks, in the order the entry point makes them.
    add(variant("null_result", [](Problem& p) { p.null_arguments = kNullResult | kNullOptions; }),
        1, "result 输出指针不能为空");
    add(variant("null_waypoints",
                [](Problem& p) { p.null_arguments = kNullWaypoints | kNullJerk; }),
        1, "waypoints 输入指针不能为空");
    // The flags are 4, 8 and 16, which gives names such as null_limits_4.
    for (const unsigned flag : {kNullVelocity, kNullAcceleration, kNullJerk}) {
        add(variant("null_limits_" + std::to_string(flag),
                    [flag](Problem& p) { p.null_arguments = flag | kNullOptions; }),
            1, "velocity/acceleration/jerk 限值指针不能为空");
    }
    add(variant("null_options", [](Problem& p) { p.null_arguments = kNullOptions; }), 1,
        "options 输入指针不能为空");
    // {3, 1} and {4, 0} each sit one below a single minimum while the other count is valid.
    const std::pair<std::int32_t, std::int32_t> bad_counts[] = {
        {3, 1}, {4, 0}, {-1, 1}, {4, -1}, {INT32_MIN, INT32_MIN}, {0, 0}};
    for (const auto& [count, dof] : bad_counts) {
        add(variant("counts_" + std::to_string(count) + "_" + std::to_string(dof),
                    [count, dof](Problem& p) {
                        p.waypoint_count = count;
                        p.dof = dof;
                        p.options.max_iterations = -1;  // the counts are checked first
                    }),
            1, "waypoint_count 必须至少为 4，dof 必须大于零");
    }
    add(variant("negative_max_iterations",
                [](Problem& p) {
                    p.options.max_iterations = INT32_MIN;
                    p.waypoints[0] = kNaN;  // the cap is checked before any value
                }),
        1, "max_iterations 不能为负数");

    // Input values.
    add(variant("nan_waypoint", [](Problem& p) { p.waypoints[2] = kNaN; }), 1,
        "输入非法：路点位置必须全部为有限数");
    add(variant("infinite_waypoint",
                [](Problem& p) {
                    p.waypoints[3] = -kInf;
                    p.jerk[0] = 0.0;  // positions are checked before limits
                }),
        1, "输入非法：路点位置必须全部为有限数");
    // The first number picks velocity, acceleration or jerk. -0.0 compares equal to zero, so it is
    // not positive either.
    const std::pair<int, double> bad_limits[] = {
        {0, 0.0}, {1, -1.0}, {2, kInf}, {2, kNaN}, {0, -0.0}};
    for (const auto& [which, value] : bad_limits) {
        add(variant(
                "bad_limit_" + std::to_string(which),
                [which, value](Problem& p) {
                    std::vector<double>* const limits[] = {&p.velocity, &p.acceleration, &p.jerk};
                    (*limits[which])[0] = value;
                    p.options.convergence_threshold = 0.0;  // limits come first
                }),
            1, "输入非法：速度、加速度和 jerk 限值必须全部为有限正数");
    }
    for (const double threshold : {0.0, -1e-3, kNaN, kInf}) {
        add(variant("bad_threshold",
                    [threshold](Problem& p) {
                        p.options.convergence_threshold = threshold;
                        p.options.final_scale_tolerance = -1.0;  // the threshold comes first
                    }),
            1, "输入非法：收敛阈值必须为有限正数");
    }
    // Zero is missing because it is a valid tolerance: rejected_wander uses it and gets as far as
    // status 3.
    for (const double tolerance : {-1e-300, kNaN, kInf}) {
        add(variant("bad_tolerance",
                    [tolerance](Problem& p) {
                        p.options.final_scale_tolerance = tolerance;
                        p.options.enforce_final_scale = 0;  // checked all the same
                        p.waypoints[1] = p.waypoints[0];    // before any distance
                    }),
            1, "输入非法：最终 scale 容差必须为有限非负数");
    }
    add(coinciding_waypoints_at(1), 1, "输入非法：相邻路点段 1 的欧氏距离必须为有限正数");
    // Squares of differences that overflow make an infinite distance.
    add(one_joint("overflowing_distance", {0.0, 1.0, 1e200, 2e200}, 1.0, 1.0, 1.0), 1,
        "输入非法：相邻路点段 1 的欧氏距离必须为有限正数");

    // A segment too short to survive the running sum of a long first segment: its knot
    // difference is exactly zero.
    {
        Problem p;
        p.name = "absorbed_knot";
        p.waypoint_count = 4;
        p.dof = 2;
        // Segment lengths are 1e20, 1e-5 and about 1. Doubles near 1e20 are 16384 apart, so adding
        // 1e-5 changes nothing. The short step needs the second joint, as it would vanish in the
        // first one's coordinate too and the distance check would fail instead.
        p.waypoints = {0.0, 0.0, 1e20, 0.0, 1e20, 1e-5, 1e20, 1.0};
        p.velocity = {1.0, 1.0};
        p.acceleration = {1.0, 1.0};
        p.jerk = {1.0, 1.0};
        add(std::move(p), 1, "输入非法：时间节点必须严格递增，段 1 的时长为 0");
    }

    // Numerical failures.
    add(one_joint("tiny_segments", {0.0, 1e-17, 2e-17, 3e-17}, 1.0, 1.0, 1.0), 2,
        "数值计算失败：三对角方程在节点 1 出现无效主元");
    {
        // Only the last segment is below the pivot floor: every interior pivot holds, the closing
        // one does not.
        Problem p;
        p.name = "tiny_last_segment";
        p.waypoint_count = 4;
        p.dof = 2;
        // Segment lengths are 1e-15, 1e-15 and 1e-17; tiny_segments, with 1e-17 throughout,
        // already fails at node 1.
        p.waypoints = {0.0, 0.0, 1e-15, 0.0, 2e-15, 0.0, 2e-15, 1e-17};
        p.velocity = {1.0, 1.0};
        p.acceleration = {1.0, 1.0};
        p.jerk = {1.0, 1.0};
        add(std::move(p), 2, "数值计算失败：三对角方程末端出现无效主元");
    }
    add(collapsing_durations(), 2, "数值计算失败：三对角方程在节点 1 出现无效主元");
    // 1e-320 is positive and finite, so it passes the limit check, but 1 / 1e-320 exceeds the
    // largest double, about 1.8e308.
    add(one_joint("subnormal_velocity_limit", {0.0, 1.0, 2.0, 3.0}, 1e-320, 1.0, 1.0), 2,
        "数值计算失败：段 0 的缩放因子不是有限数");
    // 1e154 squared is 1e308, still finite, so the distance is accepted; covering it at 1e-160
    // would take 1e314, which overflows.
    add(one_joint("overflowing_duration", {0.0, 1e154, 2e154, 3e154}, 1e-160, 1e300, 1e300), 2,
        "数值计算失败：段 0 的迭代时长必须为有限正数");
    // Each segment takes at least 1e150 / 1.5e-158, about 6.7e307, which is finite; three of them
    // reach 2e308 and overflow only as a sum.
    add(one_joint("overflowing_time_axis", {0.0, 1e150, 2e150, 3e150}, 1.5e-158, 1e300, 1e300), 2,
        "数值计算失败：累计时间轴发生溢出");
    // Unit steps at 1e-308 take at least 1e308 each, so their sum would overflow as well; the
    // expected message requires the metric to be reported first.
    add(one_joint("overflowing_metric", {0.0, 1.0, 2.0, 3.0}, 1e-308, 1e300, 1e300), 2,
        "数值计算失败：ICSP 收敛指标不是有限数");

    // The kept iterate rejected by the final scale test; its numbers come from the iteration.
    add(rejected_wander(), 3, "");
    return cases;
}

}  // namespace veltrane::testing
