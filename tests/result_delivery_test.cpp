// Handing the kept iterate to the host: the record, and the iteration number that does not fit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/call_status.hpp"
#include "ffi/result_record.hpp"

namespace {

using veltrane::core::HeapArray;
using veltrane::icsp::IcspIterate;

// Builds a small IcspIterate whose iteration number the caller picks, moves it through
// deliver_iterate and checks what arrives in the host's result pointer. The two tests sit on
// either side of the int32 limit: 2147483647 must give status 0 and a filled record, and one more
// must give status 4, a null pointer and a message. A delivered record is released with
// veltrane_icsp_result_free after its last check.
IcspIterate iterate_with_number(std::uint64_t iterations) {
    IcspIterate iterate{std::move(HeapArray<double>::create(4).value()),
                        std::move(HeapArray<double>::create(3).value()),
                        std::move(HeapArray<double>::create(3).value()), iterations, 0.25};
    for (std::size_t i = 0; i < 4; ++i) {
        iterate.time_knots[i] = static_cast<double>(i);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        iterate.segment_durations[i] = 1.0;
        // Gives 0.5, 0.75 and 1.0, all exact in binary, so the tests can compare with EXPECT_EQ.
        iterate.segment_scales[i] = 0.5 + 0.25 * static_cast<double>(i);
    }
    return iterate;
}

TEST(ResultDelivery, TheRecordHoldsTheIterate) {
    IcspIterate iterate = iterate_with_number(2147483647);
    IcspResult* result = nullptr;
    // Clears what an earlier call may have left, so the later message check speaks for this
    // delivery alone.
    veltrane::core::clear_message();
    ASSERT_EQ(veltrane::ffi::deliver_iterate(std::move(iterate), &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->time_knot_count, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(result->time_knots[i], static_cast<double>(i));
    }
    EXPECT_EQ(result->segment_durations[1], 1.0);
    EXPECT_EQ(result->segment_scales[0], 0.5);
    EXPECT_EQ(result->segment_duration_count, 3);
    EXPECT_EQ(result->segment_scale_count, 3);
    EXPECT_EQ(result->iterations, 2147483647);
    EXPECT_EQ(result->convergence_metric, 0.25);
    EXPECT_EQ(result->segment_scales[2], 1.0);
    EXPECT_STREQ(veltrane::core::last_message(), "");
    veltrane_icsp_result_free(result);
}

TEST(ResultDelivery, AnIterationNumberBeyondInt32IsStatusFour) {
    IcspResult* result = nullptr;
    EXPECT_EQ(veltrane::ffi::deliver_iterate(iterate_with_number(2147483648u), &result), 4);
    EXPECT_EQ(result, nullptr);
    EXPECT_STREQ(veltrane::core::last_message(), "迭代次数超出 C ABI i32 范围");
}

}  // namespace
