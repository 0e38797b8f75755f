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

enum class Kind { standard_output, special, replace };

// Not errnos: why putting an output in place was refused.
constexpr int staging_replaced = -1;  // the staging name no longer is the file the program made
constexpr int hard_linked = -2;       // the target got a second hard link meanwhile

}  // namespace output_detail

struct OutputFiles::Entry {
    std::string display;  // the name as given, for messages
    std::string label;    // the option and the name
    output_detail::Kind kind = output_detail::Kind::replace;
    int folder = -1;
    struct stat folder_status {};
    std::string name;  // the final name inside the folder
    // The staged file, open: unnamed where the file system makes such files, else under `staged`.
    int staged_descriptor = -1;
    struct stat staged_status {};
    output_detail::OwnedName staged;
    output_detail::OwnedName backup;  // the replaced file, kept until every output is in place
    bool replaced_existing = false;   // whether a file was there when this one was put in place
    std::FILE* stream = nullptr;
    bool committed = false;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (stream != nullptr && stream != stdout) {
            std::fclose(stream);
        }
        if (staged_descriptor >= 0) {
            ::close(staged_descriptor);
        }
        staged.remove();
        backup.remove();
        if (folder >= 0) {
            ::close(folder);
        }
    }

    // Puts the staged output in place: 0, one of the refusals above, or the errno of what failed.
    // Called with the folder locked.
    int put_in_place();
    // Puts this committed output back as it was.
    void put_back();
};

}  // namespace veltrane::cli
