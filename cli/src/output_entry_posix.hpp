// One output target on POSIX systems: its kind, its folder and name, and the staged file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output_files.hpp"
#include "output_signals_posix.hpp"

namespace veltrane::cli {
namespace output_detail {

enum class Kind { standard_output, special, replace, write_through };

// Not an errno: the staging name no longer is the file the program made.
constexpr int staging_replaced = -1;

}  // namespace output_detail

struct OutputFiles::Entry {
    std::string display;  // the name as given, for messages
    output_detail::Kind kind = output_detail::Kind::replace;
    int folder = -1;
    std::string name;  // the final name inside the folder
    bool existed = false;
    struct stat status {};  // of the existing file
    int target = -1;        // write_through: the existing file, open for writing
    output_detail::OwnedName staged;
    int staged_descriptor = -1;  // the staged file, still open for reading it back
    output_detail::OwnedName
        backup;  // replace: the old file's second name; write_through: its copy
    std::FILE* stream = nullptr;
    bool committed = false;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (stream != nullptr && stream != stdout) {
            std::fclose(stream);
        }
        for (const int descriptor : {target, staged_descriptor}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        staged.remove();
        backup.remove();
        if (folder >= 0) {
            ::close(folder);
        }
    }

    // Puts the staged output in place: 0, staging_replaced, or the errno of what failed.
    int put_in_place();
    // Puts this committed output back as it was.
    void put_back();
};

}  // namespace veltrane::cli
