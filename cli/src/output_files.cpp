#include "output_files.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veltrane::cli {
namespace {

std::string reason(int error) {
    return std::strerror(error == 0 ? EIO : error);
}

Failure cannot(const std::string& path, const char* what, int error) {
    return Failure{path + ": cannot " + what + ": " + reason(error)};
}

// Short random names, so that the staging name of any name the file system allows fits too.
constexpr std::size_t staging_name_size = 12;  // ".vp" + 8 random letters + NUL
using ShortName = std::array<char, staging_name_size>;

ShortName random_name() {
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

// Reads at most `limit` bytes from an open descriptor.
Outcome<std::string> read_bounded(int descriptor, const std::string& path, std::size_t limit) {
    std::string contents;
    std::array<char, 1 << 16> buffer{};
    while (true) {
#if defined(_WIN32)
        const auto got = _read(descriptor, buffer.data(), static_cast<unsigned>(buffer.size()));
#else
        const auto got = ::read(descriptor, buffer.data(), buffer.size());
#endif
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return cannot(path, "read", errno);
        }
        if (got == 0) {
            return contents;
        }
        if (contents.size() + static_cast<std::size_t>(got) > limit) {
            return Failure{path + ": larger than the " + std::to_string(limit >> 20U) +
                           " MiB a path file may hold"};
        }
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// Flushes a stream (and closes it unless it is standard output): 0, or the error of the write
// that failed. A stream that failed earlier keeps what it could not write, so flushing it again
// gives that write's error.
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

}  // namespace

std::optional<OutputFailure> finish_standard_output() {
    if (const int error = finish_stream(stdout); error != 0) {
        return OutputFailure{"standard output: cannot write: " + reason(error)};
    }
    return std::nullopt;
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

#if !defined(_WIN32)

// ---- POSIX ------------------------------------------------------------------------------------

namespace {

// The names the signal handler removes: a folder descriptor and a short name per slot, in
// storage that needs no allocation. A slot is live while its file is ours to remove.
constexpr std::size_t cleanup_slots = 16;
struct CleanupSlot {
    int folder = -1;
    ShortName name{};
    dev_t device = 0;  // the file made under the name: anything else found there is left alone
    ino_t inode = 0;
    volatile std::sig_atomic_t live = 0;
};

// Removes the slot's name if it still is the file made under it (async-signal-safe).
void remove_if_ours(CleanupSlot& slot) {
    struct stat status {};
    if (::fstatat(slot.folder, slot.name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        status.st_dev == slot.device && status.st_ino == slot.inode) {
        ::unlinkat(slot.folder, slot.name.data(), 0);
    }
}
std::array<CleanupSlot, cleanup_slots>
    cleanup;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void remove_ours_and_stop(int signal_number) {
    for (auto& slot : cleanup) {
        if (slot.live != 0) {
            remove_if_ours(slot);
            slot.live = 0;
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr std::array<int, 4> cleanup_signals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Holds the cleanup signals back while outputs are put in place, so that the handler never sees
// a name renamed into place but not yet released; a signal that came meanwhile acts afterwards.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : cleanup_signals) {
            sigaddset(&held, signal_number);
        }
        pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

void install_cleanup() {
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signal_number : cleanup_signals) {
        struct sigaction action {};
        action.sa_handler = remove_ours_and_stop;
        sigemptyset(&action.sa_mask);
        for (const int blocked : cleanup_signals) {
            sigaddset(&action.sa_mask, blocked);
        }
        struct sigaction previous {};
        // A signal ignored when the program started stays ignored (nohup).
        if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal_number, &action, nullptr);
    }
}

// A file of ours that the handler and the destructor remove until it is released.
class OwnedName {
  public:
    OwnedName() = default;
    OwnedName(const OwnedName&) = delete;
    OwnedName& operator=(const OwnedName&) = delete;
    ~OwnedName() { remove(); }

    // Creates a new empty file under a fresh short name in `folder`; -1 and errno on failure.
    int create(int folder, mode_t mode) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!claim(folder)) {
                errno = EMFILE;
                return -1;
            }
            const int descriptor = ::openat(
                folder, name().data(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            struct stat status {};
            if (descriptor >= 0 && ::fstat(descriptor, &status) == 0) {
                slot_->device = status.st_dev;
                slot_->inode = status.st_ino;
                return descriptor;
            }
            if (descriptor >= 0) {
                ::close(descriptor);
                ::unlinkat(folder, name().data(), 0);
            }
            release();
            if (errno != EEXIST) {
                return -1;
            }
        }
        errno = EEXIST;
        return -1;
    }

    // Makes a second name of `existing` in `folder`; false and errno on failure.
    bool link_to(int folder, const char* existing) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!claim(folder)) {
                errno = EMFILE;
                return false;
            }
            struct stat status {};
            if (::linkat(folder, existing, folder, name().data(), 0) == 0 &&
                ::fstatat(folder, name().data(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                slot_->device = status.st_dev;
                slot_->inode = status.st_ino;
                return true;
            }
            release();
            if (errno != EEXIST) {
                return false;
            }
        }
        errno = EEXIST;
        return false;
    }

    [[nodiscard]] bool held() const { return slot_ != nullptr; }
    [[nodiscard]] const ShortName& name() const { return slot_->name; }

    // Whether the name still is the file made under it (not replaced by anyone since).
    [[nodiscard]] bool intact() const {
        struct stat status {};
        return slot_ != nullptr &&
               ::fstatat(slot_->folder, slot_->name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(status.st_mode) && status.st_dev == slot_->device &&
               status.st_ino == slot_->inode;
    }

    // The file is no longer ours (renamed into place): forget it without removing anything.
    void release() {
        if (slot_ != nullptr) {
            slot_->live = 0;
            slot_ = nullptr;
        }
    }

    void remove() {
        if (slot_ != nullptr) {
            remove_if_ours(*slot_);
            release();
        }
    }

  private:
    bool claim(int folder) {
        for (auto& slot : cleanup) {
            if (slot.live == 0) {
                slot.folder = folder;
                slot.name = random_name();
                slot.live = 1;
                slot_ = &slot;
                return true;
            }
        }
        return false;
    }
    CleanupSlot* slot_ = nullptr;
};

enum class Kind { standard_output, special, replace, write_through };

// Not an errno: the staging name no longer is the file the program made.
constexpr int staging_replaced = -1;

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

struct OutputFiles::Entry {
    std::string display;  // the name as given, for messages
    Kind kind = Kind::replace;
    int folder = -1;
    std::string name;  // the final name inside the folder
    bool existed = false;
    struct stat status {};  // of the existing file
    int target = -1;        // write_through: the existing file, open for writing
    OwnedName staged;
    int staged_descriptor = -1;  // the staged file, still open for reading it back
    OwnedName backup;            // replace: the old file's second name; write_through: its copy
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
    int put_in_place() {
        if (kind == Kind::write_through) {
            // A copy of the old contents first, then the new contents into the file itself.
            const int old_contents =
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
        if (existed && !backup.link_to(folder, name.c_str()) && errno != EPERM &&
            errno != EOPNOTSUPP) {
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

    // Puts this committed output back as it was.
    void put_back() {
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
};

std::optional<Failure> OutputFiles::open(const std::vector<OutputTarget>& targets,
                                         const std::string& input_path) {
    struct stat input {};
    const bool input_known = input_path == "-" ? ::fstat(STDIN_FILENO, &input) == 0
                                               : ::stat(input_path.c_str(), &input) == 0;
    install_cleanup();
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
                                      : reason(error))};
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

Outcome<std::string> read_input(const std::string& path, std::size_t limit) {
    if (path == "-") {
        return read_bounded(STDIN_FILENO, "standard input", limit);
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return cannot(path, "open", errno);
    }
    struct stat status {};
    if (::fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return Failure{path + ": is a folder, not a path file"};
    }
    auto contents = read_bounded(descriptor, path, limit);
    ::close(descriptor);
    return contents;
}

#else

// ---- Windows ----------------------------------------------------------------------------------
// The same promises with what the C run time offers: exclusive creation under a short random
// name, a rename into place with the old file kept under a second name until every output is in
// place, and removal of the staging files on Ctrl+C and termination.

namespace {

namespace fs = std::filesystem;

constexpr std::size_t cleanup_slots = 16;
struct CleanupSlot {
    std::array<wchar_t, 4096> path{};
    volatile std::sig_atomic_t live = 0;
};
std::array<CleanupSlot, cleanup_slots>
    cleanup;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

extern "C" void remove_ours_and_stop(int signal_number) {
    for (auto& slot : cleanup) {
        if (slot.live != 0) {
            _wremove(slot.path.data());
            slot.live = 0;
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

class OwnedName {
  public:
    OwnedName() = default;
    OwnedName(const OwnedName&) = delete;
    OwnedName& operator=(const OwnedName&) = delete;
    ~OwnedName() { remove(); }

    // A fresh short name in `folder`, created empty; -1 and errno on failure.
    int create(const fs::path& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!claim(folder)) {
                errno = EMFILE;
                return -1;
            }
            const int descriptor = _wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                          _S_IREAD | _S_IWRITE);
            if (descriptor >= 0) {
                return descriptor;
            }
            release();
            if (errno != EEXIST) {
                return -1;
            }
        }
        errno = EEXIST;
        return -1;
    }
    // Claims a fresh name for a rename onto it.
    bool reserve(const fs::path& folder) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!claim(folder)) {
                return false;
            }
            std::error_code error;
            if (!fs::exists(path_, error)) {
                return true;
            }
            release();
        }
        return false;
    }
    [[nodiscard]] bool held() const { return slot_ != nullptr; }
    [[nodiscard]] const fs::path& path() const { return path_; }
    void release() {
        if (slot_ != nullptr) {
            slot_->live = 0;
            slot_ = nullptr;
        }
    }
    void remove() {
        if (slot_ != nullptr) {
            _wremove(path_.c_str());
            release();
        }
    }

  private:
    bool claim(const fs::path& folder) {
        const ShortName name = random_name();
        path_ = folder / fs::path(name.data());
        const std::wstring& text = path_.native();
        for (auto& slot : cleanup) {
            if (slot.live == 0 && text.size() < slot.path.size()) {
                std::copy(text.begin(), text.end(), slot.path.begin());
                slot.path[text.size()] = L'\0';
                slot.live = 1;
                slot_ = &slot;
                return true;
            }
        }
        return false;
    }
    CleanupSlot* slot_ = nullptr;
    fs::path path_;
};

enum class Kind { standard_output, replace };

}  // namespace

struct OutputFiles::Entry {
    std::string display;
    Kind kind = Kind::replace;
    fs::path final_path;
    bool existed = false;
    OwnedName staged;
    OwnedName backup;
    std::FILE* stream = nullptr;
    bool committed = false;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        if (stream != nullptr && stream != stdout) {
            std::fclose(stream);
        }
        staged.remove();
        backup.remove();
    }
    void put_back() {
        std::error_code ignored;
        if (backup.held()) {
            fs::rename(backup.path(), final_path, ignored);
            if (!ignored) {
                backup.release();
            }
        } else if (!existed) {
            fs::remove(final_path, ignored);
        }
    }
};

std::optional<Failure> OutputFiles::open(const std::vector<OutputTarget>& targets,
                                         const std::string& input_path) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (const int signal_number : {SIGINT, SIGTERM, SIGBREAK}) {
            std::signal(signal_number, remove_ours_and_stop);
        }
    }
    std::vector<std::pair<fs::path, std::string> > seen;
    for (const auto& wanted : targets) {
        auto entry = std::make_unique<Entry>();
        entry->display = wanted.path;
        fs::path identity = "-";
        if (wanted.path == "-") {
            entry->kind = Kind::standard_output;
            entry->stream = stdout;
        } else {
            std::error_code error;
            entry->final_path = fs::path(wanted.path);
            const auto status = fs::status(entry->final_path, error);
            entry->existed = fs::exists(status);
            if (fs::is_directory(status) || !entry->final_path.has_filename()) {
                return Failure{wanted.path + ": is a folder"};
            }
            if (entry->existed && input_path != "-" &&
                fs::equivalent(entry->final_path, fs::path(input_path), error)) {
                return Failure{wanted.flag + " " + wanted.path +
                               ": is the path file; writing it would destroy the input"};
            }
            identity = fs::weakly_canonical(entry->final_path, error);
            if (error) {
                identity = fs::absolute(entry->final_path, error);
            }
        }
        for (const auto& [other, flag] : seen) {
            if (other == identity) {
                return Failure{flag + " and " + wanted.flag + " name the same file '" +
                               wanted.path + "'"};
            }
        }
        seen.emplace_back(identity, wanted.flag);
        entries_.push_back(std::move(entry));
    }
    for (const auto& entry : entries_) {
        if (entry->kind == Kind::standard_output) {
            continue;
        }
        fs::path folder = entry->final_path.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        const int descriptor = entry->staged.create(folder);
        if (descriptor < 0) {
            return cannot(entry->display, "write", errno);
        }
        entry->stream = _fdopen(descriptor, "wb");
        if (entry->stream == nullptr) {
            _close(descriptor);
            return cannot(entry->display, "write", errno);
        }
    }
    return std::nullopt;
}

std::optional<OutputFailure> OutputFiles::commit() {
    if (auto failure = finish_streams()) {
        return failure;
    }
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = *entries_[k];
        if (entry.kind == Kind::standard_output) {
            continue;
        }
        std::error_code error;
        if (entry.existed) {
            if (!entry.backup.reserve(entry.final_path.parent_path().empty()
                                          ? fs::path(".")
                                          : entry.final_path.parent_path())) {
                error = std::make_error_code(std::errc::file_exists);
            } else {
                fs::rename(entry.final_path, entry.backup.path(), error);
                if (error) {
                    entry.backup.release();
                }
            }
        }
        if (!error) {
            fs::rename(entry.staged.path(), entry.final_path, error);
        }
        if (!error) {
            entry.staged.release();
            entry.committed = true;
            continue;
        }
        if (entry.backup.held()) {
            entry.put_back();
        }
        for (std::size_t j = k; j-- > 0;) {
            if (entries_[j]->committed) {
                entries_[j]->put_back();
            }
        }
        return OutputFailure{entry.display + ": cannot write: " + error.message()};
    }
    for (const auto& entry : entries_) {
        entry->backup.remove();
    }
    return std::nullopt;
}

