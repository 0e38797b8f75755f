// The staging files a run owns on Windows, and their removal on Ctrl+C and termination.
#pragma once

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "output_common.hpp"

namespace veltrane::cli::output_detail {

namespace fs = std::filesystem;

constexpr std::size_t cleanup_slots = 16;
struct CleanupSlot {
    std::array<wchar_t, 4096> path{};
    volatile std::sig_atomic_t live = 0;
};
inline std::array<CleanupSlot, cleanup_slots>
    cleanup;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Installs the handler that removes the live slots' files on SIGINT, SIGTERM and SIGBREAK (once).
void install_cleanup();

// A file of ours that the handler and the destructor remove until it is released.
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
        const ShortName name = random_staging_name();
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

}  // namespace veltrane::cli::output_detail
