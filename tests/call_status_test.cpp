// The per-thread message store behind veltrane_last_error_message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "ffi/last_error.hpp"

namespace {

using veltrane::core::PlanError;
using veltrane::core::PlanErrorKind;
using veltrane::ffi::last_error;
using veltrane::ffi::report_plan_error;
using veltrane::ffi::set_last_error;

TEST(LastError, NulBytesAreStoredAsSpaces) {
    const char bytes[] = {'a', '\0', 'b'};
    set_last_error(bytes, 3);
    const char* stored = last_error();
    EXPECT_EQ(std::memcmp(stored, "a b", 4), 0);
}

TEST(LastError, EmptyLengthStoresTheEmptyString) {
    set_last_error("x", 1);
    set_last_error("ignored", 0);
    EXPECT_STREQ(last_error(), "");
}

TEST(LastError, RepeatedReadsGiveTheSamePointer) {
    set_last_error("abc", 3);
    EXPECT_EQ(last_error(), last_error());
}

TEST(LastError, PlanErrorsGetTheirKindsPrefixAndStatus) {
    struct Case {
        PlanErrorKind kind;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {PlanErrorKind::InvalidInput, 1, "输入非法：ICSP 收敛指标不是有限数"},
        {PlanErrorKind::NumericalFailure, 2, "数值计算失败：ICSP 收敛指标不是有限数"},
        {PlanErrorKind::NotConverged, 3, "ICSP 未收敛：ICSP 收敛指标不是有限数"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_plan_error(PlanError(c.kind, "ICSP 收敛指标不是有限数")), c.status);
        EXPECT_STREQ(last_error(), c.expected);
    }
}

TEST(LastError, EachThreadHasItsOwnSlot) {
    set_last_error("main thread", 11);
    std::string seen_by_other;
    std::thread other([&] {
        seen_by_other = last_error();
        set_last_error("other thread", 12);
    });
    other.join();
    EXPECT_EQ(seen_by_other, "");
    EXPECT_STREQ(last_error(), "main thread");
}

}  // namespace
