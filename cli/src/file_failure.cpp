/*
 * Words a failed file call as one line; an errno of 0 becomes EIO, so the reason doesn't read as
 * success.
 */
#include "file_failure.hpp"

#include <cerrno>
#include <cstring>

namespace veltrane::cli {

std::string system_reason(int error) {
    return std::strerror(error == 0 ? EIO : error);
}

Failure cannot(const std::string& path, const char* what, int error) {
    return Failure{path + ": cannot " + what + ": " + system_reason(error)};
}

}  // namespace veltrane::cli
