// Properties of veltrane_icsp_plan that must hold on every well-conditioned problem, checked on
// seeded random problems through the public C interface only.
//
// The problems are smooth sweeps of 1 to 6 joints through 8 to 20 waypoints, the kind of motion
// the iteration converges on. VNP_PROPERTY_SEED and VNP_PROPERTY_CASES change the seed and the
// number of problems; every failure names the seed and the case so it can be replayed.
//
// The library exposes the kept time axis and scale factors but not its splines, so the test
// rebuilds each joint's clamped cubic spline over the returned knots with its own solver, for the
// knot velocities in long double, and measures the peaks itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "environment_number.hpp"
#include "reference/long_double_spline.hpp"
#include "support/problem.hpp"
#include "veltrane_native_planning.h"

namespace {

constexpr std::uint64_t kDefaultSeed = 0x5EED'2024'0611ULL;
constexpr std::uint64_t kDefaultCases = 200;
constexpr double kThreshold = 1e-3;
constexpr int32_t kMaxIterations = 200;
// Samples per segment for the dense peak search.
constexpr int kSamples = 200;

// ---------------------------------------------------------------------------------------------
// Run settings

using test_settings::environment_number;

struct RunSettings {
    std::uint64_t seed;
    std::uint64_t cases;
};

// A value that does not parse fails the test and runs no case, rather than silently running
// something else than what was asked for.
RunSettings read_settings() {
    const auto seed = environment_number("VNP_PROPERTY_SEED", kDefaultSeed);
    const auto cases = environment_number("VNP_PROPERTY_CASES", kDefaultCases);
    if (!seed || !cases || *cases == 0) {
        ADD_FAILURE() << "VNP_PROPERTY_SEED must be a number and VNP_PROPERTY_CASES a positive one";
        return RunSettings{0, 0};
    }
    return RunSettings{*seed, *cases};
}

std::string case_label(const RunSettings& settings, std::uint64_t index) {
    return "VNP_PROPERTY_SEED=" + std::to_string(settings.seed) +
           " VNP_PROPERTY_CASES=" + std::to_string(settings.cases) + " case " +
           std::to_string(index);
}

// ---------------------------------------------------------------------------------------------
// Problems

// Uniform doubles from the 53 high bits of mt19937_64, whose output sequence the standard fixes,
// so a seed names the same problems with every standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    double uniform(double low, double high) {
        const double unit = static_cast<double>(engine_() >> 11) * 0x1p-53;
        return low + (high - low) * unit;
    }
    int32_t integer(int32_t low, int32_t high) {
        const auto span = static_cast<std::uint64_t>(high - low + 1);
        return low + static_cast<int32_t>(engine_() % span);
    }

  private:
    std::mt19937_64 engine_;
};

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E37'79B9'7F4A'7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58'476D'1CE4'E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D0'49BB'1331'11EBULL;
    return x ^ (x >> 31);
}

using veltrane::test_support::Problem;

// A sweep of every joint over four to six radians of phase with its own amplitude, phase and
// drift, in radians and seconds, with limits of an ordinary arm.
Problem make_problem(const RunSettings& settings, std::uint64_t index) {
    Random random(mix(settings.seed ^ mix(index)));
    Problem problem;
    problem.waypoint_count = random.integer(8, 20);
    problem.dof = random.integer(1, 6);
    const auto n = static_cast<std::size_t>(problem.waypoint_count);
    const auto dof = static_cast<std::size_t>(problem.dof);
    problem.waypoints.assign(n * dof, 0.0);
    for (std::size_t j = 0; j < dof; ++j) {
        const double amplitude = random.uniform(0.8, 2.0);
        const double frequency = random.uniform(4.0, 6.0);
        const double phase = random.uniform(0.0, 6.283185307179586);
        const double drift = random.uniform(-0.5, 0.5);
        for (std::size_t i = 0; i < n; ++i) {
            const double s = static_cast<double>(i) / static_cast<double>(n - 1);
            problem.waypoints[i * dof + j] =
                amplitude * std::sin(frequency * s + phase) + drift * s;
        }
        problem.velocity.push_back(random.uniform(1.5, 4.0));
        problem.acceleration.push_back(random.uniform(4.0, 10.0));
        problem.jerk.push_back(random.uniform(30.0, 80.0));
    }
    return problem;
}

