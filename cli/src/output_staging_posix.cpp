#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "file_failure.hpp"
#include "output_entry_posix.hpp"
#include "output_files.hpp"

namespace veltrane::cli {

using output_detail::Kind;
using output_detail::SignalsHeld;
using output_detail::staging_replaced;

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string parent_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links until a name that is not one (or does not exist).
Outcome<std::string> final_target(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
        const auto length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return cannot(path, "follow the link", errno);
        }
        target.resize(static_cast<std::size_t>(length));
        if (!target.starts_with('/')) {
            target.insert(0, parent_of(current) + "/");
        }
        current = target;
    }
    return cannot(path, "follow the link", ELOOP);
}

// Copies everything from one descriptor to another, from the start, and cuts the target to it.
bool copy_contents(int from, int to) {
    if (::lseek(from, 0, SEEK_SET) != 0 || ::lseek(to, 0, SEEK_SET) != 0) {
        return false;
    }
    std::array<char, 1 << 16> buffer{};
    off_t total = 0;
    while (true) {
        const auto got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return ::ftruncate(to, total) == 0;
        }
        for (ssize_t done = 0; done < got;) {
            const auto put =
                ::write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
        total += got;
    }
}

}  // namespace

int OutputFiles::Entry::put_in_place() {
    if (kind == Kind::write_through) {
        // A copy of the old contents first, then the new contents into the file itself.
        const int old_contents = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (old_contents < 0) {
            return errno;
        }
        const int copy = backup.create(folder, 0600);
        const bool saved = copy >= 0 && copy_contents(old_contents, copy);
        const int error = errno;
        ::close(old_contents);
        if (copy >= 0) {
            ::close(copy);
        }
        if (!saved) {
            return error == 0 ? EIO : error;
        }
        committed = true;  // from here on the copy can put the old contents back
        if (!copy_contents(staged_descriptor, target)) {
            return errno == 0 ? EIO : errno;
        }
        return 0;
    }
    // The old file keeps a second name until every output is in place (where the file
    // system has no hard links, it has none).
    if (existed && !backup.link_to(folder, name.c_str()) && errno != EPERM && errno != EOPNOTSUPP) {
        return errno;
    }
    // Someone swapped the staging file: put nothing of theirs in place.
    if (!staged.intact()) {
        return staging_replaced;
    }
    if (::renameat(folder, staged.name().data(), folder, name.c_str()) != 0) {
        return errno;
    }
    staged.release();
    committed = true;
    return 0;
}

