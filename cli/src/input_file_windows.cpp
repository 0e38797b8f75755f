/*
 * Reads the named file, or standard input for "-", through the C runtime's descriptors, both in
 * binary mode so that the bytes arrive unchanged.
 */
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "file_failure.hpp"
#include "input_file.hpp"

namespace veltrane::cli {
namespace {

long read_some(int descriptor, char* buffer, std::size_t buffer_size) {
    return _read(descriptor, buffer, static_cast<unsigned>(buffer_size));
}

}  // namespace

Outcome<std::string> read_input(const std::string& path, std::size_t limit) {
    if (path == "-") {
        // Text mode would turn CR LF into LF and take a Ctrl-Z byte as the end.
        _setmode(0, _O_BINARY);
        return input_detail::read_bounded(0, read_some, "standard input", limit);
    }
    namespace fs = std::filesystem;
    std::error_code error;
    // With an error_code this does not throw; a path that can't be examined counts as no folder,
    // and _wopen reports why.
    if (fs::is_directory(fs::path(path), error)) {
        return Failure{path + ": is a folder, not a path file"};
    }
    const int descriptor = _wopen(fs::path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        return cannot(path, "open", errno);
    }
    auto contents = input_detail::read_bounded(descriptor, read_some, path, limit);
    _close(descriptor);
    return contents;
}

}  // namespace veltrane::cli
