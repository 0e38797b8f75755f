// Simplified timings of synthetic recordings, held to their promise by checks of their own: every
// recorded row within the tolerance of the final motion by a dense search, the limits by dense
// sampling, the kept rows bit for bit the recorded ones; and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "recordings.hpp"

namespace {

using namespace trajectory_fixtures;

struct Simplified {
    int32_t status;
    Trajectory trajectory;
    std::vector<int32_t> rows;
    double max_deviation;
};

Simplified simplify(const Recording& rec, const std::vector<double>& tolerance,
                    const double* initial_knots, int32_t rest_to_rest = 0, int32_t exact_rows = 0) {
    const Path& path = rec.path;
    Simplified s{0, nullptr, std::vector<int32_t>(static_cast<std::size_t>(path.waypoint_count)),
                 NAN};
    VeltraneTrajectory* out = nullptr;
    int32_t kept = 0;
    VeltraneTimingOptions options{};
    options.size = sizeof options;
    options.rest_to_rest = rest_to_rest;
    options.initial_knots = initial_knots;
    options.initial_knot_count = initial_knots == nullptr ? 0 : path.waypoint_count;
    options.tolerance = tolerance.data();
    options.tolerance_count = static_cast<int32_t>(tolerance.size());
    options.exact_rows = exact_rows;
    s.status = veltrane_trajectory_simplify_retime_ex(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), &options, &out, s.rows.data(), &kept,
        &s.max_deviation);
    s.trajectory.reset(out);
    s.rows.resize(s.status == VELTRANE_TRAJECTORY_STATUS_OK ? static_cast<std::size_t>(kept) : 0);
    return s;
}

// Each joint's tolerance, for one value for all joints or one per joint.
std::vector<double> per_joint(const std::vector<double>& tolerance, int32_t dof) {
    return tolerance.size() == 1 ? std::vector<double>(static_cast<std::size_t>(dof), tolerance[0])
                                 : tolerance;
}

// The kept rows: the first and the last, ascending, never two equal rows in a row, and the
// trajectory's waypoints (with rest to rest, all but the second and the last but one) bit for bit
// the recorded rows with exact rows; with the band (`tolerance` not empty) each within the
// tolerance of its row, the first and the last bit for bit.
void expect_kept_rows_are_recorded_rows(const Simplified& s, const Path& path, bool rest_to_rest,
                                        const std::vector<double>& tolerance = {}) {
    ASSERT_GE(s.rows.size(), 2U);
    EXPECT_EQ(s.rows.front(), 0);
    EXPECT_EQ(s.rows.back(), path.waypoint_count - 1);
    const std::size_t kept = s.rows.size();
    const std::size_t passed = kept + (rest_to_rest ? 2 : 0);
    ASSERT_EQ(veltrane_trajectory_waypoint_count(s.trajectory.get()), static_cast<int32_t>(passed));
    const auto dof = static_cast<std::size_t>(path.dof);
    std::vector<double> waypoints(passed * dof);
    ASSERT_EQ(veltrane_trajectory_waypoints(s.trajectory.get(), waypoints.data()),
              VELTRANE_TRAJECTORY_STATUS_OK);
    for (std::size_t k = 0; k < kept; ++k) {
        if (k > 0) {
            ASSERT_LT(s.rows[k - 1], s.rows[k]);
            bool equal = true;
            for (int32_t j = 0; j < path.dof; ++j) {
                equal = equal && path.at(s.rows[k - 1], j) == path.at(s.rows[k], j);
            }
            EXPECT_FALSE(equal) << "kept rows " << s.rows[k - 1] << " and " << s.rows[k];
        }
        const std::size_t at = !rest_to_rest || k == 0 ? k : (k + 1 == kept ? k + 2 : k + 1);
        for (std::size_t j = 0; j < dof; ++j) {
            const double row = path.at(s.rows[k], static_cast<int32_t>(j));
            if (tolerance.empty() || k == 0 || k + 1 == kept) {
                EXPECT_EQ(bits(waypoints[at * dof + j]), bits(row))
                    << "kept row " << s.rows[k] << " joint " << j;
            } else {
                EXPECT_LE(std::fabs(waypoints[at * dof + j] - row),
                          tolerance[tolerance.size() == 1 ? 0 : j])
                    << "kept row " << s.rows[k] << " joint " << j;
            }
        }
    }
}

