// The whole catalogue as a table, with each message's identifier (its name) and English cause and
// remedy: for the trajectory library's explanation of messages
// (veltrane_trajectory_explain_message), through which every host reads them, and for the tests.
// The planning library does not include
// it, so the English texts stay out of it.
#pragma once

#include <string_view>

#include "core/messages.hpp"

namespace veltrane::core {

struct CatalogueEntry {
    std::string_view name;
    Message message;
    std::string_view cause;
    std::string_view remedy;
};

inline constexpr CatalogueEntry kMessageCatalogue[] = {
#define VELTRANE_MESSAGE(name, kind, pattern, cause, remedy) {#name, messages::name, cause, remedy},
#include "core/messages.def"
#undef VELTRANE_MESSAGE
};

}  // namespace veltrane::core
