// One output target on Windows: its final path, the staged file and the old file's backup.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "output_files.hpp"
#include "output_signals_windows.hpp"

namespace veltrane::cli {

// Carries one Windows output from staging to its final path; the destructor deletes whichever
// staging and backup names are still held, while put_back renames the backup over the new file, or
// deletes that file if no target existed before.
struct OutputFiles::Entry {
    std::string display;
    output_detail::Kind kind = output_detail::Kind::replace;
    std::filesystem::path final_path;
    bool existed = false;
    output_detail::OwnedName staged;
    output_detail::OwnedName backup;
    std::FILE* stream = nullptr;
    bool committed = false;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (stream != nullptr && stream != stdout) {
            // Closed before the removals below, because Windows won't delete a file the C runtime
            // still has open.
            std::fclose(stream);
        }
        staged.remove();
        backup.remove();
    }
    void put_back() {
        std::error_code ignored;
        if (backup.held()) {
            std::filesystem::rename(backup.path(), final_path, ignored);
            if (!ignored) {
                backup.release();
            }
        } else if (!existed) {
            std::filesystem::remove(final_path, ignored);
        }
    }
};

}  // namespace veltrane::cli
