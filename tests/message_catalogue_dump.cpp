// Prints the catalogue as the compiler reads it, one entry a line with its fields separated by
// tabs, for tests/message_catalogue.py to hold its own reading (and so the bindings' copies)
// against.
#include <cstdio>

#include "core/call_status.hpp"
#include "core/message_catalogue.hpp"

int main() {
    for (const veltrane::core::CatalogueEntry& entry : veltrane::core::kMessageCatalogue) {
        std::printf("%.*s\t%d\t%.*s\t%.*s\t%.*s\n", static_cast<int>(entry.name.size()),
                    entry.name.data(),
                    static_cast<int>(veltrane::core::status_of(entry.message.kind)),
                    static_cast<int>(entry.message.pattern.size()), entry.message.pattern.data(),
                    static_cast<int>(entry.cause.size()), entry.cause.data(),
                    static_cast<int>(entry.remedy.size()), entry.remedy.data());
    }
    return 0;
}
