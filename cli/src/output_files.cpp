// What both platforms share of the outputs: the staging names, the finishing of the streams and
// the bookkeeping of write failures. The staging itself is in output_staging_posix.cpp and
// output_staging_windows.cpp.
#include "output_files.hpp"

#include <cerrno>
#include <cstdint>
#include <random>

#include "file_failure.hpp"
#include "output_common.hpp"
#include "output_entry.hpp"

namespace veltrane::cli {
namespace output_detail {

ShortName random_staging_name() {
    static std::random_device source;
    static std::mt19937_64 generator((static_cast<std::uint64_t>(source()) << 32U) ^
                                     static_cast<std::uint64_t>(source()));
    constexpr const char* letters = "abcdefghijklmnopqrstuvwxyz234567";
    ShortName name{'.', 'v', 'p'};
    std::uint64_t bits = generator();
    for (std::size_t k = 3; k + 1 < name.size(); ++k) {
        name[k] = letters[bits & 31U];
        bits >>= 5U;
    }
    name.back() = '\0';
    return name;
}

int finish_stream(std::FILE* stream) {
    const bool failed_before = std::ferror(stream) != 0;
    std::clearerr(stream);
    errno = 0;
    int error = std::fflush(stream) == 0 ? 0 : errno;
    if (failed_before && error == 0) {
        error = EIO;
    }
    if (stream != stdout && std::fclose(stream) != 0 && error == 0) {
        error = errno == 0 ? EIO : errno;
    }
    return error;
}

}  // namespace output_detail

std::optional<OutputFailure> finish_standard_output() {
    if (const int error = output_detail::finish_stream(stdout); error != 0) {
        return OutputFailure{"standard output: cannot write: " + system_reason(error)};
    }
    return std::nullopt;
}

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

std::FILE* OutputFiles::stream(std::size_t index) const {
    return entries_.at(index)->stream;
}

bool OutputFiles::write(std::size_t index, std::string_view text) {
    std::FILE* out = stream(index);
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) {
        return true;
    }
    write_errors_.resize(entries_.size(), 0);
    if (write_errors_[index] == 0) {
        write_errors_[index] = errno == 0 ? EIO : errno;
    }
    return false;
}

bool OutputFiles::uses_standard_output() const {
    for (const auto& entry : entries_) {
        if (entry->kind == output_detail::Kind::standard_output) {
            return true;
        }
    }
    return false;
}

std::optional<OutputFailure> OutputFiles::finish_streams() {
    write_errors_.resize(entries_.size(), 0);
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = *entries_[k];
        int error = output_detail::finish_stream(entry.stream);
        if (entry.stream != stdout) {
            entry.stream = nullptr;
        }
        if (write_errors_[k] != 0) {
            error = write_errors_[k];
        }
        if (error != 0) {
            const bool standard = entry.kind == output_detail::Kind::standard_output;
            return OutputFailure{(standard ? std::string("standard output") : entry.display) +
                                 ": cannot write: " + system_reason(error)};
        }
    }
    return std::nullopt;
}

}  // namespace veltrane::cli
