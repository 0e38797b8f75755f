// One iteration's segment scales through each lane path against the scalar pieces they replace
// (each joint's own clamped spline fit, then the scalar scale evaluation), bit for bit, on
// fixtures that aim at what lanes can get wrong: packs filled partly, a broken-down or
// overflowing joint in the first, the last or a later pack's lane, joints that never move,
// cubic coefficients around the floor, and knots the shared factors must reject in the fit's
// order with the fit's messages.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "icsp/lane_dispatch.hpp"
#include "icsp/plan_workspace.hpp"
#include "icsp/time_axis.hpp"
#include "reference/clamped_spline.hpp"
#include "reference/segment_scales.hpp"
#include "spline/cubic_spline.hpp"
#include "spline/knot_spacing.hpp"

namespace {

using veltrane::icsp::LaneKernel;
using veltrane::icsp::LanePath;

struct Fixture {
    std::vector<double> knots;
    std::size_t dof = 0;
    std::vector<double> positions;  // waypoint by waypoint
    std::vector<double> velocity, acceleration, jerk;
};

struct Case {
    const char* name;
    std::size_t dof;
    std::size_t waypoints;
    void (*shape)(Fixture& f, std::mt19937_64& random);
};

double unit(std::mt19937_64& random) {
    return static_cast<double>(random() >> 11) * 0x1p-53;
}

double& at(Fixture& f, std::size_t i, std::size_t j) {
    return f.positions[i * f.dof + j];
}

void nothing(Fixture&, std::mt19937_64&) {}

// Alternating ±1e308 in one joint: the differences overflow and the fit's arithmetic ends in
// inf − inf, so that joint breaks down from some segment on.
template <std::size_t joint>
void breaks_down(Fixture& f, std::mt19937_64&) {
    for (std::size_t i = 5; i < f.knots.size(); ++i) {
        at(f, i, joint) = i % 2 == 0 ? 1e308 : -1e308;
    }
}

template <std::size_t joint>
void subnormal_limit(Fixture& f, std::mt19937_64&) {
    f.jerk[joint] = 1e-320;
    f.velocity[joint] = 4e-320;
}

void still_joints(Fixture& f, std::mt19937_64&) {
    for (std::size_t i = 0; i < f.knots.size(); ++i) {
        at(f, i, 0) = 0.5;
        at(f, i, f.dof - 1) = -2.0;
    }
}

// Motions of about 1e-12, whose cubic coefficients fall on both sides of the floor.
void at_the_floor(Fixture& f, std::mt19937_64& random) {
    for (double& x : f.positions) {
        x = x * 1e-12 * (0.5 + 2.0 * unit(random));
    }
}

void repeated_knot(Fixture& f, std::mt19937_64&) {
    f.knots[7] = f.knots[6];
}

void collapsing_spacing(Fixture& f, std::mt19937_64&) {
    for (std::size_t i = 0; i < f.knots.size(); ++i) {
        f.knots[i] = static_cast<double>(i) * 1e-17;
    }
}

void collapsing_last_spacing(Fixture& f, std::mt19937_64&) {
    const std::size_t n = f.knots.size();
    f.knots[n - 1] = f.knots[n - 2] + 1e-17;
}

const Case kCases[] = {
    {"one_joint", 1, 40, nothing},
    {"two_joints", 2, 33, nothing},
    {"three_joints", 3, 150, nothing},
    {"seven_joints", 7, 200, nothing},
    {"eight_joints", 8, 70, nothing},
    {"nine_joints", 9, 130, nothing},
    {"seventeen_joints", 17, 65, nothing},
    {"four_waypoints", 5, 4, nothing},
    {"first_joint_breaks_down", 7, 90, breaks_down<0>},
    {"last_joint_breaks_down", 7, 90, breaks_down<6>},
    {"later_pack_breaks_down", 11, 90, breaks_down<9>},
    // The first pass's NaN scales must outlast the later passes' finite ones on every path.
    {"first_of_many_passes_breaks_down", 33, 90, breaks_down<0>},
    {"subnormal_limits_last_joint", 7, 30, subnormal_limit<6>},
    {"subnormal_limits_later_pack", 10, 30, subnormal_limit<9>},
    {"still_joints", 7, 50, still_joints},
    {"motions_at_the_cubic_floor", 7, 300, at_the_floor},
    {"repeated_knot", 4, 20, repeated_knot},
    {"collapsing_spacing", 3, 10, collapsing_spacing},
    {"collapsing_last_spacing", 3, 10, collapsing_last_spacing},
};

Fixture make_fixture(const Case& c, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    Fixture f;
    f.dof = c.dof;
    double t = 0.0;
    for (std::size_t i = 0; i < c.waypoints; ++i) {
        f.knots.push_back(t);
        t = t + 0.02 + 1.5 * unit(random);
    }
    f.positions.resize(c.waypoints * c.dof);
    for (std::size_t j = 0; j < c.dof; ++j) {
        const double frequency = 0.5 + 3.0 * unit(random);
        const double amplitude = 0.1 + 3.0 * unit(random);
        for (std::size_t i = 0; i < c.waypoints; ++i) {
            at(f, i, j) = amplitude * std::sin(frequency * f.knots[i]) + 0.1 * unit(random);
        }
        f.velocity.push_back(0.5 + 3.0 * unit(random));
        f.acceleration.push_back(1.0 + 9.0 * unit(random));
        f.jerk.push_back(5.0 + 80.0 * unit(random));
    }
    c.shape(f, random);
    return f;
}

// The scalar pieces: "" and the scales, or the first failure's message.
std::string reference_scales(const Fixture& f, std::vector<double>& scales) {
    const std::size_t n = f.knots.size();
    std::vector<veltrane::reference::CubicSpline> splines;
    std::vector<double> joint(n);
    for (std::size_t j = 0; j < f.dof; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            joint[i] = f.positions[i * f.dof + j];
        }
        auto fitted = veltrane::reference::fit_clamped_spline(f.knots, joint);
        if (!fitted) {
            return std::string(fitted.error().message());
        }
        splines.push_back(std::move(fitted.value()));
    }
    auto evaluated =
        veltrane::reference::evaluate_segment_scales(splines, f.velocity, f.acceleration, f.jerk);
    if (!evaluated) {
        return std::string(evaluated.error().message());
    }
    scales.assign(evaluated.value().span().begin(), evaluated.value().span().end());
    return "";
}

