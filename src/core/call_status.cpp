#include "core/call_status.hpp"

#include <cstring>
#include <string_view>

#include "platform/heap.hpp"
#include "platform/thread_message.hpp"

namespace veltrane::core {
namespace {

// The out-of-memory message in full, prefix and text, built from the catalogue when the library
// is compiled: a static text costs no allocation, and a thread whose heap ran out must still be
// told so.
constexpr std::string_view kOutOfMemoryParts[] = {messages::PrefixNumericalFailure.pattern,
                                                  messages::OutOfMemory.pattern};
constexpr std::size_t kOutOfMemoryLength =
    kOutOfMemoryParts[0].size() + kOutOfMemoryParts[1].size();

struct StaticText {
    char text[kOutOfMemoryLength + 1];
};

constexpr StaticText joined_out_of_memory() noexcept {
    StaticText joined{};
    std::size_t at = 0;
    for (const std::string_view part : kOutOfMemoryParts) {
        for (const char c : part) {
            joined.text[at++] = c;
        }
    }
    joined.text[at] = '\0';
    return joined;
}

constexpr StaticText kOutOfMemoryText = joined_out_of_memory();
constexpr char kEmptyText[] = "";
constexpr std::int32_t kOutOfMemoryStatus = status_of(messages::OutOfMemory.kind);

void store_static(const char* text) noexcept {
    (void)platform::replace_thread_message(text, false);
}

// Stores the concatenation of `parts` as one message; false when the fixed out-of-memory text had
// to take its place.
template <std::size_t N>
bool store_joined(const std::string_view (&parts)[N]) noexcept {
    std::size_t length = 0;
    for (const std::string_view part : parts) {
        length += part.size();
    }
    if (length == 0) {
        store_static(kEmptyText);
        return true;
    }
    auto* const copy = static_cast<char*>(platform::heap_allocate(length + 1));
    if (copy == nullptr) {
        store_static(kOutOfMemoryText.text);
        return false;
    }
    std::size_t at = 0;
    for (const std::string_view part : parts) {
        // An empty view may have no data at all, which memcpy must not be given.
        if (!part.empty()) {
            std::memcpy(copy + at, part.data(), part.size());
        }
        at += part.size();
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (copy[i] == '\0') {
            copy[i] = ' ';
        }
    }
    copy[length] = '\0';
    if (!platform::replace_thread_message(copy, true)) {
        store_static(kOutOfMemoryText.text);
        return false;
    }
    return true;
}

}  // namespace

void clear_message() noexcept {
    store_static(kEmptyText);
}

bool store_message(const char* bytes, std::size_t length) noexcept {
    const std::string_view parts[] = {{bytes, length}};
    return store_joined(parts);
}

std::int32_t reject_argument(const Message& message) noexcept {
    const std::string_view prefix =
        library_wording().prefix_rejected_arguments ? prefix_of(message.kind) : std::string_view();
    const std::string_view parts[] = {prefix, message.pattern};
    return store_joined(parts) ? status_of(message.kind) : kOutOfMemoryStatus;
}

std::int32_t report_error(const PlanError& error) noexcept {
    const ErrorMessage message = error.message(library_wording().numbers);
    const std::string_view parts[] = {prefix_of(error.kind()), message};
    return store_joined(parts) ? status_of(error.kind()) : kOutOfMemoryStatus;
}

const char* last_message() noexcept {
    const char* const text = platform::thread_message();
    return text == nullptr ? kEmptyText : text;
}

}  // namespace veltrane::core
