// Output files that appear complete or not at all: each is written under a temporary name in its
// own folder and renamed into place only once every file has been written.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outcome.hpp"

namespace veltrane::cli {

// Reads a whole file as bytes.
Outcome<std::string> read_file(const std::string& path);

class StagedFiles {
  public:
    StagedFiles() = default;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    // Temporary files not committed are removed.
    ~StagedFiles();

    // Writes `contents` beside `path` under a temporary name. On failure nothing of it is left.
    std::optional<Failure> stage(const std::string& path, const std::string& contents);

    // The same for contents that `write` streams into the open file; it returns false when a
    // write failed.
    std::optional<Failure> stage_written(const std::string& path,
                                         const std::function<bool(std::FILE*)>& write);

    // Renames every staged file to its final name. A failure leaves the files renamed before it
    // complete and removes the rest.
    std::optional<Failure> commit();

  private:
    struct Staged {
        std::string temporary;
        std::string final_path;
    };
    std::vector<Staged> staged_;
};

}  // namespace veltrane::cli