void guard_standard_streams() {}

Outcome<std::string> read_input(const std::string& path, std::size_t limit) {
    if (path == "-") {
        _setmode(0, _O_BINARY);
        return read_bounded(0, "standard input", limit);
    }
    std::error_code error;
    if (fs::is_directory(fs::path(path), error)) {
        return Failure{path + ": is a folder, not a path file"};
    }
    const int descriptor = _wopen(fs::path(path).c_str(), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        return cannot(path, "open", errno);
    }
    auto contents = read_bounded(descriptor, path, limit);
    _close(descriptor);
    return contents;
}

#endif

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

std::FILE* OutputFiles::stream(std::size_t index) const {
    return entries_.at(index)->stream;
}

bool OutputFiles::uses_standard_output() const {
    for (const auto& entry : entries_) {
        if (entry->kind == Kind::standard_output) {
            return true;
        }
    }
    return false;
}

std::optional<OutputFailure> OutputFiles::finish_streams() {
    write_errors_.resize(entries_.size(), 0);
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = *entries_[k];
        int error = finish_stream(entry.stream);
        if (entry.stream != stdout) {
            entry.stream = nullptr;
        }
        if (write_errors_[k] != 0) {
            error = write_errors_[k];
        }
        if (error != 0) {
            const bool standard = entry.kind == Kind::standard_output;
            return OutputFailure{(standard ? std::string("standard output") : entry.display) +
                                 ": cannot write: " + reason(error)};
        }
    }
    return std::nullopt;
}

}  // namespace veltrane::cli
