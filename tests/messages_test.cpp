// The catalogue of messages (core/messages.def): every entry usable as both libraries use it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "core/call_status.hpp"
#include "core/message_catalogue.hpp"
#include "core/plan_error.hpp"

namespace {

using veltrane::core::CatalogueEntry;
using veltrane::core::ErrorMessage;
using veltrane::core::kMessageCatalogue;
using veltrane::core::max_number_length;
using veltrane::core::PlanError;
using veltrane::core::prefix_of;

std::size_t placeholders(std::string_view pattern) {
    std::size_t count = 0;
    for (std::size_t at = pattern.find("{}"); at != std::string_view::npos;
         at = pattern.find("{}", at + 2)) {
        ++count;
    }
    return count;
}

// An explanation for hosts: a sentence of printable ASCII.
bool is_english_sentence(std::string_view text) {
    if (text.size() < 10 || text.back() != '.') {
        return false;
    }
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

TEST(MessageCatalogue, NamesAndTextsAreUniqueAndExplained) {
    std::set<std::string_view> names;
    std::set<std::string_view> patterns;
    for (const CatalogueEntry& entry : kMessageCatalogue) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        EXPECT_TRUE(patterns.insert(entry.message.pattern).second) << entry.name;
        EXPECT_FALSE(entry.message.pattern.empty()) << entry.name;
        EXPECT_EQ(entry.message.pattern.find('\0'), std::string_view::npos) << entry.name;
        EXPECT_TRUE(is_english_sentence(entry.cause)) << entry.name << ": " << entry.cause;
        EXPECT_TRUE(is_english_sentence(entry.remedy)) << entry.name << ": " << entry.remedy;
    }
}

// Each text with its prefix and its widest numbers fits an error's message whole.
TEST(MessageCatalogue, EveryTextFitsAnErrorWithItsNumbers) {
    for (const CatalogueEntry& entry : kMessageCatalogue) {
        const std::size_t numbers = placeholders(entry.message.pattern);
        EXPECT_LE(numbers, PlanError::max_arguments) << entry.name;
        const std::size_t widest = prefix_of(entry.message.kind).size() +
                                   entry.message.pattern.size() - 2 * numbers +
                                   numbers * max_number_length;
        EXPECT_LE(widest, ErrorMessage::capacity) << entry.name;
    }
}

// A failure's text is its pattern with the numbers in place, behind the prefix of its kind; the
// prefixes are entries of the catalogue of the kinds they name.
TEST(MessageCatalogue, PrefixesBelongToTheirKinds) {
    namespace messages = veltrane::core::messages;
    for (const auto* prefix : {&messages::PrefixInvalidInput, &messages::PrefixNumericalFailure,
                               &messages::PrefixNotConverged}) {
        EXPECT_EQ(prefix_of(prefix->kind), prefix->pattern);
    }
    EXPECT_EQ(prefix_of(messages::IterationsOverflow.kind), "");
    const PlanError error(messages::KnotsNotIncreasing, std::size_t{3}, -0.5);
    EXPECT_EQ(std::string_view(error.message()), "时间节点必须严格递增，段 3 的时长为 -0.5");
}

}  // namespace
