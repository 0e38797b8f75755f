/*
 * Gathers a descriptor's bytes chunk by chunk through the platform's read function, until that
 * reports the end or an error or the limit is passed. The descriptor is left open for the caller
 * to close.
 */
#include "input_file.hpp"

#include <array>
#include <cerrno>
#include "file_failure.hpp"

namespace veltrane::cli::input_detail {

Outcome<std::string> read_bounded(int descriptor, ReadCall read_call, const std::string& path,
                                  std::size_t limit) {
    std::string contents;
    std::array<char, 1 << 16> buffer{};
    while (true) {
        const long got = read_call(descriptor, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the call before it delivered data, so the read is simply
            // repeated.
            if (errno == EINTR) {
                continue;
            }
            return cannot(path, "read", errno);
        }
        if (got == 0) {
            return contents;
        }
        // Tested before appending, so contents never grows past limit; a file of exactly limit
        // bytes still passes.
        if (contents.size() + static_cast<std::size_t>(got) > limit) {
            return Failure{path + ": larger than the " + std::to_string(limit >> 20U) +
                           " MiB a path file may hold"};
        }
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace veltrane::cli::input_detail