IcspOptions default_options() {
    return IcspOptions{kThreshold, kMaxIterations, 0, 0.05};
}

// ---------------------------------------------------------------------------------------------
// Planning

// An owned copy of one call's outcome. The arrays are copied only when their counts are the
// expected ones, so a wrong count fails an assertion instead of reading out of bounds.
struct Plan {
    int32_t status = -1;
    bool result_was_null = true;
    std::string message;
    int32_t knot_count = 0;
    int32_t duration_count = 0;
    int32_t scale_count = 0;
    std::vector<double> knots;
    std::vector<double> durations;
    std::vector<double> scales;
    int32_t iterations = 0;
    double metric = 0.0;

    bool converged() const { return metric < kThreshold; }
};

std::vector<double> copy_array(const double* data, int32_t count, int32_t expected) {
    if (data == nullptr || count != expected) {
        return {};
    }
    return std::vector<double>(data, data + count);
}

Plan plan_with(const double* waypoints, int32_t waypoint_count, int32_t dof, const double* velocity,
               const double* acceleration, const double* jerk, const IcspOptions& options) {
    Plan plan;
    IcspResult* result = nullptr;
    plan.status = veltrane_icsp_plan(waypoints, waypoint_count, dof, velocity, acceleration, jerk,
                                     &options, &result);
    plan.message = veltrane_last_error_message();
    plan.result_was_null = result == nullptr;
    if (result != nullptr) {
        plan.knot_count = result->time_knot_count;
        plan.duration_count = result->segment_duration_count;
        plan.scale_count = result->segment_scale_count;
        plan.knots = copy_array(result->time_knots, result->time_knot_count, waypoint_count);
        plan.durations = copy_array(result->segment_durations, result->segment_duration_count,
                                    waypoint_count - 1);
        plan.scales =
            copy_array(result->segment_scales, result->segment_scale_count, waypoint_count - 1);
        plan.iterations = result->iterations;
        plan.metric = result->convergence_metric;
        veltrane_icsp_result_free(result);
    }
    return plan;
}

Plan plan(const Problem& problem, const IcspOptions& options) {
    return plan_with(problem.waypoints.data(), problem.waypoint_count, problem.dof,
                     problem.velocity.data(), problem.acceleration.data(), problem.jerk.data(),
                     options);
}

Plan plan(const Problem& problem) {
    return plan(problem, default_options());
}

