// The store of statuses and per-thread messages behind both libraries' C interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "core/call_status.hpp"

namespace {

using veltrane::core::clear_message;
using veltrane::core::last_message;
using veltrane::core::Message;
using veltrane::core::PlanError;
using veltrane::core::PlanErrorKind;
using veltrane::core::reject_argument;
using veltrane::core::report_error;
using veltrane::core::store_message;

TEST(CallStatus, NulBytesAreStoredAsSpaces) {
    const char bytes[] = {'a', '\0', 'b'};
    EXPECT_TRUE(store_message(bytes, 3));
    // Four bytes are compared, so the terminator behind "a b" is checked too.
    EXPECT_EQ(std::memcmp(last_message(), "a b", 4), 0);
    constexpr char with_nul[] = "x\0y";
    // The length 3 is given explicitly; measuring the text as a C string would stop at the
    // embedded NUL and lose the y.
    EXPECT_EQ(reject_argument(Message{PlanErrorKind::InvalidInput, {with_nul, 3}}), 1);
    EXPECT_STREQ(last_message(), "x y");
}

TEST(CallStatus, ClearingAndEmptyTextsLeaveTheEmptyString) {
    store_message("x", 1);
    clear_message();
    EXPECT_STREQ(last_message(), "");
    store_message("x", 1);
    // Length 0 replaces the stored "x" with the empty string rather than leaving it, and none of
    // the given characters are kept.
    store_message("ignored", 0);
    EXPECT_STREQ(last_message(), "");
}

// Both functions return the same status for a kind and differ in the text: report_error puts the
// kind's prefix in front, reject_argument stores the message as it is. IterationsOverflow has no
// prefix, so its two texts agree.
TEST(CallStatus, FailuresGetTheirKindsPrefixAndStatusArgumentsNoPrefix) {
    struct Case {
        PlanErrorKind kind;
        int status;
        const char* reported;
    };
    const Case cases[] = {
        {PlanErrorKind::InvalidInput, 1, "输入非法：某某"},
        {PlanErrorKind::NumericalFailure, 2, "数值计算失败：某某"},
        {PlanErrorKind::NotConverged, 3, "ICSP 未收敛：某某"},
        {PlanErrorKind::IterationsOverflow, 4, "某某"},
    };
    for (const auto& c : cases) {
        const Message message{c.kind, "某某"};
        EXPECT_EQ(report_error(PlanError(message)), c.status);
        EXPECT_STREQ(last_message(), c.reported);
        EXPECT_EQ(reject_argument(message), c.status);
        EXPECT_STREQ(last_message(), "某某");
    }
}

TEST(CallStatus, EachThreadHasItsOwnSlot) {
    store_message("main thread", 11);
    std::string seen_by_other;
    std::thread other([&] {
        // Read before this thread stores anything, so a slot shared with the main thread would
        // show "main thread" here. The store that follows would then overwrite the text checked
        // after the join.
        seen_by_other = last_message();
        store_message("other thread", 12);
    });
    other.join();
    EXPECT_EQ(seen_by_other, "");
    EXPECT_STREQ(last_message(), "main thread");
}

}  // namespace
