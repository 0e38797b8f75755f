// The staging files a run owns on POSIX systems, and their removal on the signals that end it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "output_common.hpp"

namespace veltrane::cli::output_detail {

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

inline std::array<CleanupSlot, cleanup_slots>
    cleanup;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Removes the slot's name if it still is the file made under it (async-signal-safe).
void remove_if_ours(CleanupSlot& slot);

// Holds the cleanup signals back while outputs are put in place, so that the handler never sees
// a name renamed into place but not yet released; a signal that came meanwhile acts afterwards.
class SignalsHeld {
  public:
    SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_{};
};

// Installs the handler that removes the live slots' files on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (once; a signal ignored at start stays ignored).
void install_cleanup();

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

    // Makes a fresh short name in `folder` for the file `from` names (relative to `from_folder`;
    // `flags` as linkat takes them); false and errno on failure.
    bool link_from(int from_folder, const char* from, int folder, int flags) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!claim(folder)) {
                errno = EMFILE;
                return false;
            }
            struct stat status {};
            if (::linkat(from_folder, from, folder, name().data(), flags) == 0 &&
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
    // Takes over the name `other` holds, which now names `file` (renamed there meanwhile).
    void take_over(OwnedName& other, const struct stat& file) {
        remove();
        slot_ = other.slot_;
        other.slot_ = nullptr;
        if (slot_ != nullptr) {
            slot_->device = file.st_dev;
            slot_->inode = file.st_ino;
        }
    }

    // Whether the name was made for `file` (the staged file as opened).
    [[nodiscard]] bool names(const struct stat& file) const {
        return slot_ != nullptr && slot_->device == file.st_dev && slot_->inode == file.st_ino;
    }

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
                slot.name = random_staging_name();
                slot.live = 1;
                slot_ = &slot;
                return true;
            }
        }
        return false;
    }
    CleanupSlot* slot_ = nullptr;
};

}  // namespace veltrane::cli::output_detail
