// Runs a test program's tests through one lane path of the planner, named on the command line:
//   <program> --lane-path=sse2|avx2|avx512 [gtest flags]
// On a processor without that path every test is skipped, with a message that says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "icsp/lane_dispatch.hpp"

namespace {

using veltrane::icsp::LanePath;

class LanePathEnvironment : public ::testing::Environment {
  public:
    explicit LanePathEnvironment(LanePath path) : path_(path) {}

    void SetUp() override {
        const char* const name = veltrane::icsp::lane_kernel_of(path_).name;
        if (!veltrane::icsp::choose_lane_path(path_)) {
            GTEST_SKIP() << "this processor has no " << name << " lanes: skipped";
        }
        std::printf("[ lanes    ] planning through the %s path\n", name);
    }

  private:
    LanePath path_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    constexpr const char* kFlag = "--lane-path=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) {
            continue;
        }
        const std::string name = argv[i] + std::strlen(kFlag);
        for (const LanePath path : {LanePath::Sse2, LanePath::Avx2, LanePath::Avx512}) {
            if (name == veltrane::icsp::lane_kernel_of(path).name) {
                ::testing::AddGlobalTestEnvironment(new LanePathEnvironment(path));
                return RUN_ALL_TESTS();
            }
        }
        std::fprintf(stderr, "unknown lane path %s\n", name.c_str());
        return 2;
    }
    return RUN_ALL_TESTS();
}
