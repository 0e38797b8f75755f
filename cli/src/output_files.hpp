// The outputs the program writes.
//
// The outputs of one run appear together, complete, or not at all. Every target is checked before
// any work is done (a folder, the path file itself, two outputs naming one file, and a file with
// more than one hard link are refused: such a file can be neither replaced without breaking its
// links nor rewritten in place without tearing), and each regular file is staged in its own
// folder: without a name (O_TMPFILE) where the file system allows it, so that not even SIGKILL
// leaves anything behind, else under a short staging name created exclusively. Once the run has
// succeeded (the report written too) the staged files go in place as one set:
// - each replaces its target by a rename; it takes the old file's mode (and, for root, its owner);
// - the runs that write into the same folders take turns (an advisory lock on each folder), so
//   that the last run to finish owns every file it names, never a mix of two runs;
// - a symbolic link is followed (to any depth) and its final target is replaced, so the link stays
//   a link;
// - a device, FIFO or other special file is written directly and never replaced;
// - "-" is standard output.
// Until the whole set is in place each replaced file waits under the staging name (swapped with
// the staged file in one step where the file system can, else kept by a second name), so that if
// putting a later output in place fails, the earlier ones are put back as they were. Named
// staging files and those old files are removed when the program ends, also on SIGINT, SIGTERM,
// SIGHUP and SIGPIPE; nothing else is ever removed.
//
// A failure to write has one message, "NAME: cannot write: REASON", and exit status 74, whichever
// call failed; a refused target exits 64.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

// Exit status when writing an output or standard output failed (the system's EX_IOERR).
inline constexpr int exit_output_error = 74;

struct OutputTarget {
    std::string flag;  // the option that names it, for messages
    std::string path;  // "-" for standard output
};

// A failure while writing, with the exit status it calls for.
struct OutputFailure {
    std::string message;
    int exit_status = exit_output_error;
};

class OutputFiles {
  public:
    OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;
    // Staging files not committed are removed.
    ~OutputFiles();

    // Checks every target against the others and against `input_path` (the path file, "-" for
    // standard input) and opens where each is written. Nothing is written to any target yet.
    std::optional<OutputFailure> open(const std::vector<OutputTarget>& targets,
                                      const std::string& input_path);

    // Where target `index` (in the order given to open) is to be written.
    [[nodiscard]] std::FILE* stream(std::size_t index) const;

    // Writes all of `text` to target `index`; false when the write failed (the failure is then
    // reported by commit, with its reason). Writers given the stream itself report through
    // ferror instead.
    bool write(std::size_t index, std::string_view text);

    // Whether a target writes to standard output.
    [[nodiscard]] bool uses_standard_output() const;

    // Finishes every stream (a full disk shows here), before anything is put in place.
    std::optional<OutputFailure> finish();

    // Finishes every stream (unless done) and puts every staged file in place. A failure leaves
    // every target as it was before the run (special files and standard output excepted: they
    // were written directly).
    std::optional<OutputFailure> commit();

    struct Entry;

  private:
    // The first write error of a target, or what finishing its stream reports.
    [[nodiscard]] std::optional<OutputFailure> finish_streams();

    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<int> write_errors_;  // per target: the reason of its first failed write, or 0
    bool finished_ = false;
    std::optional<OutputFailure> finish_failure_;
};

// Writes all of `text` to `stream`; false when it failed. The first failure on standard output is
// kept for finish_standard_output, with its reason.
bool write_to(std::FILE* stream, std::string_view text);

// Flushes standard output; a failed or short write is a failure naming it.
std::optional<OutputFailure> finish_standard_output();

// Makes file descriptors 0, 1 and 2 refer to something, so that a file opened later can never
// take the place of a closed standard stream. A closed standard output then fails every write.
void guard_standard_streams();

}  // namespace veltrane::cli
