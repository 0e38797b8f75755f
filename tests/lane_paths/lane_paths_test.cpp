// The planner through each lane path against the scalar reference planner, bit for bit: every
// status, message and output double, over a seeded campaign of ordinary and hostile problems
// (joint counts that fill packs partly, joints that never move, magnitudes at the cubic floor,
// overflowing joints, collapsing and absorbed segments). VNP_LANE_SEED and VNP_LANE_CASES change
// the seed and the number of problems; a failure names both and the case. A second campaign
// holds the failures of later iterations (zero spacing, pivot, overflow, non-finite scale) to
// the reference planner's status and message, after iterates kept and dropped, on extreme ranges
// (VNP_EXTREME_SEED, VNP_EXTREME_CASES, VNP_EXTREME_SECONDS).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/message_catalogue.hpp"
#include "icsp/icsp_plan.hpp"
#include "icsp/lane_dispatch.hpp"
#include "reference/reference_planner.hpp"
#include "segment/moments.hpp"

namespace {

using veltrane::icsp::choose_lane_path;
using veltrane::icsp::lane_kernel;
using veltrane::icsp::lane_kernel_of;
using veltrane::icsp::lane_path_supported;
using veltrane::icsp::LanePath;

// Kept from narrowest to widest: the dispatch test below takes the last path the processor has as
// the widest.
constexpr LanePath kPaths[] = {LanePath::Sse2, LanePath::Avx2, LanePath::Avx512};

// An unset or empty variable gives the fallback. Base 0 lets the value be decimal, hexadecimal
// with 0x or octal with a leading 0, and text that starts with no number reads as 0.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* const text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

const std::uint64_t kSeed = setting("VNP_LANE_SEED", 20261221);
const std::uint64_t kCases = setting("VNP_LANE_CASES", 600);

// Turns the engine's raw words into numbers by hand. The standard fixes what mt19937_64 yields but
// not what its distributions do with it, so std::uniform_real_distribution could give other draws
// for the same seed on another library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // The top 53 bits fill a double's significand exactly, so the factor is a multiple of 2^-53 in
    // [0, 1). A word of 2^63 shifts to 2^52 and gives 0.5, which uniform(2.0, 12.0) turns into
    // 7.0.
    double uniform(double low, double high) {
        return low + (high - low) * (static_cast<double>(engine_() >> 11) * 0x1p-53);
    }
    // Both ends are included: integer(4, 9) takes the word modulo 6 and adds 4. high must not be
    // below low.
    int integer(int low, int high) {
        return low + static_cast<int>(engine_() % static_cast<std::uint64_t>(high - low + 1));
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }

  private:
    std::mt19937_64 engine_;
};

// Waypoints are stored one after another, so joint j of waypoint i is at i * dof + j; the limits
// hold one value per joint.
struct Problem {
    std::size_t n = 0;
    std::size_t dof = 0;
    std::vector<double> waypoints, velocity, acceleration, jerk;
    veltrane::icsp::PlanOptions options{};
};

// Count is no family but the number of them. make_problem takes the index modulo it, so case 7 is
// 7 % 5 = 2, Overflowing.
enum class Family { Smooth, Walk, Overflowing, Collapsing, WideAndShort, Count };

