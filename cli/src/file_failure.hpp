// How a failed call on a file is told: the name, what could not be done, and the system's reason.
#pragma once

#include <string>

#include "outcome.hpp"

namespace veltrane::cli {

// The system's text for `error`; 0 (a failure that set no errno) reads as EIO.
std::string system_reason(int error);

// "PATH: cannot WHAT: REASON".
Failure cannot(const std::string& path, const char* what, int error);

}  // namespace veltrane::cli
