/*
 * Opens the named file, or takes standard input for "-", and has read_bounded drain it through the
 * POSIX read call. A descriptor opened here is closed before returning, while standard input is
 * left open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_failure.hpp"
#include "input_file.hpp"

namespace veltrane::cli {
namespace {

long read_some(int descriptor, char* buffer, std::size_t buffer_size) {
    return static_cast<long>(::read(descriptor, buffer, buffer_size));
}

}  // namespace

Outcome<std::string> read_input(const std::string& path, std::size_t limit) {
    if (path == "-") {
        return input_detail::read_bounded(STDIN_FILENO, read_some, "standard input", limit);
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return cannot(path, "open", errno);
    }
    struct stat status {};
    // Opening a folder read-only succeeds, so it has to be caught here; if fstat itself fails, the
    // read goes ahead.
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return Failure{path + ": is a folder, not a path file"};
    }
    auto contents = input_detail::read_bounded(descriptor, read_some, path, limit);
    ::close(descriptor);
    return contents;
}

}  // namespace veltrane::cli