// Builds a problem from kSeed and the index alone, so a case stays the same whatever the number of
// cases. The order of the draws is part of that: a draw added, removed or moved changes what comes
// after it.
Problem make_problem(std::uint64_t index) {
    // The multiplier, which wraps modulo 2^64, keeps neighbouring seeds apart. With a plain sum,
    // case 1 of one seed would be case 0 of the next.
    Random random(kSeed * 0x9E3779B97F4A7C15ULL + index);
    const auto family = static_cast<Family>(index % static_cast<std::uint64_t>(Family::Count));
    Problem p;
    // Four waypoints at least: the division by n - 1 below needs two, and the Collapsing family
    // writes the first three.
    p.n = static_cast<std::size_t>(family == Family::WideAndShort ? random.integer(4, 9)
                                                                  : random.integer(4, 220));
    p.dof = static_cast<std::size_t>(family == Family::WideAndShort ? random.integer(9, 40)
                                                                    : random.integer(1, 17));
    p.waypoints.assign(p.n * p.dof, 0.0);
    for (std::size_t j = 0; j < p.dof; ++j) {
        const double amplitude = std::pow(10.0, random.uniform(-1.0, 1.0));
        const double frequency = random.uniform(1.0, 9.0);
        const double phase = random.uniform(0.0, 6.3);
        // Some joints stay put (zero jerk everywhere), some move at the cubic floor.
        const bool still = family == Family::Walk && random.chance(0.15);
        // The && stops early outside the Walk family, so the other families spend no draw here.
        const double magnitude = family == Family::Walk && random.chance(0.2) ? 1e-13 : amplitude;
        double walk = 0.0;
        for (std::size_t i = 0; i < p.n; ++i) {
            const double s = static_cast<double>(i) / static_cast<double>(p.n - 1);
            double x = amplitude * std::sin(frequency * s + phase);
            if (family == Family::Walk) {
                // About one step in ten is exactly zero, which leaves two neighbouring waypoints
                // equal in this joint.
                walk += random.chance(0.1) ? 0.0 : magnitude * random.uniform(-1.0, 1.0);
                x = walk;
            }
            p.waypoints[i * p.dof + j] = still ? 0.25 : x;
        }
        p.velocity.push_back(random.uniform(0.5, 4.0));
        p.acceleration.push_back(random.uniform(2.0, 12.0));
        p.jerk.push_back(std::pow(10.0, random.uniform(0.0, 3.0)));
    }
    if (family == Family::Overflowing) {
        // One joint whose ratios overflow (a limit near the bottom of the doubles), or whose
        // positions are enormous.
        const auto j = static_cast<std::size_t>(random.integer(0, static_cast<int>(p.dof) - 1));
        // Either one limit becomes tiny but not zero (1e-322 is still a subnormal double), or the
        // joint's positions grow to at most about 1e151, which is itself finite.
        if (random.chance(0.5)) {
            std::vector<double>* const limits[] = {&p.velocity, &p.acceleration, &p.jerk};
            (*limits[random.integer(0, 2)])[j] = std::pow(10.0, random.uniform(-322.0, -300.0));
        } else {
            const double scale = std::pow(10.0, random.uniform(100.0, 150.0));
            for (std::size_t i = 0; i < p.n; ++i) {
                p.waypoints[i * p.dof + j] *= scale;
            }
        }
    }
    if (family == Family::Collapsing) {
        // Segments far shorter than the others: two at the start give a pivot below the
        // floor, one later a knot that the running time absorbs.
        const double tiny = std::pow(10.0, random.uniform(-18.0, -14.0));
        if (random.chance(0.5)) {
            for (std::size_t j = 0; j < p.dof; ++j) {
                p.waypoints[j] = 0.0;
                // Doubling is exact, so the first two segments have the same length, tiny, in each
                // joint.
                p.waypoints[p.dof + j] = tiny;
                p.waypoints[2 * p.dof + j] = tiny + tiny;
            }
        } else {
            const auto i = static_cast<std::size_t>(random.integer(1, static_cast<int>(p.n) - 1));
            for (std::size_t j = 0; j < p.dof; ++j) {
                // Next to a position near 1 the sum may round back to the position itself: 1e-18
                // vanishes there, while 1e-14 survives.
                p.waypoints[i * p.dof + j] = p.waypoints[(i - 1) * p.dof + j] + tiny;
            }
        }
    }
    p.options.convergence_threshold = std::pow(10.0, random.uniform(-6.0, 0.0));
    // Zero is drawn too, so the planners are also compared with no iterations allowed.
    p.options.max_iterations = static_cast<std::uint64_t>(random.integer(0, 25));
    p.options.enforce_final_scale = random.chance(0.5);
    p.options.final_scale_tolerance = random.uniform(0.0, 0.2);
    return p;
}

veltrane::icsp::PlanInputs inputs_of(const Problem& p) {
    return {p.waypoints, p.n, p.dof, p.velocity, p.acceleration, p.jerk};
}

// Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, neither of which == on doubles
// does.
std::vector<std::uint64_t> bits_of(std::span<const double> values) {
    std::vector<std::uint64_t> bits;
    for (const double value : values) {
        bits.push_back(std::bit_cast<std::uint64_t>(value));
    }
    return bits;
}

// The outcome by kind, so that the campaign can show it reached each one.
std::string outcome_kind(const veltrane::core::Expected<veltrane::icsp::IcspIterate>& outcome) {
    if (outcome) {
        return "success";
    }
    // The catalogue name found here is the key that the campaign's minimum counts look up. An
    // error whose pattern is not in the catalogue is counted under its whole message.
    for (const veltrane::core::CatalogueEntry& entry : veltrane::core::kMessageCatalogue) {
        if (entry.message.pattern == outcome.error().pattern()) {
            return std::string(entry.name);
        }
    }
    return std::string(outcome.error().message());
}

class LanePaths : public ::testing::TestWithParam<LanePath> {
  protected:
    void SetUp() override {
        if (!lane_path_supported(GetParam())) {
            GTEST_SKIP() << "this processor has no " << lane_kernel_of(GetParam()).name
                         << " lanes: skipped";
        }
        // Read before the switch below, which replaces the path in force for the whole process.
        restore_ = lane_kernel().path;
        ASSERT_TRUE(choose_lane_path(GetParam()));
    }
    void TearDown() override { choose_lane_path(restore_); }

  private:
    LanePath restore_ = LanePath::Sse2;
};