// A usable plan: status 0, a record, and arrays of the right lengths. Checked before anything
// reads the arrays.
::testing::AssertionResult is_complete(const Plan& plan, const Problem& problem) {
    if (plan.status != VELTRANE_STATUS_OK || plan.result_was_null) {
        return ::testing::AssertionFailure()
               << "status " << plan.status << (plan.result_was_null ? ", no record" : "")
               << ", message \"" << plan.message << "\"";
    }
    const int32_t segments = problem.waypoint_count - 1;
    if (plan.knot_count != problem.waypoint_count || plan.duration_count != segments ||
        plan.scale_count != segments || plan.knots.empty() || plan.durations.empty() ||
        plan.scales.empty()) {
        return ::testing::AssertionFailure()
               << "counts " << plan.knot_count << "/" << plan.duration_count << "/"
               << plan.scale_count << " for " << problem.waypoint_count << " waypoints";
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Bit comparison

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

::testing::AssertionResult same_bits(const std::vector<double>& expected,
                                     const std::vector<double>& actual) {
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure()
               << "lengths " << expected.size() << " and " << actual.size();
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (bits(expected[i]) != bits(actual[i])) {
            return ::testing::AssertionFailure() << "element " << i << ": " << std::hexfloat
                                                 << expected[i] << " vs " << actual[i];
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_plan(const Plan& expected, const Plan& actual) {
    if (expected.status != actual.status || expected.iterations != actual.iterations ||
        bits(expected.metric) != bits(actual.metric)) {
        return ::testing::AssertionFailure()
               << "status/iterations/metric " << expected.status << "/" << expected.iterations
               << "/" << std::hexfloat << expected.metric << " vs " << actual.status << "/"
               << actual.iterations << "/" << actual.metric;
    }
    for (const auto& [name, a, b] :
         {std::tuple{"time_knots", &expected.knots, &actual.knots},
          std::tuple{"segment_durations", &expected.durations, &actual.durations},
          std::tuple{"segment_scales", &expected.scales, &actual.scales}}) {
        const auto equal = same_bits(*a, *b);
        if (!equal) {
            return ::testing::AssertionFailure() << name << ": " << equal.message();
        }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// Independent spline reconstruction

using veltrane::reference::clamped_spline;
using veltrane::reference::Cubic;
using veltrane::reference::Real;

std::vector<std::vector<Cubic>> reconstruct(const Problem& problem,
                                            const std::vector<double>& knots) {
    std::vector<std::vector<Cubic>> joints;
    for (int32_t j = 0; j < problem.dof; ++j) {
        std::vector<Real> positions;
        for (int32_t i = 0; i < problem.waypoint_count; ++i) {
            positions.push_back(problem.at(i, j));
        }
        joints.push_back(clamped_spline(knots, positions));
    }
    return joints;
}

Real factor_at(Real velocity, Real acceleration, Real jerk, std::size_t joint,
               const Problem& problem) {
    const Real rv = std::fabs(velocity) / problem.velocity[joint];
    const Real ra = std::sqrt(std::fabs(acceleration) / problem.acceleration[joint]);
    const Real rj = std::cbrt(std::fabs(jerk) / problem.jerk[joint]);
    return std::max({rv, ra, rj});
}

struct SegmentPeaks {
    Real dense;     // largest factor over kSamples + 1 evenly spaced points
    Real exact;     // largest factor with the velocity peak located analytically
    Real sampling;  // how far below the true velocity factor the dense one can lie
};

// The velocity is a parabola in the segment, so its peak is at an end or at its vertex; the
// acceleration is linear and peaks at an end; the jerk is constant. Between samples h / kSamples
// apart the vertex is at most h / (2 kSamples) from a sample, where the parabola has dropped by
// at most 3 |c3| (h / (2 kSamples))².
SegmentPeaks segment_peaks(const std::vector<std::vector<Cubic>>& joints, std::size_t segment,
                           const Problem& problem) {
    SegmentPeaks peaks{0, 0, 0};
    for (std::size_t j = 0; j < joints.size(); ++j) {
        const Cubic& cubic = joints[j][segment];
        for (int k = 0; k <= kSamples; ++k) {
            const Real t = cubic.h * k / kSamples;
            peaks.dense = std::max(peaks.dense, factor_at(cubic.velocity(t), cubic.acceleration(t),
                                                          cubic.jerk(), j, problem));
        }
        peaks.exact = std::max(
            peaks.exact,
            factor_at(cubic.peak_velocity(), cubic.peak_acceleration(), cubic.jerk(), j, problem));
        const Real half_gap = cubic.h / (2 * kSamples);
        peaks.sampling = std::max(
            peaks.sampling, 3 * std::fabs(cubic.c3) * half_gap * half_gap / problem.velocity[j]);
    }
    return peaks;
}

// ---------------------------------------------------------------------------------------------
// The record itself

TEST(CApiProperties, RecordIsConsistentWithItself) {
    const RunSettings settings = read_settings();
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan result = plan(problem);
        ASSERT_TRUE(is_complete(result, problem));
        EXPECT_EQ(result.message, "") << "a successful call leaves no message";

        EXPECT_GE(result.iterations, 1);
        EXPECT_LE(result.iterations, kMaxIterations + 1);
        EXPECT_TRUE(std::isfinite(result.metric));

        // The knots are the running sums of the durations, starting from +0.
        EXPECT_EQ(bits(result.knots[0]), bits(0.0));
        for (std::size_t i = 0; i < result.durations.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i));
            EXPECT_TRUE(std::isfinite(result.durations[i]) && result.durations[i] > 0.0);
            EXPECT_TRUE(std::isfinite(result.scales[i]));
            EXPECT_GE(result.scales[i], 0.0);
            const double next = result.knots[i] + result.durations[i];
            EXPECT_EQ(bits(result.knots[i + 1]), bits(next));
            EXPECT_TRUE(std::isfinite(result.knots[i + 1]));
        }
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

// enforce_final_scale only decides whether the kept iterate is returned: status 3 exactly when
// its largest scale exceeds 1 + final_scale_tolerance, and otherwise the very same record.
TEST(CApiProperties, FinalScaleCheckOnlyAcceptsOrRejectsTheKeptIterate) {
    const RunSettings settings = read_settings();
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan unchecked = plan(problem);
        ASSERT_TRUE(is_complete(unchecked, problem));
        const double largest = *std::max_element(unchecked.scales.begin(), unchecked.scales.end());

        // For largest in [0.5, 2] the difference largest - 1 is exact, so 1 + tolerance is
        // exactly the largest scale: the boundary itself is accepted.
        std::vector<double> tolerances{0.0, 0.05, 1e6};
        if (largest >= 1.0 && largest <= 2.0) {
            tolerances.push_back(largest - 1.0);
        }
        for (const double tolerance : tolerances) {
            SCOPED_TRACE("final_scale_tolerance " + std::to_string(tolerance));
            const Plan checked =
                plan(problem, IcspOptions{kThreshold, kMaxIterations, 1, tolerance});
            if (largest > 1.0 + tolerance) {
                EXPECT_EQ(checked.status, VELTRANE_STATUS_NOT_CONVERGED);
                EXPECT_TRUE(checked.result_was_null);
                EXPECT_NE(checked.message, "");
            } else {
                EXPECT_TRUE(same_plan(unchecked, checked));
            }
        }
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

// With no update allowed the one iteration runs on the initial durations: the Euclidean joint
// space distances, summed over the joints in order.
TEST(CApiProperties, FirstIterationRunsOnEuclideanDistances) {
    const RunSettings settings = read_settings();
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan first = plan(problem, IcspOptions{kThreshold, 0, 0, 0.05});
        ASSERT_TRUE(is_complete(first, problem));
        EXPECT_EQ(first.iterations, 1);
        std::vector<double> distances;
        for (int32_t i = 0; i + 1 < problem.waypoint_count; ++i) {
            double sum = 0.0;
            for (int32_t j = 0; j < problem.dof; ++j) {
                const double difference = problem.at(i + 1, j) - problem.at(i, j);
                sum = sum + difference * difference;
            }
            distances.push_back(std::sqrt(sum));
        }
        EXPECT_TRUE(same_bits(distances, first.durations));

        // A threshold far above any metric these problems reach stops after the first iteration,
        // whatever the cap.
        const Plan stopped_at_once = plan(problem, IcspOptions{1e300, kMaxIterations, 0, 0.05});
        EXPECT_TRUE(same_plan(first, stopped_at_once));

        // The kept iterate has the smallest metric seen, the first iteration's included.
        const Plan full = plan(problem);
        ASSERT_TRUE(is_complete(full, problem));
        EXPECT_LE(full.metric, first.metric);
        if (full.iterations == 1) {
            EXPECT_TRUE(same_plan(first, full));
        }
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The scales against the reconstructed splines

TEST(CApiProperties, ScalesAreThePeaksOfTheClampedSplines) {
    const RunSettings settings = read_settings();
    std::uint64_t converged = 0;
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan result = plan(problem);
        ASSERT_TRUE(is_complete(result, problem));
        const auto joints = reconstruct(problem, result.knots);

        // The reconstruction itself: through the waypoints, at rest at both ends, and continuous
        // up to the acceleration at every interior knot, each to a tolerance relative to the
        // joint's own magnitudes.
        for (std::size_t j = 0; j < joints.size(); ++j) {
            SCOPED_TRACE("joint " + std::to_string(j));
            const auto& cubics = joints[j];
            Real position_scale = 1, velocity_scale = 0, acceleration_scale = 0;
            for (const Cubic& cubic : cubics) {
                position_scale = std::max(position_scale, std::fabs(cubic.p0));
                velocity_scale = std::max(velocity_scale, std::fabs(cubic.v0));
                acceleration_scale = std::max({acceleration_scale, std::fabs(cubic.acceleration(0)),
                                               std::fabs(cubic.acceleration(cubic.h))});
            }
            EXPECT_EQ(cubics.front().velocity(0), 0);
            EXPECT_LE(std::fabs(cubics.back().velocity(cubics.back().h)), 1e-12L * velocity_scale);
            for (std::size_t i = 0; i < cubics.size(); ++i) {
                const Real arrival = cubics[i].position(cubics[i].h);
                const Real waypoint =
                    problem.at(static_cast<int32_t>(i + 1), static_cast<int32_t>(j));
                EXPECT_LE(std::fabs(arrival - waypoint), 1e-12L * position_scale)
                    << "segment " << i << " misses its end waypoint";
                if (i + 1 < cubics.size()) {
                    const Cubic& next = cubics[i + 1];
                    EXPECT_LE(std::fabs(cubics[i].velocity(cubics[i].h) - next.velocity(0)),
                              1e-12L * velocity_scale)
                        << "velocity jumps at knot " << i + 1;
                    EXPECT_LE(std::fabs(cubics[i].acceleration(cubics[i].h) - next.acceleration(0)),
                              1e-12L * acceleration_scale)
                        << "acceleration jumps at knot " << i + 1;
                }
            }
        }

        // Each scale is the exact peak factor of its segment: never below what dense sampling
        // finds, and above it by no more than the sampling can miss. The metric is how far the
        // exact factors lie from 1, summed.
        Real distance = 0;
        Real magnitude = 0;
        for (std::size_t i = 0; i < result.scales.size(); ++i) {
            SCOPED_TRACE("segment " + std::to_string(i));
            const SegmentPeaks peaks = segment_peaks(joints, i, problem);
            const Real scale = result.scales[i];
            EXPECT_LE(peaks.dense, scale * (1 + 1e-6L));
            EXPECT_GE(peaks.dense, scale * (1 - 1e-6L) - peaks.sampling);
            EXPECT_LE(std::fabs(peaks.exact - scale), 1e-10L * scale);
            distance += std::fabs(peaks.exact - 1);
            magnitude += peaks.exact;
            if (result.converged()) {
                // No segment's scale can exceed 1 by more than the whole metric.
                EXPECT_LE(peaks.dense, (1 + static_cast<Real>(kThreshold)) * (1 + 1e-9L))
                    << "a limit is exceeded by more than the convergence allows";
            }
        }
        EXPECT_LE(std::fabs(result.metric - distance), 1e-9L * magnitude)
            << "the metric is not the distance of the peaks from 1";
        converged += result.converged() ? 1 : 0;
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
    RecordProperty("converged",
                   std::to_string(converged) + " of " + std::to_string(settings.cases));
    // The limit property above only says something about converged plans; the generator is meant
    // to give mostly converging problems, and with a handful of cases no fraction is meaningful.
    if (settings.cases >= 20) {
        EXPECT_GE(converged * 2, settings.cases)
            << "only " << converged << " of " << settings.cases << " problems converged";
    }
}

// ---------------------------------------------------------------------------------------------
// Determinism

TEST(CApiProperties, RepeatedCallsGiveIdenticalBits) {
    const RunSettings settings = read_settings();
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan first = plan(problem);
        ASSERT_TRUE(is_complete(first, problem));
        EXPECT_TRUE(same_plan(first, plan(problem)));

        // The same values one double further into fresh buffers, so that every array sits at a
        // different address and a different 16-byte alignment.
        auto shifted = [](const std::vector<double>& values) {
            std::vector<double> buffer(values.size() + 1, -1.0);
            std::copy(values.begin(), values.end(), buffer.begin() + 1);
            return buffer;
        };
        const auto waypoints = shifted(problem.waypoints);
        const auto velocity = shifted(problem.velocity);
        const auto acceleration = shifted(problem.acceleration);
        const auto jerk = shifted(problem.jerk);
        const IcspOptions options = default_options();
        EXPECT_TRUE(same_plan(first, plan_with(waypoints.data() + 1, problem.waypoint_count,
                                               problem.dof, velocity.data() + 1,
                                               acceleration.data() + 1, jerk.data() + 1, options)));
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

// The iterations do not depend on the cap, which only ends them: with the cap set so that the
// kept iteration is the last one made, the same iterate is kept, and with one iteration fewer
// every iterate seen has a strictly larger metric (ties keep the earliest, so all iterations
// before the kept one lie strictly above it).
TEST(CApiProperties, CappingAtTheKeptIterationKeepsIt) {
    const RunSettings settings = read_settings();
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        const Plan full = plan(problem);
        ASSERT_TRUE(is_complete(full, problem));

        IcspOptions options = default_options();
        options.max_iterations = full.iterations - 1;
        EXPECT_TRUE(same_plan(full, plan(problem, options)));

        if (full.iterations >= 2) {
            options.max_iterations = full.iterations - 2;
            const Plan earlier = plan(problem, options);
            ASSERT_TRUE(is_complete(earlier, problem));
            EXPECT_LT(earlier.iterations, full.iterations);
            EXPECT_GT(earlier.metric, full.metric);
        }
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

// Raising the cap by one adds at most one iteration at the end. The record changes only when that
// new iteration beats every earlier one, and an iteration that follows a kept one ran on the kept
// durations multiplied by the kept scales.
TEST(CApiProperties, RaisingTheCapOnlyAppendsAnIteration) {
    const RunSettings settings = read_settings();
    constexpr int32_t kLastCap = 10;
    for (std::uint64_t c = 0; c < settings.cases; ++c) {
        SCOPED_TRACE(case_label(settings, c));
        const Problem problem = make_problem(settings, c);
        std::vector<Plan> by_cap;
        for (int32_t cap = 0; cap <= kLastCap; ++cap) {
            SCOPED_TRACE("max_iterations " + std::to_string(cap));
            by_cap.push_back(plan(problem, IcspOptions{kThreshold, cap, 0, 0.05}));
            const Plan& current = by_cap.back();
            ASSERT_TRUE(is_complete(current, problem));
            EXPECT_LE(current.iterations, cap + 1);
            if (cap == 0) {
                continue;
            }
            const Plan& previous = by_cap[static_cast<std::size_t>(cap - 1)];
            if (current.iterations <= cap) {
                EXPECT_TRUE(same_plan(previous, current));
                continue;
            }
            EXPECT_LT(current.metric, previous.metric);
            if (previous.iterations == cap) {
                std::vector<double> updated;
                for (std::size_t i = 0; i < previous.durations.size(); ++i) {
                    updated.push_back(previous.durations[i] * previous.scales[i]);
                }
                EXPECT_TRUE(same_bits(updated, current.durations));
            }
        }
        if (HasFailure()) {
            return;  // the first failing case is the one to replay
        }
    }
}

}  // namespace
