#include "output_files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#define VELTRANE_CLI_PROCESS_ID _getpid
#else
#include <unistd.h>
#define VELTRANE_CLI_PROCESS_ID getpid
#endif

namespace veltrane::cli {
namespace {

std::string reason(const std::error_code& error) {
    return error.message();
}

}  // namespace

Outcome<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Failure{path + ": cannot open: " + std::strerror(errno)};
    }
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return Failure{path + ": cannot read"};
    }
    return contents;
}

StagedFiles::~StagedFiles() {
    for (const auto& file : staged_) {
        std::error_code ignored;
        std::filesystem::remove(file.temporary, ignored);
    }
}

std::optional<Failure> StagedFiles::stage(const std::string& path, const std::string& contents) {
    return stage_written(path, [&](std::FILE* out) {
        return std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
    });
}

std::optional<Failure> StagedFiles::stage_written(const std::string& path,
                                                  const std::function<bool(std::FILE*)>& write) {
    const std::filesystem::path final_path(path);
    // A dot-name in the same folder, so that the rename never crosses file systems.
    const std::string temporary =
        (final_path.parent_path() / ("." + final_path.filename().string() + ".tmp" +
                                     std::to_string(VELTRANE_CLI_PROCESS_ID())))
            .string();
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        return Failure{path + ": cannot write: " + std::strerror(errno)};
    }
    const bool written = write(out);
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return Failure{path + ": cannot write: " + std::strerror(errno)};
    }
    staged_.push_back({temporary, path});
    return std::nullopt;
}

std::optional<Failure> StagedFiles::commit() {
    while (!staged_.empty()) {
        const Staged file = staged_.front();
        std::error_code error;
        std::filesystem::rename(file.temporary, file.final_path, error);
        if (error) {
            return Failure{file.final_path + ": cannot write: " + reason(error)};
        }
        staged_.erase(staged_.begin());
    }
    return std::nullopt;
}

}  // namespace veltrane::cli
