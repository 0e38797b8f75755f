// The DLL as a Windows host uses it: loaded at run time with LoadLibrary, its three functions
// found with GetProcAddress, unloaded with FreeLibrary. Only the public header is compiled in.
// Its heap imports are counted (DllHeapCounter), so that a test can tell the library's blocks
// from everyone else's.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "dll_heap_counter.hpp"
#include "veltrane_native_planning.h"
#include "win32_test_support.hpp"

namespace win32_test {

inline constexpr char short_path_message[] = "waypoint_count 必须至少为 4，dof 必须大于零";
inline constexpr char null_waypoints_message[] = "waypoints 输入指针不能为空";
inline constexpr char negative_cap_message[] = "max_iterations 不能为负数";

class Library {
  public:
    Library() : module_(LoadLibraryW(L"veltrane_native_planning.dll")) {
        if (module_ == nullptr) {
            load_error_ = GetLastError();
            return;
        }
        plan_ = export_of<decltype(veltrane_icsp_plan)>(module_, "veltrane_icsp_plan");
        free_ =
            export_of<decltype(veltrane_icsp_result_free)>(module_, "veltrane_icsp_result_free");
        message_ = export_of<decltype(veltrane_last_error_message)>(module_,
                                                                    "veltrane_last_error_message");
        counted_ = DllHeapCounter::install(module_) > 0;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() { unload(); }

    bool ready() const {
        return module_ != nullptr && plan_ != nullptr && free_ != nullptr && message_ != nullptr &&
               counted_;
    }

    // The system error of a LoadLibrary that failed; 0 after a load.
    DWORD load_error() const { return load_error_; }

    void unload() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }

    // The kinds of call a thread makes below; each returns whether the call behaved as expected
    // (status and the message the thread then reads).
    bool fail_short_path() const { return fail_with(3, 1, 50, short_path_message, true); }
    bool fail_null_waypoints() const { return fail_with(4, 1, 50, null_waypoints_message, false); }
    bool fail_negative_cap() const { return fail_with(4, 1, -1, negative_cap_message, true); }
    bool succeed() const {
        const double waypoints[] = {0.0, 1.0, 3.0, 4.0};
        const double limit[] = {1.0};
        const IcspOptions options{1e-3, 50, 0, 0.0};
        IcspResult* result = nullptr;
        const int32_t status = plan_(waypoints, 4, 1, limit, limit, limit, &options, &result);
        const bool fine = status == 0 && result != nullptr && message_()[0] == '\0';
        free_(result);
        return fine;
    }

  private:
    bool fail_with(int32_t waypoint_count, int32_t dof, int32_t max_iterations,
                   const char* expected, bool with_waypoints) const {
        const double waypoints[] = {0.0, 1.0, 3.0, 4.0};
        const double limit[] = {1.0};
        const IcspOptions options{1e-3, max_iterations, 0, 0.0};
        IcspResult* result = nullptr;
        const int32_t status = plan_(with_waypoints ? waypoints : nullptr, waypoint_count, dof,
                                     limit, limit, limit, &options, &result);
        return status == 1 && result == nullptr && std::strcmp(message_(), expected) == 0;
    }

    HMODULE module_;
    decltype(&veltrane_icsp_plan) plan_ = nullptr;
    decltype(&veltrane_icsp_result_free) free_ = nullptr;
    decltype(&veltrane_last_error_message) message_ = nullptr;
    bool counted_ = false;
    DWORD load_error_ = 0;
};

}  // namespace win32_test