std::string lane_scales(const Fixture& f, const LaneKernel& kernel, std::vector<double>& scales,
                        std::span<const double> positions) {
    const std::size_t n = f.knots.size();
    auto workspace = veltrane::icsp::PlanWorkspace::create(n, f.dof, kernel.width);
    if (!workspace) {
        return "no workspace";
    }
    workspace.value().gather(positions, f.velocity, f.acceleration, f.jerk);
    scales.assign(n - 1, -1.0);
    // As an iteration measures: the spacing, the passes, then the first scale that is not finite.
    const auto spaced = veltrane::spline::fill_knot_spacing(f.knots, workspace.value().spacing());
    if (!spaced) {
        return std::string(spaced.error().message());
    }
    const auto passed = veltrane::icsp::run_pack_passes(workspace.value(), kernel, scales);
    if (!passed) {
        return std::string(passed.error().message());
    }
    for (std::size_t i = 0; i < scales.size(); ++i) {
        if (!std::isfinite(scales[i])) {
            return std::string(veltrane::icsp::non_finite_scale(i).message());
        }
    }
    return "";
}

std::vector<std::uint64_t> bits_of(const std::vector<double>& values) {
    std::vector<std::uint64_t> bits;
    for (const double value : values) {
        bits.push_back(std::bit_cast<std::uint64_t>(value));
    }
    return bits;
}

// Each test runs on one lane path, and is skipped where the processor lacks it.
class SegmentLanes : public ::testing::TestWithParam<LanePath> {
  protected:
    void SetUp() override {
        if (!veltrane::icsp::lane_path_supported(GetParam())) {
            GTEST_SKIP() << "this processor has no "
                         << veltrane::icsp::lane_kernel_of(GetParam()).name << " lanes: skipped";
        }
    }
};

TEST_P(SegmentLanes, GiveTheScalarFitsAndScalesBitForBit) {
    const LaneKernel& kernel = veltrane::icsp::lane_kernel_of(GetParam());
    int failures_seen = 0;
    for (const Case& c : kCases) {
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            const Fixture f = make_fixture(c, seed);
            std::vector<double> want;
            std::vector<double> got;
            const std::string want_failure = reference_scales(f, want);
            const std::string got_failure = lane_scales(f, kernel, got, f.positions);
            EXPECT_EQ(got_failure, want_failure);
            if (want_failure.empty()) {
                EXPECT_EQ(bits_of(got), bits_of(want));
            } else {
                ++failures_seen;
            }
        }
    }
    // The hostile fixtures really fail (4 seeds × 9 cases), the ordinary ones really succeed.
    EXPECT_EQ(failures_seen, 4 * 9);
}