// The dense checks: every recorded row within the tolerance (with the grid's proven margin) and
// every limit kept.
void expect_promise_kept(const Simplified& s, const Recording& rec,
                         const std::vector<double>& tolerance) {
    const Path& path = rec.path;
    const std::vector<double> tol = per_joint(tolerance, path.dof);
    double step = INFINITY;
    for (std::size_t j = 0; j < tol.size(); ++j) {
        step = std::min(step, 0.05 * tol[j] / path.velocity[j]);
    }
    // The grid comes within step / 2 of any time; no joint moves faster than its limit.
    EXPECT_LE(dense_deviation(s.trajectory.get(), path, tol, step), 1.0 + 0.025 + 1e-12);
    // The exact search: every row in order, every joint at once, and the exact peaks.
    const ExactCheck exact = exact_check(s.trajectory.get(), path, tol);
    EXPECT_EQ(exact.rows_missed, 0);
    EXPECT_LE(exact.largest_ratio, 1.0 + 1e-9);
    EXPECT_LE(dense_limit_ratio(s.trajectory.get(), path, 1e-3), 1.0 + 1e-12);
    EXPECT_EQ(check_limits(s.trajectory.get(), path).summary.within_limits, 1);
    EXPECT_GE(s.max_deviation, 0.0);
    double largest = 0.0;
    for (const double t : tol) {
        largest = std::max(largest, t);
    }
    EXPECT_LE(s.max_deviation, largest);
}

// The kept waypoints where the trajectory passes them (with rest to rest, all but its second and
// last but one waypoint), and their rows' recorded times.
struct KeptWaypoints {
    Path path;
    std::vector<double> times;
};

KeptWaypoints kept_waypoints(const Simplified& s, const Recording& rec) {
    const Path& path = rec.path;
    const auto dof = static_cast<std::size_t>(path.dof);
    KeptWaypoints kept{{{},
                        static_cast<int32_t>(s.rows.size()),
                        path.dof,
                        path.velocity,
                        path.acceleration,
                        path.jerk},
                       {}};
    const std::vector<double> passed = waypoints_of(s.trajectory.get());
    const std::size_t extra = passed.size() / dof == s.rows.size() ? 0 : 1;
    for (std::size_t k = 0; k < s.rows.size(); ++k) {
        const std::size_t at = k == 0 ? 0 : (k + 1 == s.rows.size() ? k + (2 * extra) : k + extra);
        kept.path.waypoints.insert(kept.path.waypoints.end(),
                                   passed.begin() + static_cast<long>(at * dof),
                                   passed.begin() + static_cast<long>((at + 1) * dof));
        kept.times.push_back(rec.times[static_cast<std::size_t>(s.rows[k])]);
    }
    return kept;
}

// The result is the retime of what it kept, bit for bit (the timing of the last round, not of an
// earlier one or a cheaper one): the kept waypoints retimed with the same options, from the
// recorded times at the kept rows if given.
void expect_full_retime_of_kept(const Simplified& s, const Recording& rec, bool from_times,
                                int32_t rest_to_rest) {
    const KeptWaypoints kept = kept_waypoints(s, rec);
    VeltraneRetimeOptions options{};
    options.rest_to_rest = rest_to_rest;
    options.initial_knots = from_times ? kept.times.data() : nullptr;
    options.initial_knot_count = from_times ? kept.path.waypoint_count : 0;
    const Trajectory again = retime(kept.path, options);
    ASSERT_NE(again, nullptr) << veltrane_trajectory_last_error_message();
    const std::vector<double> expected = knots_of(s.trajectory.get());
    const std::vector<double> found = knots_of(again.get());
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(bits(found[i]), bits(expected[i])) << "knot " << i;
    }
}