TEST_P(LanePaths, GiveTheReferencePlannersStatusMessageAndBits) {
    std::map<std::string, int> kinds;
    for (std::uint64_t index = 0; index < kCases; ++index) {
        SCOPED_TRACE("VNP_LANE_SEED=" + std::to_string(kSeed) + " VNP_LANE_CASES=" +
                     std::to_string(kCases) + " case " + std::to_string(index));
        const Problem problem = make_problem(index);
        const auto planned = veltrane::icsp::icsp_plan(inputs_of(problem), problem.options);
        const auto reference =
            veltrane::reference::reference_plan(inputs_of(problem), problem.options);
        // Fatal, because the code below reads the error or the value of both outcomes and needs
        // them to agree. If they differ, the message comes from the one that failed.
        ASSERT_EQ(static_cast<bool>(planned), static_cast<bool>(reference))
            << (planned ? reference.error().message() : planned.error().message());
        ++kinds[outcome_kind(reference)];
        if (!reference) {
            EXPECT_EQ(planned.error().kind(), reference.error().kind());
            EXPECT_EQ(planned.error().message(), reference.error().message());
            continue;
        }
        const auto& got = planned.value();
        const auto& want = reference.value();
        EXPECT_EQ(got.iterations, want.iterations);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got.convergence_metric),
                  std::bit_cast<std::uint64_t>(want.convergence_metric));
        EXPECT_EQ(bits_of(got.time_knots.span()), bits_of(want.time_knots.span()));
        EXPECT_EQ(bits_of(got.segment_durations.span()), bits_of(want.segment_durations.span()));
        EXPECT_EQ(bits_of(got.segment_scales.span()), bits_of(want.segment_scales.span()));
        // Stops at the first successful plan that finds a failure recorded, its own or an earlier
        // case's, rather than repeating it over the remaining cases.
        if (HasFailure()) {
            return;
        }
    }
    std::string figures;
    for (const auto& [kind, count] : kinds) {
        figures += " " + kind + "=" + std::to_string(count);
    }
    std::printf("[ figures  ] %s:%s\n", lane_kernel_of(GetParam()).name, figures.c_str());
    // The campaign must really reach the outcomes it is there for.
    if (kCases >= 600) {
        EXPECT_GE(kinds["success"], 100);
        EXPECT_GE(kinds["ScaleNotFinite"], 10);
        EXPECT_GE(kinds["FinalScaleExceeded"], 10);
        // Either pivot failure will do, so the two are added. A kind that never occurred reads as
        // 0 from the map and fails its check.
        EXPECT_GE(kinds["InvalidPivot"] + kinds["InvalidLastPivot"], 10);
        EXPECT_GE(kinds["KnotsNotIncreasing"], 10);
    }
}

// Positions, steps and limits spread over hundreds of decades, so that durations grow and
// shrink by huge factors between iterations and later iterations meet every failure the axis,
// the pivots and the scales can give.
Problem make_extreme_problem(Random& random) {
    Problem p;
    p.n = static_cast<std::size_t>(random.integer(4, 10));
    p.dof = static_cast<std::size_t>(random.integer(1, 3));
    p.waypoints.assign(p.n * p.dof, 0.0);
    for (std::size_t j = 0; j < p.dof; ++j) {
        const double scale = std::pow(10.0, random.uniform(-150.0, 150.0));
        // Steps either of the positions' own size or far smaller than the positions, whose
        // segments a long running time can then absorb.
        const double step =
            random.chance(0.5) ? scale : scale * std::pow(10.0, -random.uniform(0.0, 20.0));
        double x = random.chance(0.5) ? 0.0 : scale * random.uniform(-1.0, 1.0);
        for (std::size_t i = 0; i < p.n; ++i) {
            p.waypoints[i * p.dof + j] = x;
            x += step * random.uniform(-1.0, 1.0);
        }
        // Some joints' durations start near the top of the doubles, some joints' acceleration or
        // jerk peaks sit near it.
        const int top = random.integer(0, 3);
        p.velocity.push_back(top == 1 ? scale / std::pow(10.0, random.uniform(300.0, 308.3))
                                      : std::pow(10.0, random.uniform(-150.0, 150.0)));
        p.acceleration.push_back(std::pow(
            10.0, top == 2 ? random.uniform(290.0, 308.3) : random.uniform(-220.0, 220.0)));
        p.jerk.push_back(std::pow(
            10.0, top == 3 ? random.uniform(290.0, 308.3) : random.uniform(-220.0, 220.0)));
    }
    p.options.convergence_threshold = std::pow(10.0, random.uniform(-12.0, 0.0));
    p.options.max_iterations = static_cast<std::uint64_t>(random.integer(1, 60));
    p.options.enforce_final_scale = random.chance(0.5);
    p.options.final_scale_tolerance = random.uniform(0.0, 0.2);
    return p;
}

