// What the platforms' output staging shares: the short staging names and the finishing of a
// stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

namespace veltrane::cli::output_detail {

// Short random names, so that the staging name of any name the file system allows fits too.
constexpr std::size_t staging_name_size = 12;  // ".vp" + 8 random letters + NUL
using ShortName = std::array<char, staging_name_size>;

ShortName random_staging_name();

// Flushes a stream (and closes it unless it is standard output): 0, or the error of the write
// that failed. A stream that failed earlier keeps what it could not write, so flushing it again
// gives that write's error.
int finish_stream(std::FILE* stream);

}  // namespace veltrane::cli::output_detail
