// Paths, plans and owned trajectories for the tests that see the trajectory library only through
// its C interface (and the planning library through its own).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/problem.hpp"
#include "support/trajectory_messages.hpp"
#include "veltrane_native_planning.h"
#include "veltrane_trajectory.h"

namespace trajectory_fixtures {

using trajectory_messages::message_fault;

inline std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Whether long double arithmetic really has its extended precision and range here: valgrind, for
// one, runs it as double, where exact values at extreme magnitudes overflow.
inline bool extended_long_double() {
    volatile long double one = 1.0L;
    volatile long double epsilon = std::numeric_limits<long double>::epsilon();
    volatile long double huge = 1e300L;
    return one + epsilon != one && std::isfinite(huge * huge);
}

#define SKIP_WITHOUT_EXTENDED_LONG_DOUBLE()                                                  \
    if (!trajectory_fixtures::extended_long_double()) {                                      \
        GTEST_SKIP() << "long double arithmetic is not extended here: exact values need it"; \
    }

struct TrajectoryDeleter {
    void operator()(VeltraneTrajectory* trajectory) const { veltrane_trajectory_free(trajectory); }
};
using Trajectory = std::unique_ptr<VeltraneTrajectory, TrajectoryDeleter>;

struct ResultDeleter {
    void operator()(IcspResult* result) const { veltrane_icsp_result_free(result); }
};
using Result = std::unique_ptr<IcspResult, ResultDeleter>;

// Waypoints of `dof` joints, waypoint by waypoint, and each joint's limits: the planning tests'
// problem, whose options these tests leave as they are.
using Path = veltrane::test_support::Problem;

// A smooth random path: every joint a sum of three sines of random phase over a random range,
// sampled at waypoint_count points, with limits v = 2, a = 5, j = 50 for every joint.
inline Path smooth_random_path(std::uint64_t seed, int32_t waypoint_count, int32_t dof) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Path path{{},
              waypoint_count,
              dof,
              std::vector<double>(static_cast<std::size_t>(dof), 2.0),
              std::vector<double>(static_cast<std::size_t>(dof), 5.0),
              std::vector<double>(static_cast<std::size_t>(dof), 50.0)};
    std::vector<double> amplitude(static_cast<std::size_t>(3 * dof));
    std::vector<double> phase(amplitude.size());
    for (std::size_t k = 0; k < amplitude.size(); ++k) {
        amplitude[k] = 0.2 + unit(generator);
        phase[k] = 6.283185307179586 * unit(generator);
    }
    for (int32_t i = 0; i < waypoint_count; ++i) {
        const double s = static_cast<double>(i) / static_cast<double>(waypoint_count - 1);
        for (int32_t j = 0; j < dof; ++j) {
            double position = 0.0;
            for (int32_t h = 0; h < 3; ++h) {
                const auto k = static_cast<std::size_t>(3 * j + h);
                position += amplitude[k] * std::sin((h + 1) * 3.0 * s + phase[k]);
            }
            path.waypoints.push_back(position);
        }
    }
    return path;
}

// The planner's result for `path` with the options a new user starts from.
inline Result plan(const Path& path, int32_t max_iterations = 1000) {
    const IcspOptions options{1e-3, max_iterations, 0, 0.0};
    IcspResult* result = nullptr;
    const int32_t status = veltrane_icsp_plan(path.waypoints.data(), path.waypoint_count, path.dof,
                                              path.velocity.data(), path.acceleration.data(),
                                              path.jerk.data(), &options, &result);
    return Result(status == VELTRANE_STATUS_OK ? result : nullptr);
}

inline Trajectory create(const Path& path, const std::vector<double>& knots) {
    VeltraneTrajectory* trajectory = nullptr;
    const int32_t status =
        veltrane_trajectory_create(path.waypoints.data(), path.waypoint_count, path.dof,
                                   knots.data(), static_cast<int32_t>(knots.size()), &trajectory);
    return Trajectory(status == VELTRANE_TRAJECTORY_STATUS_OK ? trajectory : nullptr);
}

inline std::vector<double> knots_of(const IcspResult& result) {
    return {result.time_knots, result.time_knots + result.time_knot_count};
}

inline std::vector<double> knots_of(const VeltraneTrajectory* trajectory) {
    std::vector<double> knots(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)));
    if (veltrane_trajectory_time_knots(trajectory, knots.data()) != VELTRANE_TRAJECTORY_STATUS_OK) {
        knots.clear();
    }
    return knots;
}

