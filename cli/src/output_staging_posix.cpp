#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "file_failure.hpp"
#include "output_common.hpp"
#include "output_entry_posix.hpp"
#include "output_files.hpp"

namespace veltrane::cli {

using output_detail::hard_linked;
using output_detail::Kind;
using output_detail::refused;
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

// An advisory lock on a folder, held while this scope lasts. Runs that write into one folder
// take it exclusively to put their outputs in place, and shared to look at a target, so that no
// run sees another's outputs half in place, or the second name that keeps an old file meanwhile.
class FolderLock {
  public:
    FolderLock(int folder, int operation) : folder_(folder) {
        while (::flock(folder_, operation) != 0) {
            if (errno != EINTR) {
                folder_ = -1;  // a file system without locks: the outputs still go in one by one
                break;
            }
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (folder_ >= 0) {
            ::flock(folder_, LOCK_UN);
        }
    }

  private:
    int folder_;
};

// Whether staged files are made without a name (O_TMPFILE), which nothing can leave behind: where
// the system has them and can later give them a name through /proc. VELTRANE_PLAN_NAMED_STAGING
// set to 1 asks for named staging files everywhere (the tests of that path use it).
bool unnamed_staging_wanted() {
#if defined(O_TMPFILE)
    const char* named = std::getenv("VELTRANE_PLAN_NAMED_STAGING");
    return (named == nullptr || std::string_view(named) != "1") &&
           ::access("/proc/self/fd", X_OK) == 0;
#else
    return false;
#endif
}

// A new file without a name in `folder`: its descriptor, -1 with errno, or -1 with errno 0 where
// the file system makes no such files.
int unnamed_file(int folder, mode_t mode) {
#if defined(O_TMPFILE)
    if (unnamed_staging_wanted()) {
        const int descriptor = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            return descriptor;
        }
        // EISDIR: a system that does not know the flag; EOPNOTSUPP: a file system without it.
        if (errno != EISDIR && errno != EOPNOTSUPP && errno != EINVAL) {
            return -1;
        }
    }
#else
    (void)folder;
    (void)mode;
#endif
    errno = 0;
    return -1;
}

OutputFailure hard_link_refusal(const std::string& label, nlink_t links) {
    return refused(label + ": has " + std::to_string(links) +
                   " hard links; it can be neither replaced without breaking them nor rewritten " +
                   "in place without tearing: write to another name");
}

}  // namespace