void OutputFiles::Entry::put_back() {
    if (kind == Kind::write_through) {
        const int copy = backup.held() ? ::openat(folder, backup.name().data(),
                                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC)
                                       : -1;
        if (copy >= 0) {
            copy_contents(copy, target);
            ::close(copy);
        }
    } else if (backup.held()) {
        if (::renameat(folder, backup.name().data(), folder, name.c_str()) == 0) {
            backup.release();
        }
    } else if (!existed) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

std::optional<Failure> OutputFiles::open(const std::vector<OutputTarget>& targets,
                                         const std::string& input_path) {
    struct stat input {};
    const bool input_known = input_path == "-" ? ::fstat(STDIN_FILENO, &input) == 0
                                               : ::stat(input_path.c_str(), &input) == 0;
    output_detail::install_cleanup();
    // Identities of the targets so far: (folder, name) for new files, the file itself otherwise.
    struct Identity {
        dev_t device;
        ino_t inode;
        std::string name;
        std::string flag;
    };
    std::vector<Identity> seen;
    for (const auto& wanted : targets) {
        auto entry = std::make_unique<Entry>();
        entry->display = wanted.path;
        const std::string label = wanted.flag + " " + wanted.path;
        Identity identity{0, 0, {}, wanted.flag};
        if (wanted.path == "-") {
            entry->kind = Kind::standard_output;
            entry->stream = stdout;
            identity.name = "-";
        } else {
            const auto resolved = final_target(wanted.path);
            if (!resolved.ok()) {
                return Failure{resolved.error()};
            }
            const std::string& path = resolved.value();
            entry->name = name_of(path);
            if (entry->name.empty() || entry->name == "." || entry->name == "..") {
                return Failure{wanted.path + ": is a folder"};
            }
            entry->folder = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (entry->folder < 0) {
                return cannot(wanted.path, "write", errno);
            }
            struct stat folder_status {};
            ::fstat(entry->folder, &folder_status);
            entry->existed = ::fstatat(entry->folder, entry->name.c_str(), &entry->status,
                                       AT_SYMLINK_NOFOLLOW) == 0;
            if (!entry->existed && errno != ENOENT) {
                return cannot(wanted.path, "write", errno);
            }
            const mode_t mode = entry->status.st_mode;
            if (entry->existed && S_ISDIR(mode)) {
                return Failure{wanted.path + ": is a folder"};
            }
            if (entry->existed && input_known && S_ISREG(mode) && same_file(entry->status, input)) {
                return Failure{label + ": is the path file; writing it would destroy the input"};
            }
            if (entry->existed) {
                identity.device = entry->status.st_dev;
                identity.inode = entry->status.st_ino;
            } else {
                identity.device = folder_status.st_dev;
                identity.inode = folder_status.st_ino;
                identity.name = entry->name;
            }
            if (entry->existed && !S_ISREG(mode)) {
                entry->kind = Kind::special;
            } else if (entry->existed && entry->status.st_nlink > 1) {
                entry->kind = Kind::write_through;
            }
        }
        for (const auto& other : seen) {
            if (other.device == identity.device && other.inode == identity.inode &&
                other.name == identity.name) {
                return Failure{other.flag + " and " + wanted.flag + " name the same file '" +
                               wanted.path + "'"};
            }
        }
        seen.push_back(identity);
        entries_.push_back(std::move(entry));
    }
    // Every target is now known to be distinct; open them all before any work is done, so that
    // one that cannot be written stops the run while nothing has been written.
    for (const auto& entry : entries_) {
        if (entry->kind == Kind::standard_output) {
            continue;
        }
        if (entry->kind == Kind::special) {
            const int descriptor =
                ::openat(entry->folder, entry->name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (descriptor < 0) {
                return cannot(entry->display, "write", errno);
            }
            entry->stream = ::fdopen(descriptor, "wb");
            if (entry->stream == nullptr) {
                ::close(descriptor);
                return cannot(entry->display, "write", errno);
            }
            continue;
        }
        if (entry->kind == Kind::write_through) {
            entry->target =
                ::openat(entry->folder, entry->name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            if (entry->target < 0) {
                return cannot(entry->display, "write", errno);
            }
        }
        const mode_t mode = entry->existed ? (entry->status.st_mode & 07777) : 0666;
        const int descriptor = entry->staged.create(entry->folder, entry->existed ? 0600 : 0666);
        if (descriptor < 0) {
            return cannot(entry->display, "write", errno);
        }
        if (entry->existed) {
            // Root keeps the owner too; for anyone else the owner is who runs the program.
            // A failure leaves the file to whoever runs the program, as for anyone else.
            if (::geteuid() == 0) {
                const int owner_kept =
                    ::fchown(descriptor, entry->status.st_uid, entry->status.st_gid);
                static_cast<void>(owner_kept);
            }
            (void)::fchmod(descriptor, mode);
        }
        // A second descriptor of the same file reads it back for a write through.
        entry->staged_descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        entry->stream = ::fdopen(descriptor, "wb");
        if (entry->stream == nullptr || entry->staged_descriptor < 0) {
            const int error = errno;
            if (entry->stream == nullptr) {
                ::close(descriptor);
            }
            return cannot(entry->display, "write", error);
        }
    }
    return std::nullopt;
}

std::optional<OutputFailure> OutputFiles::commit() {
    // Every stream finished first: a full disk shows here, before anything is put in place.
    if (auto failure = finish_streams()) {
        return failure;
    }
    const SignalsHeld held;
    const auto undo = [this](std::size_t done) {
        for (std::size_t k = done; k-- > 0;) {
            if (entries_[k]->committed) {
                entries_[k]->put_back();
            }
        }
    };
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = *entries_[k];
        if (entry.kind == Kind::standard_output || entry.kind == Kind::special) {
            continue;
        }
        if (const int error = entry.put_in_place(); error != 0) {
            undo(k + (entry.committed ? 1 : 0));
            return OutputFailure{entry.display + ": cannot write: " +
                                 (error == staging_replaced
                                      ? std::string("its staging file was replaced by another")
                                      : system_reason(error))};
        }
    }
    for (const auto& entry : entries_) {
        entry->backup.remove();
        entry->staged.remove();
    }
    return std::nullopt;
}

void guard_standard_streams() {
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(descriptor, F_GETFD) < 0 && errno == EBADF) {
            // Opened for reading only: a write to a closed standard output or error still fails.
            const int placeholder = ::open("/dev/null", O_RDONLY);
            if (placeholder >= 0 && placeholder != descriptor) {
                ::dup2(placeholder, descriptor);
                ::close(placeholder);
            }
        }
    }
}

}  // namespace veltrane::cli
