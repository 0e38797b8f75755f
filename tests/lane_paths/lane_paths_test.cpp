// The planner through each lane path against the scalar reference planner, bit for bit: every
// status, message and output double, over a seeded campaign of ordinary and hostile problems
// (joint counts that fill packs partly, joints that never move, magnitudes at the cubic floor,
// overflowing joints, collapsing and absorbed segments). VNP_LANE_SEED and VNP_LANE_CASES change
// the seed and the number of problems; a failure names both and the case.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/message_catalogue.hpp"
#include "icsp/icsp_plan.hpp"
#include "icsp/lane_dispatch.hpp"
#include "reference/reference_planner.hpp"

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
