// What both platforms share of the outputs: the staging names, the finishing of the streams and
// the bookkeeping of write failures. The staging itself is in output_staging_posix.cpp and
// output_staging_windows.cpp.
#include "output_files.hpp"

#include <cerrno>
#include <cstdint>
#include <new>
#include <random>
#include <utility>

#include "command_line.hpp"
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

// Flushes a stream (and closes it unless it is standard output): 0, or the error of the write
// that failed. A stream that failed earlier keeps what it could not write, so flushing it again
// gives that write's error.
int finish_stream(std::FILE* stream) {
    // Must be read before clearerr, which wipes the flag.
    const bool failed_before = std::ferror(stream) != 0;
    std::clearerr(stream);
    errno = 0;
    int error = std::fflush(stream) == 0 ? 0 : errno;
    // The flush worked but an earlier write did not, and its errno is gone by now, so the failure
    // is reported as EIO.
    if (failed_before && error == 0) {
        error = EIO;
    }
    // The close happens even when the flush failed, because the comparison with `error` comes
    // last; the first error is the one kept. After this call the caller's pointer to a closed
    // stream must not be used again.
    if (stream != stdout && std::fclose(stream) != 0 && error == 0) {
        error = errno == 0 ? EIO : errno;
    }
    return error;
}

OutputFailure write_failure(const std::string& name, int error) {
    if (error == ENOMEM) {
        // The program's own memory ran out (a stream's buffer, the system's records of a file):
        // the one failure of its kind, wherever it happens.
        throw std::bad_alloc();
    }
    return OutputFailure{name + ": cannot write: " + system_reason(error)};
}

OutputFailure refused(std::string message) {
    return OutputFailure{std::move(message), exit_usage_or_file_error};
}

}  // namespace output_detail

namespace {

// The error of the first write to standard output that failed, or 0: a stream that failed keeps
// no reason of its own, and flushing it again may give another.
int standard_output_error = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

bool write_to(std::FILE* stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size()) {
        return true;
    }
    if (stream == stdout && standard_output_error == 0) {
        standard_output_error = errno == 0 ? EIO : errno;
    }
    return false;
}

std::optional<OutputFailure> finish_standard_output() {
    int error = output_detail::finish_stream(stdout);
    if (standard_output_error != 0) {
        error = standard_output_error;
    }
    if (error != 0) {
        return output_detail::write_failure("standard output", error);
    }
    return std::nullopt;
}

// Both are defined here because destroying the entries needs the complete Entry, which is defined
// above for each platform.
OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

// The entry keeps ownership, so callers must not close the stream. An index out of range throws
// std::out_of_range, and after finish_streams() the result is null except for standard output.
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

std::optional<OutputFailure> OutputFiles::finish() {
    if (!finished_) {
        finished_ = true;
        finish_failure_ = finish_streams();
    }
    return finish_failure_;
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
            return output_detail::write_failure(
                standard ? std::string("standard output") : entry.display, error);
        }
    }
    return std::nullopt;
}

}  // namespace veltrane::cli
