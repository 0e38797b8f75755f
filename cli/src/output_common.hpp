// What the platforms' output staging shares: the short staging names and the finishing of a
// stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>

#include "output_files.hpp"

namespace veltrane::cli::output_detail {

// Short random names, so that the staging name of any name the file system allows fits too.
constexpr std::size_t staging_name_size = 12;  // ".vp" + 8 random letters + NUL
using ShortName = std::array<char, staging_name_size>;

ShortName random_staging_name();

// Flushes a stream (and closes it unless it is standard output): 0, or the error of the write
// that failed. A stream that failed earlier keeps what it could not write, so flushing it again
// gives that write's error.
int finish_stream(std::FILE* stream);

// "NAME: cannot write: REASON", the failure of every write to an output whatever the call; no
// memory (ENOMEM) is std::bad_alloc, as everywhere in the program.
OutputFailure write_failure(const std::string& name, int error);

// A target the program does not write (a folder, the input, ...), with the usage error's status.
OutputFailure refused(std::string message);

}  // namespace veltrane::cli::output_detail