// No motion through the kept waypoints from rest to rest is shorter than their lower bound, and
// no motion within the tolerance of every recorded row shorter than the recording's bound for
// that tolerance; none of ours is longer than the kept waypoints at their recorded times
// stretched to the limits (when those times were given and no rest waypoints added), nor far
// above the bound of the kept waypoints.
void expect_duration_bounded(const Simplified& s, const Recording& rec, bool from_recorded_times,
                             const std::vector<double>& tolerance) {
    const Path& path = rec.path;
    const KeptWaypoints found = kept_waypoints(s, rec);
    const Path& kept = found.path;
    const std::vector<double>& times = found.times;
    double bound = NAN;
    ASSERT_EQ(veltrane_trajectory_lower_bound(kept.waypoints.data(), kept.waypoint_count, path.dof,
                                              path.velocity.data(), path.acceleration.data(),
                                              path.jerk.data(), &bound),
              VELTRANE_TRAJECTORY_STATUS_OK);
    const double duration = veltrane_trajectory_duration(s.trajectory.get());
    EXPECT_LE(bound, duration);
    EXPECT_LE(duration, 3.0 * bound);
    VeltraneTimingOptions options{};
    options.size = sizeof options;
    options.tolerance = tolerance.data();
    options.tolerance_count = static_cast<int32_t>(tolerance.size());
    double band_bound = NAN;
    ASSERT_EQ(veltrane_trajectory_lower_bound_ex(
                  path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
                  path.acceleration.data(), path.jerk.data(), &options, &band_bound),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_GT(band_bound, 0.0);
    EXPECT_LE(band_bound, duration);
    if (from_recorded_times) {
        const Trajectory recorded = create(kept, times);
        ASSERT_NE(recorded, nullptr);
        double factor = NAN;
        ASSERT_EQ(veltrane_trajectory_feasible_stretch(recorded.get(), path.velocity.data(),
                                                       path.acceleration.data(), path.jerk.data(),
                                                       0.0, &factor),
                  VELTRANE_TRAJECTORY_STATUS_OK);
        const Trajectory stretched = stretch(recorded.get(), factor);
        ASSERT_NE(stretched, nullptr);
        EXPECT_LE(duration, veltrane_trajectory_duration(stretched.get()));
    }
}

struct RecordingCase {
    const char* name;
    RecordingShape shape;
    std::vector<double> tolerance;
};

std::ostream& operator<<(std::ostream& out, const RecordingCase& c) {
    return out << c.name;
}

class Recordings : public ::testing::TestWithParam<RecordingCase> {};

const RecordingCase recording_cases[] = {
    {"arm 250 Hz", {6, 250.0, 3.0, 0.0, 1e-4, true, false}, {2e-3}},
    {"arm 250 Hz noisy", {6, 250.0, 3.0, 3e-5, 1e-4, true, false}, {2e-3}},
    {"two joints 1 kHz", {2, 1000.0, 2.0, 2e-5, 1e-4, false, false}, {2e-3}},
    {"seven joints 100 Hz", {7, 100.0, 5.0, 0.0, 1e-4, true, false}, {2e-3}},
    {"sines 500 Hz", {5, 500.0, 3.0, 3e-5, 1e-4, false, true}, {2e-3}},
    {"sines from rest 250 Hz", {6, 250.0, 3.0, 9e-5, 1e-4, false, true, 1.9, 0.5}, {2e-3}},
    {"per joint tolerances", {3, 250.0, 3.0, 3e-5, 1e-4, true, false}, {1e-3, 5e-3, 2e-3}},
    {"coarse tolerance", {4, 250.0, 3.0, 0.0, 1e-4, true, false}, {3e-2}},
    {"unrounded", {4, 300.0, 2.0, 0.0, 0.0, false, false}, {1e-3}},
};

TEST_P(Recordings, PassEveryRowWithinTheToleranceAndKeepTheLimits) {
    const RecordingCase& c = GetParam();
    // VELTRANE_RECORDING_CASES recordings per shape (3 by default).
    const char* const count_text = std::getenv("VELTRANE_RECORDING_CASES");
    const std::uint64_t count = count_text == nullptr ? 3 : std::strtoull(count_text, nullptr, 10);
    for (std::uint64_t k = 0; k < count; ++k) {
        const Recording rec = record(seed() + k, c.shape);
        SCOPED_TRACE(::testing::Message() << "recording seed " << seed() + k);
        // Without initial knots, from the recording's own times, and from them at rest at both
        // ends; with the band and with exact rows.
        for (int variant = 0; variant < 6; ++variant) {
            const double* const knots = variant % 3 == 0 ? nullptr : rec.times.data();
            const int32_t rest = variant % 3 == 2 ? 1 : 0;
            const int32_t exact = variant / 3;
            SCOPED_TRACE(::testing::Message() << "variant " << variant);
            const Simplified s = simplify(rec, c.tolerance, knots, rest, exact);
            ASSERT_EQ(s.status, VELTRANE_TRAJECTORY_STATUS_OK)
                << veltrane_trajectory_last_error_message();
            EXPECT_LT(s.rows.size(), static_cast<std::size_t>(rec.path.waypoint_count) / 4);
            expect_kept_rows_are_recorded_rows(s, rec.path, rest != 0,
                                               exact != 0 ? std::vector<double>{} : c.tolerance);
            expect_promise_kept(s, rec, c.tolerance);
            // The exact search sees misses: at a thousandth of the tolerance most rows are far.
            const std::vector<double> tighter(static_cast<std::size_t>(rec.path.dof),
                                              c.tolerance[0] / 1000.0);
            EXPECT_GT(exact_check(s.trajectory.get(), rec.path, tighter).rows_missed,
                      rec.path.waypoint_count / 4);
            expect_duration_bounded(s, rec, knots != nullptr && rest == 0, c.tolerance);
            expect_full_retime_of_kept(s, rec, knots != nullptr, rest);
            // The same bits from a second call.
            const Simplified again = simplify(rec, c.tolerance, knots, rest, exact);
            EXPECT_EQ(again.rows, s.rows);
            const std::vector<double> first = knots_of(s.trajectory.get());
            const std::vector<double> second = knots_of(again.trajectory.get());
            ASSERT_EQ(first.size(), second.size());
            for (std::size_t i = 0; i < first.size(); ++i) {
                EXPECT_EQ(bits(first[i]), bits(second[i]));
            }
            EXPECT_EQ(bits(again.max_deviation), bits(s.max_deviation));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Synthetic, Recordings, ::testing::ValuesIn(recording_cases), NameField());

// A robot that stands still, comes back exactly to where it stood, or barely moves between two
// rows: equal rows are one stop, and no two kept rows in a row are equal.
TEST(Standstill, RunsOfEqualRowsAndReturnsToTheSamePlace) {
    const auto path_of = [](std::vector<double> rows, int32_t dof) {
        Recording rec{Path{std::move(rows), 0, dof, std::vector<double>(2, 1.0),
                           std::vector<double>(2, 3.0), std::vector<double>(2, 30.0)},
                      {},
                      0.0};
        rec.path.waypoint_count = static_cast<int32_t>(rec.path.waypoints.size()) / dof;
        return rec;
    };
    const std::vector<double> tolerance{1e-2};
    // Out and back to exactly the start, with a bump within the tolerance on the way back.
    const Recording out_and_back = path_of(
        {0.0, 0.0, 0.0, 0.0, 0.5, 0.2, 0.5, 0.2, 0.0, 0.0, 0.004, 0.0, 0.0, 0.0, 0.0, 0.0}, 2);
    const Simplified s = simplify(out_and_back, tolerance, nullptr);
    ASSERT_EQ(s.status, VELTRANE_TRAJECTORY_STATUS_OK) << veltrane_trajectory_last_error_message();
    // The start's run, the turn's run and the end's run (its last row); the return to the start
    // and the bump lie on the way back.
    EXPECT_EQ(s.rows, (std::vector<int32_t>{0, 2, 7}));
    expect_kept_rows_are_recorded_rows(s, out_and_back.path, false, tolerance);
    expect_promise_kept(s, out_and_back, tolerance);

    // A loop that ends where it started, all of it within the tolerance: the first and the last
    // row are equal and kept, so the row between them is kept too.
    const Recording loop = path_of({0.0, 0.0, 0.0, 0.0, 0.004, 0.001, 0.0, 0.0}, 2);
    const Simplified closed = simplify(loop, tolerance, nullptr);
    ASSERT_EQ(closed.status, VELTRANE_TRAJECTORY_STATUS_OK)
        << veltrane_trajectory_last_error_message();
    EXPECT_EQ(closed.rows, (std::vector<int32_t>{0, 2, 3}));
    expect_kept_rows_are_recorded_rows(closed, loop.path, false, tolerance);
    expect_promise_kept(closed, loop, tolerance);

    // Two rows, both the same: nothing to time.
    const Recording still = path_of({0.3, 0.1, 0.3, 0.1, 0.3, 0.1}, 2);
    const Simplified none = simplify(still, tolerance, nullptr);
    EXPECT_EQ(none.status, VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_EQ(none.trajectory, nullptr);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "输入非法：所有路点都相同，没有需要定时的运动");
}

// A long recording: 10^5 rows of 3 joints (400 s at 250 Hz), or VELTRANE_LONG_RECORDING_ROWS.
TEST(LongRecording, OfTenToTheFiveRows) {
    const char* const rows_text = std::getenv("VELTRANE_LONG_RECORDING_ROWS");
    const double rows = rows_text == nullptr ? 100000.0 : std::atof(rows_text);
    const Recording rec = record(seed(), {3, 250.0, rows / 250.0, 3e-5, 1e-4, true, false});
    ASSERT_GE(rec.path.waypoint_count, static_cast<int32_t>(rows));
    const Simplified s = simplify(rec, {2e-3}, rec.times.data());
    ASSERT_EQ(s.status, VELTRANE_TRAJECTORY_STATUS_OK) << veltrane_trajectory_last_error_message();
    EXPECT_LT(s.rows.size(), static_cast<std::size_t>(rows / 5.0));
    EXPECT_EQ(check_limits(s.trajectory.get(), rec.path).summary.within_limits, 1);
}

// The arguments of one call, valid until a case changes one of them.
struct Arguments {
    std::vector<double> waypoints{0.0, 0.0, 1.0, 0.5, 2.0, 0.0};
    int32_t count = 3;
    int32_t dof = 2;
    std::vector<double> velocity{1.0, 1.0};
    std::vector<double> tolerance{1e-3};
    int32_t tolerance_count = 1;
    std::vector<double> knots;
    VeltraneRetimeOptions options{0, 0, 0.0, nullptr, 0, 0};
};

// A recording made without the math library, so that its bits are the same on every platform:
// moves from rest to rest (quintic blends, each joint a little behind the one before) between
// targets drawn as integers scaled by powers of two, pauses, noise of integer draws, positions
// rounded to 1e-4.
Recording exact_recording(std::uint64_t seed, int32_t dof, int32_t count) {
    std::mt19937_64 generator(seed);
    const auto draw = [&] { return static_cast<double>(generator() >> 11) * 0x1p-53; };
    Recording rec{Path{{},
                       count,
                       dof,
                       std::vector<double>(static_cast<std::size_t>(dof), 1.0),
                       std::vector<double>(static_cast<std::size_t>(dof), 3.0),
                       std::vector<double>(static_cast<std::size_t>(dof), 30.0)},
                  {},
                  0.0};
    const auto joints = static_cast<std::size_t>(dof);
    std::vector<double> from(joints, 0.0), to(joints, 0.0);
    int32_t move_start = 0, move_length = 0, pause = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i == move_start + move_length + pause) {
            move_start = i;
            from = to;
            for (double& q : to) {
                q = q + (draw() - 0.5);
            }
            move_length = 150 + static_cast<int32_t>(draw() * 100.0);
            // Room for the last joint's lag before the next move.
            pause = 10 * dof;
            pause += static_cast<int32_t>(draw() * 60.0);
        }
        for (std::size_t j = 0; j < joints; ++j) {
            // Each joint starts a little later than the one before: a curve in joint space.
            const double lag = static_cast<double>(10 * j);
            const double s =
                std::clamp((static_cast<double>(i - move_start) - lag) / move_length, 0.0, 1.0);
            const double blend = s * s * s * (10.0 + (s * (-15.0 + (6.0 * s))));
            const double q = from[j] + ((to[j] - from[j]) * blend) + ((draw() - 0.5) * 4e-5);
            rec.path.waypoints.push_back(std::round(q / 1e-4) * 1e-4);
        }
        rec.times.push_back(static_cast<double>(i) / 250.0);
    }
    rec.duration = rec.times.back();
    return rec;
}

// Kept rows, knots, waypoints and deviation of simplified timings, folded as bits, against values
// the Linux and the Windows build must both reproduce. After an intended change of results, run
// with VELTRANE_TRAJECTORY_GOLDEN_PRINT=1 and paste the printed digests. Exact rows keep the bits
// they had before the band became the default.
TEST(SimplifiedGolden, EveryOutputHasTheStoredBits) {
    struct Stored {
        std::uint64_t seed;
        int32_t dof;
        int32_t count;
        int32_t exact_rows;
        std::uint64_t digest;
    };
    const Stored stored[] = {
        {1, 2, 700, 1, 0xa559d8be627230a3ull}, {2, 6, 900, 1, 0x1e3400bd163c6d89ull},
        {3, 7, 400, 1, 0x1e5ce2c9517e8d10ull}, {1, 2, 700, 0, 0xaa6786ddaf8b0d63ull},
        {2, 6, 900, 0, 0x907a0eafbccc60faull}, {3, 7, 400, 0, 0x6adc14283304ebc0ull},
    };
    for (const Stored& c : stored) {
        const Recording rec = exact_recording(c.seed, c.dof, c.count);
        Digest digest;
        for (int variant = 0; variant < 3; ++variant) {
            const Simplified s = simplify(rec, {2e-3}, variant == 0 ? nullptr : rec.times.data(),
                                          variant == 2 ? 1 : 0, c.exact_rows);
            ASSERT_EQ(s.status, VELTRANE_TRAJECTORY_STATUS_OK)
                << veltrane_trajectory_last_error_message();
            for (const int32_t row : s.rows) {
                digest.add(static_cast<double>(row));
            }
            digest.add(knots_of(s.trajectory.get()));
            digest.add(waypoints_of(s.trajectory.get()));
            digest.add(s.max_deviation);
        }
        if (std::getenv("VELTRANE_TRAJECTORY_GOLDEN_PRINT") != nullptr) {
            std::printf("{%llu, %d, %d, %d, 0x%016llxull},\n",
                        static_cast<unsigned long long>(c.seed), c.dof, c.count, c.exact_rows,
                        static_cast<unsigned long long>(digest.value));
        }
        EXPECT_EQ(digest.value, c.digest) << "recording " << c.seed;
    }
}

struct ArgumentCase {
    const char* name;
    void (*change)(Arguments&);
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) {
    return out << c.name;
}

class RejectedArguments : public ::testing::TestWithParam<ArgumentCase> {};

void with_knots(Arguments& a, std::vector<double> knots) {
    a.knots = std::move(knots);
    a.options.initial_knots = a.knots.data();
    a.options.initial_knot_count = static_cast<int32_t>(a.knots.size());
}

const ArgumentCase argument_cases[] = {
    {"one row", [](Arguments& a) { a.count = 1; },
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"no joints", [](Arguments& a) { a.dof = 0; },
     "输入非法：waypoint_count 必须至少为 2，dof 必须大于零"},
    {"zero limit", [](Arguments& a) { a.velocity[1] = 0.0; },
     "输入非法：速度、加速度和 jerk 限值必须全部为有限正数"},
    {"tolerance count", [](Arguments& a) { a.tolerance_count = 3; },
     "输入非法：tolerance_count 必须为 1 或等于 dof"},
    {"no tolerances", [](Arguments& a) { a.tolerance_count = 0; },
     "输入非法：tolerance_count 必须为 1 或等于 dof"},
    {"zero tolerance",
     [](Arguments& a) {
         a.tolerance = {1e-3, 0.0};
         a.tolerance_count = 2;
     },
     "输入非法：容差必须全部为有限正数"},
    {"NaN tolerance", [](Arguments& a) { a.tolerance[0] = NAN; },
     "输入非法：容差必须全部为有限正数"},
    {"negative period", [](Arguments& a) { a.options.period = -0.01; },
     "输入非法：period 必须为 0 或有限正数"},
    {"rest to rest 2", [](Arguments& a) { a.options.rest_to_rest = 2; },
     "输入非法：rest_to_rest 必须为 0 或 1"},
    {"budget 1", [](Arguments& a) { a.options.evaluation_budget = 1; },
     "输入非法：evaluation_budget 必须为 0 或至少为 2"},
    {"reserved", [](Arguments& a) { a.options.reserved = 1; }, "输入非法：reserved 必须为 0"},
    {"knot count",
     [](Arguments& a) {
         with_knots(a, {0.0, 1.0});
     },
     "输入非法：initial_knot_count 必须等于 waypoint_count（无初始时间节点时为 0）"},
    {"knots not increasing",
     [](Arguments& a) {
         with_knots(a, {0.0, 1.0, 1.0});
     },
     "输入非法：initial_knots 必须为严格递增的有限数"},
    {"infinite knot",
     [](Arguments& a) {
         with_knots(a, {0.0, 1.0, INFINITY});
     },
     "输入非法：initial_knots 必须为严格递增的有限数"},
    {"NaN position", [](Arguments& a) { a.waypoints[2] = NAN; },
     "输入非法：路点位置必须全部为有限数"},
    {"all rows equal",
     [](Arguments& a) {
         a.waypoints = {0.5, 0.5, 0.5, 0.5};
         a.count = 2;
     },
     "输入非法：所有路点都相同，没有需要定时的运动"},
};

TEST_P(RejectedArguments, GiveStatusOneTheirMessageAndNoOutput) {
    const ArgumentCase& c = GetParam();
    Arguments a;
    c.change(a);
    const std::vector<double> limits(2, 5.0);
    VeltraneTrajectory* out = reinterpret_cast<VeltraneTrajectory*>(&out);
    std::vector<int32_t> rows(4, -7);
    int32_t kept = -7;
    double deviation = -7.0;
    const int32_t status = veltrane_trajectory_simplify_retime(
        a.waypoints.data(), a.count, a.dof, a.velocity.data(), limits.data(), limits.data(),
        a.tolerance.data(), a.tolerance_count, &a.options, &out, rows.data(), &kept, &deviation);
    EXPECT_EQ(status, VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_EQ(std::string(veltrane_trajectory_last_error_message()), c.message);
    EXPECT_EQ(message_fault(status, veltrane_trajectory_last_error_message()), "");
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(rows, std::vector<int32_t>(4, -7));
    EXPECT_EQ(kept, -7);
    EXPECT_EQ(deviation, -7.0);
}

INSTANTIATE_TEST_SUITE_P(Simplify, RejectedArguments, ::testing::ValuesIn(argument_cases),
                         NameField());

TEST(RejectedArguments, NullPointers) {
    const Arguments valid;
    const std::vector<double> limits(2, 5.0);
    const std::vector<double> tolerance{1e-3};
    VeltraneTrajectory* out = nullptr;
    const auto call = [&](const double* waypoints, const double* velocity, const double* tol,
                          VeltraneTrajectory** into) {
        return veltrane_trajectory_simplify_retime(waypoints, 3, 2, velocity, limits.data(),
                                                   limits.data(), tol, 1, nullptr, into, nullptr,
                                                   nullptr, nullptr);
    };
    EXPECT_EQ(call(valid.waypoints.data(), limits.data(), tolerance.data(), nullptr),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：trajectory 输出指针不能为空");
    EXPECT_EQ(call(nullptr, limits.data(), tolerance.data(), &out),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：waypoints 输入指针不能为空");
    EXPECT_EQ(call(valid.waypoints.data(), nullptr, tolerance.data(), &out),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(),
                 "输入非法：velocity/acceleration/jerk 限值指针不能为空");
    EXPECT_EQ(call(valid.waypoints.data(), limits.data(), nullptr, &out),
              VELTRANE_TRAJECTORY_STATUS_INVALID_INPUT);
    EXPECT_STREQ(veltrane_trajectory_last_error_message(), "输入非法：tolerance 输入指针不能为空");
    // All outputs but the trajectory are optional.
    ASSERT_EQ(call(valid.waypoints.data(), limits.data(), tolerance.data(), &out),
              VELTRANE_TRAJECTORY_STATUS_OK);
    EXPECT_EQ(veltrane_trajectory_waypoint_count(out), 3);
    veltrane_trajectory_free(out);
}

}  // namespace