// Memory whose last byte is followed by a page that may not be touched: a read past the end
// faults at once.
class GuardedDoubles {
  public:
    explicit GuardedDoubles(std::size_t count) : count_(count) {
        const std::size_t bytes = count * sizeof(double);
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        length_ = (bytes + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<char*>(
            VirtualAlloc(nullptr, length_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD before = 0;
        const bool guarded = base_ != nullptr && VirtualProtect(base_ + length_ - page_, page_,
                                                                PAGE_NOACCESS, &before) != 0;
#else
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        length_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void* mapped =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
        const bool guarded =
            base_ != nullptr && mprotect(base_ + length_ - page_, page_, PROT_NONE) == 0;
#endif
        if (guarded) {
            data_ = reinterpret_cast<double*>(base_ + length_ - page_ - bytes);
        }
    }
    ~GuardedDoubles() {
        if (base_ != nullptr) {
#if defined(_WIN32)
            VirtualFree(base_, 0, MEM_RELEASE);
#else
            munmap(base_, length_);
#endif
        }
    }
    GuardedDoubles(const GuardedDoubles&) = delete;
    GuardedDoubles& operator=(const GuardedDoubles&) = delete;

    double* data() const {
        return data_;
    }
    std::span<const double> span() const {
        return {data_, count_};
    }

  private:
    std::size_t count_;
    std::size_t page_ = 0;
    std::size_t length_ = 0;
    char* base_ = nullptr;
    double* data_ = nullptr;
};

// The passes read the host's positions in place; a pack with fewer joints than lanes must read
// no further than the last joint of the last waypoint, wherever the host's array ends.
TEST_P(SegmentLanes, ReadNothingPastTheHostsLastWaypoint) {
    const LaneKernel& kernel = veltrane::icsp::lane_kernel_of(GetParam());
    for (const std::size_t dof : {1, 2, 3, 5, 7, 9, 15, 17, 33}) {
        SCOPED_TRACE("dof " + std::to_string(dof));
        const Fixture f = make_fixture({"guarded", dof, 6, nothing}, 3);
        const GuardedDoubles guarded(f.positions.size());
        ASSERT_NE(guarded.data(), nullptr);
        std::copy(f.positions.begin(), f.positions.end(), guarded.data());
        std::vector<double> want;
        std::vector<double> got;
        ASSERT_EQ(reference_scales(f, want), "");
        ASSERT_EQ(lane_scales(f, kernel, got, guarded.span()), "");
        EXPECT_EQ(bits_of(got), bits_of(want));
    }
}

// The next iteration's durations and axis formed by the first pass on its way give the results
// and the failures of the axis formed first and the passes run after it, in that order.
struct AxisCase {
    const char* name;
    std::size_t dof;
    // The durations and their scales, from the fixture's knots and scales of 1.
    void (*shape)(std::vector<double>& durations, std::vector<double>& scales);
};

void ordinary_axis(std::vector<double>& durations, std::vector<double>& scales) {
    for (std::size_t i = 0; i < scales.size(); ++i) {
        scales[i] = 0.5 + 0.1 * static_cast<double>(i % 13);
        durations[i] = durations[i] * (1.0 + 0.01 * static_cast<double>(i % 7));
    }
}

template <int kind>
void broken_duration(std::vector<double>&, std::vector<double>& scales) {
    scales[7] = kind == 0 ? 0.0 : kind == 1 ? -1.0 : kind == 2 ? std::nan("") : 1e308;
}

void overflowing_axis(std::vector<double>& durations, std::vector<double>&) {
    for (double& d : durations) {
        d = 1e307;
    }
}

// A knot so late that the next duration (below half its ulp of 16) vanishes against it: one
// spacing of zero between usable ones, which the pivots alone would let through.
void vanishing_spacing(std::vector<double>& durations, std::vector<double>&) {
    durations[4] = 1e17;
    for (std::size_t i = 6; i < durations.size(); ++i) {
        durations[i] = 1024.0;
    }
}

// The vanishing spacing comes first, but a later broken duration is the failure.
void vanishing_spacing_then_broken_duration(std::vector<double>& durations,
                                            std::vector<double>& scales) {
    vanishing_spacing(durations, scales);
    scales[20] = 0.0;
}

// Sound knots whose spacing the pivots reject, with and without a broken duration later.
void collapsing_axis(std::vector<double>& durations, std::vector<double>&) {
    for (double& d : durations) {
        d = 1e-17;
    }
}

void collapsing_axis_then_overflow(std::vector<double>& durations, std::vector<double>&) {
    collapsing_axis(durations, durations);
    durations[30] = 1.7e308;
    durations[31] = 1.7e308;
}

const AxisCase kAxisCases[] = {
    {"ordinary", 7, ordinary_axis},
    {"ordinary_many_passes", 33, ordinary_axis},
    {"zero_duration", 7, broken_duration<0>},
    {"negative_duration", 7, broken_duration<1>},
    {"nan_duration", 9, broken_duration<2>},
    {"infinite_duration", 7, broken_duration<3>},
    {"overflowing_axis", 7, overflowing_axis},
    {"vanishing_spacing", 7, vanishing_spacing},
    {"vanishing_spacing_then_broken_duration", 7, vanishing_spacing_then_broken_duration},
    {"collapsing_axis", 3, collapsing_axis},
    {"collapsing_axis_then_overflow", 3, collapsing_axis_then_overflow},
};

struct AxisRun {
    std::string failure;
    std::vector<double> next, axis, spacing, scales;
};

AxisRun run_on_axis(const Fixture& f, const LaneKernel& kernel,
                    const std::vector<double>& durations,
                    const std::vector<double>& duration_scales, bool on_the_way) {
    const std::size_t n = f.knots.size();
    AxisRun run{"",
                std::vector<double>(n - 1, -1.0),
                std::vector<double>(n, -1.0),
                {},
                std::vector<double>(n - 1, -1.0)};
    auto workspace = veltrane::icsp::PlanWorkspace::create(n, f.dof, kernel.width);
    if (!workspace) {
        run.failure = "no workspace";
        return run;
    }
    veltrane::icsp::PlanWorkspace& w = workspace.value();
    w.gather(f.positions, f.velocity, f.acceleration, f.jerk);
    veltrane::core::Expected<void> passed{};
    if (on_the_way) {
        const veltrane::icsp::ScaledAxis scaled{durations, duration_scales, run.next, run.axis};
        passed = veltrane::icsp::run_pack_passes_on_scaled_axis(w, kernel, scaled, run.scales);
    } else {
        const auto axis = veltrane::icsp::fill_scaled_time_axis(durations, duration_scales,
                                                                run.next, run.axis, w.spacing());
        passed = axis ? veltrane::icsp::run_pack_passes(w, kernel, run.scales) : axis;
    }
    if (!passed) {
        run.failure = std::string(passed.error().message());
    }
    run.spacing.assign(w.spacing().begin(), w.spacing().end());
    return run;
}

TEST_P(SegmentLanes, FormTheAxisOnTheWayAsTheAxisFirstWould) {
    const LaneKernel& kernel = veltrane::icsp::lane_kernel_of(GetParam());
    int failures_seen = 0;
    for (const AxisCase& c : kAxisCases) {
        SCOPED_TRACE(c.name);
        const Fixture f = make_fixture({c.name, c.dof, 60, nothing}, 5);
        std::vector<double> durations;
        for (std::size_t i = 0; i + 1 < f.knots.size(); ++i) {
            durations.push_back(f.knots[i + 1] - f.knots[i]);
        }
        std::vector<double> scales(durations.size(), 1.0);
        c.shape(durations, scales);
        const AxisRun want = run_on_axis(f, kernel, durations, scales, false);
        const AxisRun got = run_on_axis(f, kernel, durations, scales, true);
        EXPECT_EQ(got.failure, want.failure);
        if (want.failure.empty()) {
            EXPECT_EQ(bits_of(got.next), bits_of(want.next));
            EXPECT_EQ(bits_of(got.axis), bits_of(want.axis));
            EXPECT_EQ(bits_of(got.spacing), bits_of(want.spacing));
            EXPECT_EQ(bits_of(got.scales), bits_of(want.scales));
        } else {
            ++failures_seen;
        }
    }
    // Every case but the ordinary ones fails.
    EXPECT_EQ(failures_seen, static_cast<int>(std::size(kAxisCases)) - 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, SegmentLanes,
                         ::testing::Values(LanePath::Sse2, LanePath::Avx2, LanePath::Avx512),
                         [](const auto& info) {
                             return std::string(veltrane::icsp::lane_kernel_of(info.param).name);
                         });

}  // namespace