// A smooth path whose time is scaled (by the laws v ∝ x/t, a ∝ x/t², j ∝ x/t³) so that the
// converged timing sits near one of the edges of the doubles' range: segments near the pivots'
// floor, a time axis near the largest double, or jerk peaks near it. Iterations that wander
// around the timing then cross the edge late, after iterates kept and dropped.
Problem make_edge_problem(Random& random) {
    Problem p;
    p.n = static_cast<std::size_t>(random.integer(4, 10));
    p.dof = static_cast<std::size_t>(random.integer(1, 3));
    p.waypoints.assign(p.n * p.dof, 0.0);
    const int edge = random.integer(0, 2);
    double position = 1.0;
    double time = 1.0;
    if (edge == 0) {
        time = std::pow(10.0, random.uniform(-17.5, -15.0));
    } else if (edge == 1) {
        position = std::pow(10.0, random.uniform(100.0, 200.0));
        time = std::pow(10.0, random.uniform(306.0, 308.5));
    } else {
        position = std::pow(10.0, random.uniform(-12.0, 0.0));
    }
    const auto scaled = [](double limit) {
        return std::isnormal(limit) ? limit : std::numeric_limits<double>::max();
    };
    for (std::size_t j = 0; j < p.dof; ++j) {
        const double amplitude = position * std::pow(10.0, random.uniform(-1.0, 1.0));
        const double frequency = random.uniform(1.0, 9.0);
        const double phase = random.uniform(0.0, 6.3);
        for (std::size_t i = 0; i < p.n; ++i) {
            const double s = static_cast<double>(i) / static_cast<double>(p.n - 1);
            p.waypoints[i * p.dof + j] = amplitude * std::sin(frequency * s + phase);
        }
        p.velocity.push_back(scaled(random.uniform(0.5, 4.0) * position / time));
        p.acceleration.push_back(scaled(random.uniform(2.0, 12.0) * position / time / time));
        // At the third edge only jerk binds, with its limit near the largest double.
        if (edge == 2) {
            p.velocity.back() = std::numeric_limits<double>::max();
            p.acceleration.back() = std::numeric_limits<double>::max();
        }
        p.jerk.push_back(edge == 2 ? std::pow(10.0, random.uniform(305.5, 308.25))
                                   : scaled(std::pow(10.0, random.uniform(0.0, 3.0)) * position /
                                            time / time / time));
    }
    p.options.convergence_threshold = std::pow(10.0, random.uniform(-12.0, -3.0));
    p.options.max_iterations = static_cast<std::uint64_t>(random.integer(5, 80));
    p.options.enforce_final_scale = random.chance(0.5);
    p.options.final_scale_tolerance = random.uniform(0.0, 0.2);
    return p;
}

// `problem` with its time scaled by 2^x: the limits divided by 2^x, 4^x and 8^x, the
// waypoints as they are. From the second iteration on every duration is then about the
// unscaled problem's times 2^x (exactly, for a whole x, as long as nothing under- or
// overflows: the roots of the ratios scale exactly); the first iteration runs on the unscaled
// distances. A limit at the largest double stays there: it bounds nothing in either problem.
// False where a limit would leave the normal doubles.
bool scale_time(Problem& problem, double x) {
    const auto divide = [](double& limit, double by) {
        if (limit != std::numeric_limits<double>::max()) {
            limit = limit / by;
        }
        return std::isnormal(limit);
    };
    for (std::size_t j = 0; j < problem.dof; ++j) {
        if (!divide(problem.velocity[j], std::exp2(x)) ||
            !divide(problem.acceleration[j], std::exp2(2.0 * x)) ||
            !divide(problem.jerk[j], std::exp2(3.0 * x))) {
            return false;
        }
    }
    return true;
}

// A smooth problem of the campaign that iterates long, toward a tight threshold.
Problem make_long_problem(Random& random) {
    Problem p = make_problem(static_cast<std::uint64_t>(random.integer(0, 1 << 20)) *
                             static_cast<std::uint64_t>(Family::Count));
    // The first waypoints only: the long iterations are what matters here.
    p.n = std::min<std::size_t>(p.n, 24);
    p.waypoints.resize(p.n * p.dof);
    p.options.convergence_threshold = std::pow(10.0, random.uniform(-14.0, -6.0));
    p.options.max_iterations = static_cast<std::uint64_t>(random.integer(10, 60));
    // A third bound by velocity alone, whose time can then move to the top of the doubles; a
    // third with positions (and limits with them) near the top, where jerk peaks can overflow
    // while the durations stay above the pivots' floor.
    const int kind = random.integer(0, 2);
    if (kind == 1) {
        for (std::size_t j = 0; j < p.dof; ++j) {
            p.acceleration[j] = std::numeric_limits<double>::max();
            p.jerk[j] = std::numeric_limits<double>::max();
        }
    } else if (kind == 2) {
        const int m = random.integer(860, 1000);
        for (double& x : p.waypoints) {
            x = std::ldexp(x, m);
        }
        for (std::size_t j = 0; j < p.dof; ++j) {
            p.velocity[j] = std::ldexp(p.velocity[j], m);
            p.acceleration[j] = std::ldexp(p.acceleration[j], m);
            p.jerk[j] = std::ldexp(p.jerk[j], m);
        }
    }
    return p;
}