int OutputFiles::Entry::put_in_place() {
    struct stat now {};
    const bool exists = ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        return errno;
    }
    if (exists && S_ISREG(now.st_mode) && now.st_nlink > 1) {
        return hard_linked;
    }
    replaced_existing = exists;
    if (!staged.held()) {
        std::array<char, 40> own_name{};
        std::snprintf(own_name.data(), own_name.size(), "/proc/self/fd/%d", staged_descriptor);
        // A new target: the unnamed file gets its final name directly, unless someone made that
        // name meanwhile.
        if (!exists) {
            if (::linkat(AT_FDCWD, own_name.data(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                committed = true;
                return 0;
            }
            if (errno != EEXIST) {
                return errno;
            }
            return put_in_place();
        }
        // Else it gets a short name of ours first, which the rename then moves.
        if (!staged.link_from(AT_FDCWD, own_name.data(), folder, AT_SYMLINK_FOLLOW)) {
            return errno;
        }
    }
    // Someone swapped the staging file: put nothing of theirs in place.
    if (!staged.intact() || !staged.names(staged_status)) {
        return staging_replaced;
    }
    const bool keep_old = exists && S_ISREG(now.st_mode);
#if defined(RENAME_EXCHANGE)
    // The old file swaps places with the staged one and waits under the staging name until every
    // output is in place: the target never goes missing, and never has a second name that would
    // make it look hard linked.
    if (keep_old &&
        ::renameat2(folder, staged.name().data(), folder, name.c_str(), RENAME_EXCHANGE) == 0) {
        backup.take_over(staged, now);
        committed = true;
        return 0;
    }
    if (keep_old && errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // Else the old file keeps a second name until every output is in place (where the file
    // system has no hard links, it has none).
    if (keep_old && !backup.link_from(folder, name.c_str(), folder, 0) && errno != EPERM &&
        errno != EOPNOTSUPP) {
        return errno;
    }
    if (::renameat(folder, staged.name().data(), folder, name.c_str()) != 0) {
        return errno;
    }
    staged.release();
    committed = true;
    return 0;
}

void OutputFiles::Entry::put_back() {
    if (backup.held()) {
        if (::renameat(folder, backup.name().data(), folder, name.c_str()) == 0) {
            backup.release();
        }
        return;
    }
    struct stat now {};
    if (!replaced_existing && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == staged_status.st_dev && now.st_ino == staged_status.st_ino) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

std::optional<OutputFailure> OutputFiles::open(const std::vector<OutputTarget>& targets,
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
        entry->label = wanted.flag + " " + wanted.path;
        const std::string& label = entry->label;
        Identity identity{0, 0, {}, wanted.flag};
        if (wanted.path == "-") {
            entry->kind = Kind::standard_output;
            entry->stream = stdout;
            identity.name = "-";
        } else {
            const auto resolved = final_target(wanted.path);
            if (!resolved.ok()) {
                // Links in a loop: refused like the targets below.
                return refused(resolved.error());
            }
            const std::string& path = resolved.value();
            entry->name = name_of(path);
            if (entry->name.empty() || entry->name == "." || entry->name == "..") {
                return refused(wanted.path + ": is a folder");
            }
            entry->folder = ::open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (entry->folder < 0) {
                return output_detail::write_failure(wanted.path, errno);
            }
            ::fstat(entry->folder, &entry->folder_status);
            struct stat status {};
            bool existed = false;
            int error = 0;
            {
                const FolderLock looking(entry->folder, LOCK_SH);
                existed = ::fstatat(entry->folder, entry->name.c_str(), &status,
                                    AT_SYMLINK_NOFOLLOW) == 0;
                error = errno;
            }
            if (!existed && error != ENOENT) {
                return output_detail::write_failure(wanted.path, error);
            }
            const mode_t mode = status.st_mode;
            if (existed && S_ISDIR(mode)) {
                return refused(wanted.path + ": is a folder");
            }
            if (existed && input_known && S_ISREG(mode) && same_file(status, input)) {
                return refused(label + ": is the path file; writing it would destroy the input");
            }
            if (existed && S_ISREG(mode) && status.st_nlink > 1) {
                return hard_link_refusal(label, status.st_nlink);
            }
            if (existed) {
                identity.device = status.st_dev;
                identity.inode = status.st_ino;
                entry->staged_status = status;  // the mode and owner to keep, until staged
            } else {
                identity.device = entry->folder_status.st_dev;
                identity.inode = entry->folder_status.st_ino;
                identity.name = entry->name;
            }
            if (existed && !S_ISREG(mode)) {
                entry->kind = Kind::special;
            }
            entry->replaced_existing = existed;
        }
        for (const auto& other : seen) {
            if (other.device == identity.device && other.inode == identity.inode &&
                other.name == identity.name) {
                return refused(other.flag + " and " + wanted.flag + " name the same file '" +
                               wanted.path + "'");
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
                return output_detail::write_failure(entry->display, errno);
            }
            entry->stream = ::fdopen(descriptor, "wb");
            if (entry->stream == nullptr) {
                const int error = errno;
                ::close(descriptor);
                return output_detail::write_failure(entry->display, error);
            }
            continue;
        }
        const bool existed = entry->replaced_existing;
        const struct stat old = entry->staged_status;
        const mode_t create_mode = existed ? 0600 : 0666;
        int descriptor = unnamed_file(entry->folder, create_mode);
        if (descriptor < 0 && errno == 0) {
            descriptor = entry->staged.create(entry->folder, create_mode);
        }
        if (descriptor < 0 || ::fstat(descriptor, &entry->staged_status) != 0) {
            return output_detail::write_failure(entry->display, errno);
        }
        if (existed) {
            // Root keeps the owner too; for anyone else the owner is who runs the program.
            // A failure leaves the file to whoever runs the program, as for anyone else.
            if (::geteuid() == 0) {
                const int owner_kept = ::fchown(descriptor, old.st_uid, old.st_gid);
                static_cast<void>(owner_kept);
            }
            (void)::fchmod(descriptor, old.st_mode & 07777);
        }
        // A second descriptor of the file names it when it goes in place.
        entry->staged_descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        entry->stream = ::fdopen(descriptor, "wb");
        if (entry->stream == nullptr || entry->staged_descriptor < 0) {
            const int error = errno;
            if (entry->stream == nullptr) {
                ::close(descriptor);
            }
            return output_detail::write_failure(entry->display, error);
        }
    }
    return std::nullopt;
}

std::optional<OutputFailure> OutputFiles::commit() {
    // Every stream finished first: a full disk shows here, before anything is put in place.
    if (auto failure = finish()) {
        return failure;
    }
    const SignalsHeld held;
    // Each folder of a staged output locked once, in one order for every run, so that runs into
    // the same folders put their outputs in place one set after the other.
    std::vector<const Entry*> folders;
    for (const auto& entry : entries_) {
        if (entry->kind == Kind::replace) {
            folders.push_back(entry.get());
        }
    }
    const auto key = [](const Entry* entry) {
        return std::pair(entry->folder_status.st_dev, entry->folder_status.st_ino);
    };
    std::sort(folders.begin(), folders.end(),
              [&key](const Entry* a, const Entry* b) { return key(a) < key(b); });
    folders.erase(std::unique(folders.begin(), folders.end(),
                              [&key](const Entry* a, const Entry* b) { return key(a) == key(b); }),
                  folders.end());
    std::vector<std::unique_ptr<FolderLock>> locks;
    locks.reserve(folders.size());
    for (const Entry* entry : folders) {
        locks.push_back(std::make_unique<FolderLock>(entry->folder, LOCK_EX));
    }
    const Entry* failed = nullptr;
    int error = 0;
    for (std::size_t k = 0; k < entries_.size() && failed == nullptr; ++k) {
        Entry& entry = *entries_[k];
        if (entry.kind != Kind::replace) {
            continue;
        }
        error = entry.put_in_place();
        if (error == 0) {
            continue;
        }
        failed = &entry;
        for (std::size_t j = k + 1; j-- > 0;) {
            if (entries_[j]->committed) {
                entries_[j]->put_back();
            }
        }
    }
    // The second names go while the folders are still locked.
    for (const auto& entry : entries_) {
        entry->backup.remove();
        entry->staged.remove();
    }
    if (failed == nullptr) {
        return std::nullopt;
    }
    if (error == hard_linked) {
        struct stat now {};
        ::fstatat(failed->folder, failed->name.c_str(), &now, AT_SYMLINK_NOFOLLOW);
        return hard_link_refusal(failed->label, now.st_nlink);
    }
    if (error == staging_replaced) {
        return OutputFailure{failed->display +
                             ": cannot write: its staging file was replaced by another"};
    }
    return output_detail::write_failure(failed->display, error);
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
