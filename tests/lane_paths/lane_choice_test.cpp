// When the planner's lanes are chosen. A program that links the library's objects on Linux runs
// the library's load-time work before main, so the choice is made before the first planning call
// and equals what a fresh processor probe gives; where nothing ran at load (forgotten here, as in
// a Windows program, which has no DLL entry point of the library), the first call makes the same
// choice; and the test hook overrides a choice made at load.
#include <gtest/gtest.h>

#include "icsp/lane_dispatch.hpp"
#include "veltrane_native_planning.h"

namespace {

using veltrane::icsp::choose_lane_path;
using veltrane::icsp::forget_lane_choice;
using veltrane::icsp::lane_kernel;
using veltrane::icsp::lane_kernel_chosen;
using veltrane::icsp::lane_path_supported;
using veltrane::icsp::LaneKernel;
using veltrane::icsp::LanePath;

// The choice as main found it, before any test ran.
const LaneKernel* chosen_before_main = nullptr;

LanePath widest_supported() {
    LanePath widest = LanePath::Sse2;
    for (const LanePath path : {LanePath::Avx2, LanePath::Avx512}) {
        if (lane_path_supported(path)) {
            widest = path;
        }
    }
    return widest;
}

int32_t plan_small_path() {
    const double waypoints[] = {0.0, 0.0, 0.5, 0.2, 1.0, 0.8, 1.5, 1.0};
    const double velocity[] = {1.0, 1.0};
    const double acceleration[] = {2.0, 2.0};
    const double jerk[] = {10.0, 10.0};
    const IcspOptions options{1e-3, 100, 0, 0.0};
    IcspResult* result = nullptr;
    const int32_t status =
        veltrane_icsp_plan(waypoints, 4, 2, velocity, acceleration, jerk, &options, &result);
    veltrane_icsp_result_free(result);
    return status;
}

// Puts the widest path back for the tests that follow in the same process.
class LaneChoice : public ::testing::Test {
  protected:
    void TearDown() override { ASSERT_TRUE(choose_lane_path(widest_supported())); }
};

TEST_F(LaneChoice, IsMadeWhenTheProgramIsLoaded) {
#ifdef _WIN32
    // The objects linked into a Windows program have no load-time hook: the DLL's entry point
    // runs it, and a program has none of the library's. The first call chooses instead.
    EXPECT_EQ(chosen_before_main, nullptr);
#else
    ASSERT_NE(chosen_before_main, nullptr);
    EXPECT_EQ(chosen_before_main->path, widest_supported());
#endif
}

TEST_F(LaneChoice, TheFirstCallMakesTheSameChoiceWhereNothingRanAtLoad) {
    forget_lane_choice();
    ASSERT_EQ(lane_kernel_chosen(), nullptr);
    ASSERT_EQ(plan_small_path(), VELTRANE_STATUS_OK);
    ASSERT_NE(lane_kernel_chosen(), nullptr);
    EXPECT_EQ(lane_kernel_chosen()->path, widest_supported());
    // Once made, the choice stays.
    ASSERT_EQ(plan_small_path(), VELTRANE_STATUS_OK);
    EXPECT_EQ(lane_kernel_chosen()->path, widest_supported());
}

TEST_F(LaneChoice, TheHookOverridesTheChoiceMadeAtLoad) {
    ASSERT_TRUE(choose_lane_path(LanePath::Sse2));
    ASSERT_EQ(plan_small_path(), VELTRANE_STATUS_OK);
    EXPECT_EQ(lane_kernel().path, LanePath::Sse2);
    ASSERT_TRUE(choose_lane_path(widest_supported()));
    EXPECT_EQ(lane_kernel().path, widest_supported());
}

}  // namespace

int main(int argc, char** argv) {
    chosen_before_main = lane_kernel_chosen();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