inline Trajectory stretch(const VeltraneTrajectory* trajectory, double factor) {
    VeltraneTrajectory* stretched = nullptr;
    const int32_t status = veltrane_trajectory_stretch(trajectory, factor, &stretched);
    return Trajectory(status == VELTRANE_TRAJECTORY_STATUS_OK ? stretched : nullptr);
}

inline std::vector<double> waypoints_of(const VeltraneTrajectory* trajectory) {
    std::vector<double> waypoints(
        static_cast<std::size_t>(veltrane_trajectory_waypoint_count(trajectory)) *
        static_cast<std::size_t>(veltrane_trajectory_dof(trajectory)));
    if (veltrane_trajectory_waypoints(trajectory, waypoints.data()) !=
        VELTRANE_TRAJECTORY_STATUS_OK) {
        waypoints.clear();
    }
    return waypoints;
}

// `path` retimed with `options` (null on failure).
inline Trajectory retime(const Path& path, const VeltraneRetimeOptions& options) {
    VeltraneTrajectory* trajectory = nullptr;
    const int32_t status = veltrane_trajectory_retime(
        path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
        path.acceleration.data(), path.jerk.data(), &options, &trajectory);
    return Trajectory(status == VELTRANE_TRAJECTORY_STATUS_OK ? trajectory : nullptr);
}

inline double lower_bound(const Path& path) {
    double bound = NAN;
    if (veltrane_trajectory_lower_bound(
            path.waypoints.data(), path.waypoint_count, path.dof, path.velocity.data(),
            path.acceleration.data(), path.jerk.data(), &bound) != VELTRANE_TRAJECTORY_STATUS_OK) {
        return NAN;
    }
    return bound;
}

// The state of every joint at one time.
struct Sample {
    int32_t status;
    std::vector<double> position, velocity, acceleration, jerk;
};

inline Sample sample(const VeltraneTrajectory* trajectory, double time) {
    const auto dof = static_cast<std::size_t>(veltrane_trajectory_dof(trajectory));
    Sample s{0, std::vector<double>(dof), std::vector<double>(dof), std::vector<double>(dof),
             std::vector<double>(dof)};
    s.status = veltrane_trajectory_sample(trajectory, time, s.position.data(), s.velocity.data(),
                                          s.acceleration.data(), s.jerk.data());
    return s;
}

struct Check {
    int32_t status;
    std::vector<double> joint_ratios;
    VeltraneLimitCheck summary;
};

inline Check check_limits(const VeltraneTrajectory* trajectory, const Path& path) {
    Check c{0, std::vector<double>(static_cast<std::size_t>(3 * path.dof)), {}};
    c.status =
        veltrane_trajectory_check_limits(trajectory, path.velocity.data(), path.acceleration.data(),
                                         path.jerk.data(), c.joint_ratios.data(), &c.summary);
    return c;
}

// A smooth random path, its planned timing (after at most `max_iterations` duration updates) and
// the trajectory fitted at the planned knots; the trajectory is null if either step failed.
struct Planned {
    Path path;
    Result result;
    Trajectory trajectory;
};

inline Planned planned(std::uint64_t path_seed, int32_t waypoint_count, int32_t dof,
                       int32_t max_iterations) {
    Planned p{smooth_random_path(path_seed, waypoint_count, dof), nullptr, nullptr};
    p.result = plan(p.path, max_iterations);
    if (p.result != nullptr) {
        p.trajectory = create(p.path, knots_of(*p.result));
    }
    return p;
}

// The bit patterns of doubles folded into one 64-bit FNV-1a digest.
struct Digest {
    std::uint64_t value = 0xcbf29ce484222325ULL;

    void add(double x) {
        std::uint64_t b = bits(x);
        for (int k = 0; k < 8; ++k) {
            value = (value ^ (b & 0xffU)) * 0x100000001b3ULL;
            b >>= 8;
        }
    }
    void add(const std::vector<double>& xs) {
        for (const double x : xs) {
            add(x);
        }
    }
};

// A test name from a case's `name` field, spaces turned into underscores.
struct NameField {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& ch : name) {
            ch = ch == ' ' ? '_' : ch;
        }
        return name;
    }
};

// Seed and number of random cases, from the environment so that a failure can be replayed.
inline std::uint64_t seed() {
    const char* const text = std::getenv("VELTRANE_TRAJECTORY_SEED");
    return text == nullptr ? 20261221 : std::strtoull(text, nullptr, 10);
}

inline int cases(int fallback) {
    const char* const text = std::getenv("VELTRANE_TRAJECTORY_CASES");
    return text == nullptr ? fallback : std::atoi(text);
}

}  // namespace trajectory_fixtures
