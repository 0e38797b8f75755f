// Run settings of the randomised tests come from the environment, so that a failure can be
// replayed with the seed and count it names.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace test_settings {

// The unsigned number in the environment variable `name` (decimal, or hexadecimal with 0x), or
// `fallback` when it is unset or empty; nullopt when it is set to something else, so that a
// typing error fails the test instead of silently running something else than what was asked
// for.
inline std::optional<std::uint64_t> environment_number(const char* name, std::uint64_t fallback) {
    const char* const text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0' || text[0] == '-') {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

}  // namespace test_settings
