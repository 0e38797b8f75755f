// The path file read as bytes, bounded so that a wrong file (a device, a log) fails with a message
// instead of filling the memory.
#pragma once

#include <cstddef>
#include <string>

#include "outcome.hpp"

namespace veltrane::cli {

inline constexpr std::size_t max_path_file_bytes = std::size_t{256} << 20;

// Reads a whole file as bytes; "-" is standard input. A folder, or more than `limit` bytes, is a
// failure that says so.
Outcome<std::string> read_input(const std::string& path, std::size_t limit = max_path_file_bytes);

namespace input_detail {

// Reads at most `buffer_size` bytes of an open descriptor into `buffer`: the count, 0 at the end,
// or -1 and errno (the platform's read call).
using ReadCall = long (*)(int descriptor, char* buffer, std::size_t buffer_size);

// Reads an open descriptor to its end, at most `limit` bytes; failures name `path`.
Outcome<std::string> read_bounded(int descriptor, ReadCall read_call, const std::string& path,
                                  std::size_t limit);

}  // namespace input_detail
}  // namespace veltrane::cli