// A problem moved in time so that its iteration `k` (after an iterate that was kept or
// dropped, as `after_kept` asks) crosses an edge that the iterations before it stayed within:
// its time axis past the largest double, its durations below the pivots' floor, or its jerk
// peaks past the largest double. Empty when the draw has no such iteration.
std::optional<Problem> make_crossing_problem(Random& random, bool after_kept) {
    Problem problem = random.chance(0.5) ? make_extreme_problem(random) : make_long_problem(random);
    veltrane::reference::PlanTrace trace;
    (void)veltrane::reference::reference_plan(inputs_of(problem), problem.options, &trace);
    const auto& records = trace.iterations;
    std::vector<std::size_t> candidates;
    for (std::size_t k = 2; k < records.size(); ++k) {
        if (records[k - 1].kept == after_kept) {
            candidates.push_back(k);
        }
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    const std::size_t k = candidates[static_cast<std::size_t>(
        random.integer(0, static_cast<int>(candidates.size()) - 1))];
    // The iterations from the second to the one before k, which the scaled run must pass.
    double largest_total = 0.0;
    double smallest_pivot = INFINITY;
    double largest_jerk = 0.0;
    for (std::size_t i = 1; i < k; ++i) {
        largest_total = std::fmax(largest_total, records[i].total);
        smallest_pivot = std::fmin(smallest_pivot, records[i].smallest_pivot);
        largest_jerk = std::fmax(largest_jerk, records[i].largest_jerk);
    }
    const double top = std::numeric_limits<double>::max();
    // The range of log2 of the time scale in which iteration k crosses and no earlier one does.
    double low = 0.0;
    double high = 0.0;
    switch (random.integer(0, 2)) {
        case 0:  // the axis overflows
            low = std::log2(top / records[k].total);
            high = std::log2(top / largest_total);
            break;
        case 1:  // a pivot falls to its floor
            low = std::log2(veltrane::segment::kPivotFloor / smallest_pivot);
            high = std::log2(veltrane::segment::kPivotFloor / records[k].smallest_pivot);
            break;
        default:  // a jerk peak overflows (peaks scale by 8^-x) before any pivot fails
            low = std::log2(largest_jerk / top) / 3.0;
            high = std::log2(records[k].largest_jerk / top) / 3.0;
            low = std::fmax(low, std::log2(4.0 * veltrane::segment::kPivotFloor /
                                           std::fmin(smallest_pivot, records[k].smallest_pivot)));
            break;
    }
    // A margin well above the rounding by which the scaled iterations differ from the base's.
    if (!(high - low > 1e-9)) {
        return std::nullopt;
    }
    const double x = high - low > 2.0
                         ? std::floor(random.uniform(low + 0.5, high - 0.5))
                         : random.uniform(low + 0.25 * (high - low), high - 0.25 * (high - low));
    if (!scale_time(problem, x)) {
        return std::nullopt;
    }
    return problem;
}

const char* later_failure_kind(const veltrane::core::PlanError& error);

// An extreme problem whose axis or pivots fail in an iteration after the first, moved in time
// (by a whole power of two, so that its iterations are the base's, scaled) until that iteration
// instead overflows (a zero spacing: the same durations, at the top of the doubles) or gets its
// pivots back and measures its splines (a pivot: a segment that collapsed beside long ones,
// whose peaks then leave the doubles). Empty when the draw fails otherwise.
std::optional<Problem> make_moved_failure(Random& random) {
    Problem problem = make_extreme_problem(random);
    veltrane::reference::PlanTrace trace;
    const auto planned =
        veltrane::reference::reference_plan(inputs_of(problem), problem.options, &trace);
    if (planned || !trace.failed || trace.failed_iteration < 2) {
        return std::nullopt;
    }
    const auto& records = trace.iterations;
    double largest_total = 0.0;
    double smallest_pivot = INFINITY;
    for (std::size_t i = 1; i < records.size(); ++i) {
        largest_total = std::fmax(largest_total, records[i].total);
        smallest_pivot = std::fmin(smallest_pivot, records[i].smallest_pivot);
    }
    double largest = 0.0;
    for (const double duration : trace.failed_durations) {
        largest = std::fmax(largest, duration);
    }
    const double top = std::numeric_limits<double>::max();
    const std::string_view kind =
        later_failure_kind(planned.error()) != nullptr ? later_failure_kind(planned.error()) : "";
    double low = 0.0;
    double high = 0.0;
    if (kind == "spacing") {
        low = std::ceil(std::log2(top / largest));
        high = std::floor(std::log2(top / largest_total)) - 1.0;
    } else if (kind == "pivot") {
        // Above the floor by far, below the top by far.
        low = std::ceil(std::log2(16.0 * veltrane::segment::kPivotFloor / smallest_pivot)) + 40.0;
        high = std::floor(std::log2(top / largest_total)) - 40.0;
        low = std::fmax(low, std::ceil(std::log2(16.0 * veltrane::segment::kPivotFloor)) + 60.0);
    } else {
        return std::nullopt;
    }
    if (!(high >= low)) {
        return std::nullopt;
    }
    const double x = low + std::floor(random.uniform(0.0, high - low + 1.0));
    if (!scale_time(problem, std::fmin(x, high))) {
        return std::nullopt;
    }
    return problem;
}

// What went wrong in an iteration after the first, by the catalogue's kinds of failure there.
const char* later_failure_kind(const veltrane::core::PlanError& error) {
    namespace messages = veltrane::core::messages;
    const auto is = [&](const veltrane::core::Message& message) {
        return error.pattern() == message.pattern;
    };
    if (is(messages::KnotsNotIncreasing)) {
        return "spacing";
    }
    if (is(messages::InvalidPivot) || is(messages::InvalidLastPivot)) {
        return "pivot";
    }
    // The axis's sum or one duration past the largest double.
    if (is(messages::TimeAxisOverflow) || is(messages::DurationNotPositive)) {
        return "overflow";
    }
    if (is(messages::ScaleNotFinite)) {
        return "scale";
    }
    return nullptr;
}

const std::uint64_t kExtremeSeed = setting("VNP_EXTREME_SEED", 20270104);
const std::uint64_t kExtremeCases = setting("VNP_EXTREME_CASES", 30000);
// The random problems also end after this many seconds' work on one path.
const std::uint64_t kExtremeSeconds = setting("VNP_EXTREME_SECONDS", 20);

// Problems from longer searches that end in each of those failures after each kind of iterate,
// the rarest among them: one duration or the axis past the largest double after a dropped
// iterate, peaks past it after a kept or a dropped one. The campaign plans them first.
std::vector<Problem> rare_later_failures() {
    const auto problem = [](std::size_t n, std::size_t dof, std::vector<double> waypoints,
                            std::vector<double> velocity, std::vector<double> acceleration,
                            std::vector<double> jerk, veltrane::icsp::PlanOptions options) {
        return Problem{n,
                       dof,
                       std::move(waypoints),
                       std::move(velocity),
                       std::move(acceleration),
                       std::move(jerk),
                       options};
    };
    return {
        // a zero spacing, a pivot and an overflow after a kept iterate, a zero spacing and a
        // pivot after a dropped one: the random classes meet these often, but a slow run (under
        // valgrind, say) may stop at its time bound before it has met each
        problem(4, 3,
                {0x0p+0, -0x1.ec113eed167c2p+35, -0x1.2eef6cea8d98p+312, 0x1.277797700ff92p-173,
                 -0x1.7571ad35905fp+36, -0x1.e52876f2dbe3ap+312, -0x1.9c2f549417b1ap-174,
                 0x1.2ff209240a21p+35, -0x1.e1e72921f18fdp+312, -0x1.b98d568704f49p-171,
                 0x1.cfdcc4b4a325p+35, -0x1.b0bcc314ac9fep+311},
                {0x1.5aa0546cc3c21p-345, 0x1.a69ae92e57335p-391, 0x1.4af9b3af5285p+423},
                {0x1.c9e5b581010bep+353, 0x1.ca516e13cb01fp+1015, 0x1.26af775ea5f25p+1009},
                {0x1.4ec9f07954e1cp+977, 0x1.3a8a154758725p+314, 0x1.50818757e3a5ap-290},
                {0x1.a9d8a1a909ecbp-28, 58, false, 0x1.49991d34b6058p-3}),
        problem(6, 1,
                {0x0p+0, -0x1.754c4ea8a4d6bp-16, -0x1.18d7036827a9bp-14, -0x1.73e072ce714d4p-14,
                 -0x1.ee0de02f25afap-14, -0x1.1c2bfa0283c72p-13},
                {0x1.3afdad86e421cp+257}, {0x1.77f629d6f805p+978}, {0x1.3bec83533623ap+574},
                {0x1.6bdeed5f6c065p-11, 35, true, 0x1.d92691291d32dp-4}),
        problem(4, 1,
                {-0x1.148e6ed0e13ep+126, -0x1.2af709d2ec79ap+124, -0x1.79963e4658645p+125,
                 0x1.2b7e2b44c026p+122},
                {0x1.12dbb9513edf4p-898}, {0x1.0a5227dfbf588p-612}, {0x1.14ae3be4541d8p-464},
                {0x1.bbd0cb67191f7p-32, 24, true, 0x1.6b3c1ffd0caddp-3}),
        problem(6, 1,
                {0x1.d78e670f69098p+75, 0x1.d78e7fb135856p+75, 0x1.d78e9b7d0ea1p+75,
                 0x1.d78ea01b0e8b3p+75, 0x1.d78e90734ac79p+75, 0x1.d78ea8b3926eap+75},
                {0x1.7e9388ae1c66ap-471}, {0x1.e65fb4529107p+1020}, {0x1.2deeb28131b03p-395},
                {0x1.56e6a6eb0b6a6p-25, 30, true, 0x1.df341a7b55d2p-6}),
        problem(6, 2,
                {0x0p+0, -0x1.c709f3255cf94p-322, 0x1.8d6c3e77d3a45p+196, -0x1.c709f3255cf94p-322,
                 0x1.10b3613eca0cdp+197, -0x1.c709f3255cf94p-322, 0x1.8069d1ce254b8p+197,
                 -0x1.c709f3255cf94p-322, 0x1.e9e35270222a7p+196, -0x1.c709f3255cf94p-322,
                 0x1.a7b14941f9b7ap+196, -0x1.c709f3255cf94p-322},
                {0x1.1b073ea1c9a03p+252, 0x1.a5b639153f009p-310},
                {0x1.975b4cfcc4903p+1010, 0x1.0b8617c0caf5fp+55},
                {0x1.c44cd2f12f8cbp+348, 0x1.ac74fe05fadf8p-411},
                {0x1.22c49a8d74a73p-26, 59, true, 0x1.3409db02b129ap-8}),
        // overflow after a dropped iterate
        problem(4, 1,
                {0x1.05daa9bab9f6p+360, 0x1.05daa9bab9f61p+360, 0x1.05daa9bab9f6p+360,
                 0x1.05daa9bab9f61p+360},
                {0x1.b45d17ba9e079p-403}, {0x1.aae24faff90a4p-382}, {0x1.e591a918e01f7p-3},
                {0x1.7adcd2c360aacp-15, 30, false, 0x1.ba151a010222p-4}),
        problem(4, 1,
                {0x1.108633fff199dp+335, 0x1.108633fff199bp+335, 0x1.108633fff199cp+335,
                 0x1.108633fff199dp+335},
                {0x1.616aa615ee2c1p-291}, {0x1.b1bd80bd79a96p+309}, {0x1.309ecab8295e3p+966},
                {0x1.d9bc77334ca7bp-2, 35, false, 0x1.182c6187cf27p-4}),
        // peaks past the largest double after a kept iterate
        problem(4, 1,
                {-0x1.2881a8ddf31dcp+85, -0x1.2881a8ddf31dbp+85, -0x1.2881a8ddf31dcp+85,
                 -0x1.2881a8ddf31dbp+85},
                {0x1.089c2a1d30a09p-913}, {0x1.286e0eaca9ab6p+531}, {0x1.8bc10d400ba16p+505},
                {0x1.2bd9bd6d58717p-30, 48, false, 0x1.ca0c67f2b940cp-4}),
        problem(4, 2,
                {0x0p+0, 0x1.933b6d3dc67ep+336, 0x1.a39f94f6390a5p+107, 0x1.933b6d3dc67ep+336,
                 -0x1.1b45ea253a442p+106, 0x1.933b6d3dc67dbp+336, -0x1.81db7214846b8p+107,
                 0x1.933b6d3dc67dcp+336},
                {0x1.44f2c1478b391p+240, 0x1.3fc256d14533cp-682},
                {0x1.3832f568b68f3p-693, 0x1.ced9ba61713cp+407},
                {0x1.9014a137c2ec7p+1017, 0x1.715e12410858cp+34},
                {0x1.8786d5b3ebc45p-25, 5, true, 0x1.f15238e9a6a64p-4}),
        // peaks past the largest double after a dropped iterate: a first step far below the
        // others (its pivot, twice its duration, is never held to the floor) whose jerk sits
        // just under a limit near the largest double, until the neighbours' durations move and
        // it overshoots
        problem(4, 1,
                {0x0p+0, 0x1.712d512223d3bp-291, 0x1.7da76b813678fp+495, -0x1.1a4317b2a1c08p+492},
                {0x1.4a3241c814e74p+538}, {0x1.fffffffffffffp+1023}, {0x1.4165a62ecdb73p+1023},
                {0x1.2fdcdef5a5431p-12, 68, false, 0x1.999999999999ap-4}),
        problem(5, 2,
                {0x0p+0, 0x0p+0, 0x1.10941050dfbfep-463, 0x1.48dadad81191bp-336,
                 -0x1.0b31deff6b046p+494, -0x1.496f693ae6859p+488, -0x1.fbcdbc9a53246p+494,
                 -0x1.f8dca6a49433ap+489, -0x1.2ab496f68d069p+495, -0x1.7f3594c063b24p+487},
                {0x1.12f184ee99808p+533, 0x1.0ef5279a8c666p+528},
                {0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023},
                {0x1.c54791851cf7bp+1023, 0x1.3193818a3da75p+1023},
                {0x1.41b65f23136ebp-34, 20, false, 0x1.999999999999ap-4}),
        problem(6, 1,
                {0x0p+0, 0x1.169534d7d24a3p-425, 0x1.86093da1b61f6p+498, 0x1.abc0c79fc2db8p+499,
                 0x1.03a3f8d38653ap+498, 0x1.4605eecf52eebp+499},
                {0x1.76363332421e6p+519}, {0x1.17fbf1aa33c67p+549}, {0x1.27c0aa818c6e9p+1023},
                {0x1.0f93df4581b5bp-27, 79, false, 0x1.999999999999ap-4}),
        problem(7, 1,
                {0x0p+0, 0x1.32e9727ae53edp-498, 0x1.f2a8fa79c23d9p+418, 0x1.1bb8510df64f2p+419,
                 -0x1.da7686a1678ep+416, -0x1.831cb5227b0bep+419, -0x1.c1604a89b88fp+416},
                {0x1.109417938d8e4p+468}, {0x1.fffffffffffffp+1023}, {0x1.fd844113e61e6p+1023},
                {0x1.779cabc87f531p-27, 33, false, 0x1.999999999999ap-4}),
    };
}

// The iterations after the first, where the durations come from the iterate before: every
// failure there (status, message, and so the segment or node it names) must be the reference
// planner's, after an iterate that was kept and after one that was not.
TEST_P(LanePaths, LaterFailuresAfterKeptAndDroppedIteratesAreTheReferencePlanners) {
    std::map<std::string, std::uint64_t> met;
    // One problem against the reference planner; false once it differs.
    const auto compare = [&](const Problem& problem, const std::string& name) {
        veltrane::reference::PlanTrace trace;
        const auto planned = veltrane::icsp::icsp_plan(inputs_of(problem), problem.options);
        const auto reference =
            veltrane::reference::reference_plan(inputs_of(problem), problem.options, &trace);
        EXPECT_EQ(static_cast<bool>(planned), static_cast<bool>(reference))
            << name << ": " << (planned ? reference.error().message() : planned.error().message());
        if (static_cast<bool>(planned) != static_cast<bool>(reference)) {
            return false;
        }
        if (reference) {
            return true;
        }
        EXPECT_EQ(planned.error().kind(), reference.error().kind()) << name;
        EXPECT_EQ(planned.error().message(), reference.error().message()) << name;
        const char* const kind = later_failure_kind(reference.error());
        if (kind != nullptr && trace.failed && trace.failed_iteration > 0) {
            const bool kept = trace.iterations[trace.failed_iteration - 1].kept;
            ++met[std::string(kind) + "/" + (kept ? "kept" : "dropped")];
        }
        return planned.error().message() == reference.error().message();
    };
    const std::vector<Problem> rare = rare_later_failures();
    for (std::size_t r = 0; r < rare.size(); ++r) {
        ASSERT_TRUE(compare(rare[r], "rare problem " + std::to_string(r)));
    }
    const std::size_t stored_combinations = met.size();
    Random random(kExtremeSeed);
    const auto started = std::chrono::steady_clock::now();
    const auto in_time = [&] {
        return std::chrono::steady_clock::now() - started <
               std::chrono::seconds(static_cast<std::int64_t>(kExtremeSeconds));
    };
    std::uint64_t index = 0;
    for (; index < kExtremeCases && in_time(); ++index) {
        std::optional<Problem> drawn;
        switch (index % 5) {
            case 0:
                drawn = make_extreme_problem(random);
                break;
            case 1:
                drawn = make_edge_problem(random);
                break;
            case 2:
                drawn = make_moved_failure(random);
                break;
            default:
                drawn = make_crossing_problem(random, index % 5 == 3);
                break;
        }
        if (drawn) {
            ASSERT_TRUE(compare(*drawn, "VNP_EXTREME_SEED=" + std::to_string(kExtremeSeed) +
                                            " case " + std::to_string(index)));
        }
    }
    std::string figures;
    for (const auto& [combination, count] : met) {
        figures += " " + combination + "=" + std::to_string(count);
    }
    std::printf("[ figures  ] %s: %llu problems,%s\n", lane_kernel_of(GetParam()).name,
                static_cast<unsigned long long>(index), figures.c_str());
    // The campaign must have met every kind of failure after both kinds of iterate.
    for (const char* kind : {"spacing", "pivot", "overflow", "scale"}) {
        for (const char* kept : {"kept", "dropped"}) {
            EXPECT_GT(met[std::string(kind) + "/" + kept], 0u) << kind << " after " << kept;
        }
    }
    EXPECT_EQ(stored_combinations, 8u) << "the stored problems alone should meet all eight";
}

INSTANTIATE_TEST_SUITE_P(Paths, LanePaths, ::testing::ValuesIn(kPaths), [](const auto& info) {
    return std::string(lane_kernel_of(info.param).name);
});

// What the processor has, asked through the compiler's run-time support rather than the
// library's own cpuid probe (both look at what the operating system saves as well).
bool processor_has(LanePath path) {
    switch (path) {
        case LanePath::Sse2:
            return __builtin_cpu_supports("sse2");
        case LanePath::Avx2:
            return __builtin_cpu_supports("avx2");
        case LanePath::Avx512:
            // The path needs the four extensions together; a processor with avx512f alone counts
            // as lacking it.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
    }
    return false;
}

TEST(LaneDispatch, ChoosesTheWidestPathTheProcessorHas) {
    __builtin_cpu_init();
    std::string supported;
    LanePath widest = LanePath::Sse2;
    for (const LanePath path : kPaths) {
        EXPECT_EQ(lane_path_supported(path), processor_has(path)) << lane_kernel_of(path).name;
        // The last hit stays: with sse2 and avx2 but no avx512, widest ends as Avx2.
        if (processor_has(path)) {
            widest = path;
            supported += std::string(" ") + lane_kernel_of(path).name;
        }
    }
    std::printf("[ figures  ] this processor runs:%s\n", supported.c_str());
    // Looks at the choice in force, so it needs the tests run earlier in the process to have left
    // the widest path chosen.
    EXPECT_EQ(lane_kernel().path, widest);
}

TEST(LaneDispatch, RefusesAPathTheProcessorLacks) {
    __builtin_cpu_init();
    // A refusal must return false and also leave this path in force.
    const LanePath before = lane_kernel().path;
    int lacking = 0;
    for (const LanePath path : kPaths) {
        if (!processor_has(path)) {
            ++lacking;
            EXPECT_FALSE(choose_lane_path(path)) << lane_kernel_of(path).name;
            EXPECT_EQ(lane_kernel().path, before);
        }
    }
    // With nothing lacking, the loop has checked nothing, so the test reports a skip instead of a
    // pass.
    if (lacking == 0) {
        GTEST_SKIP() << "this processor has every path: there is none to refuse";
    }
}

}  // namespace
