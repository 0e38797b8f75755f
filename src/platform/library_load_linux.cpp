// The ELF constructor that runs the library's load-time work: the dynamic loader calls it when it
// maps the shared object, a program's start-up code when the objects are linked into the program.
#include "platform/library_load.hpp"

namespace {

[[gnu::constructor]] void prepare_at_load() noexcept {
    veltrane::platform::prepare_library();
}

}  // namespace
