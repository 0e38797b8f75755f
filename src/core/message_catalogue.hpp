// The whole catalogue as a table, with each message's English cause and remedy: for the tests,
// the fuzzers and the tools that give the bindings their copy. The libraries do not include it,
// so the English texts stay out of them.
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
