// The fuzzers' stored corpus, written by fuzz/make_corpus.py, holds the tests' own arm sweep: the
// Python writer and tests/support/problem.hpp compute the same path, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/problem.hpp"

namespace {

// Each waypoint value of a corpus entry is a selector byte (raw IEEE bits follow) and 8 bytes,
// little-endian; the waypoints close the entry.
constexpr std::uint8_t kRawSelector = 160;
constexpr std::size_t kValueBytes = 9;

TEST(FuzzCorpus, TheConvergingArmSweepIsTheTestsArmSweep) {
    std::ifstream file(VELTRANE_FUZZ_CORPUS "/converging_arm_sweep", std::ios::binary);
    ASSERT_TRUE(file) << VELTRANE_FUZZ_CORPUS;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const veltrane::test_support::Problem arm = veltrane::test_support::arm_sweep();
    const std::size_t count = arm.waypoints.size();
    ASSERT_GE(bytes.size(), count * kValueBytes);
    const std::size_t first = bytes.size() - count * kValueBytes;
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint8_t* const value = bytes.data() + first + k * kValueBytes;
        ASSERT_EQ(value[0], kRawSelector) << k;
        std::uint64_t bits = 0;
        for (int b = 7; b >= 0; --b) {
            bits = bits << 8 | value[1 + b];
        }
        EXPECT_EQ(bits, std::bit_cast<std::uint64_t>(arm.waypoints[k])) << "value " << k;
    }
}

}  // namespace
