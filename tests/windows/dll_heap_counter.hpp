// Counts the blocks a loaded DLL holds on the process heap, from the outside: the DLL's import
// address table entries for HeapAlloc, HeapReAlloc and HeapFree are pointed at counting
// forwarders in the test program. The DLL itself carries no test hook.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>

namespace win32_test {

class DllHeapCounter {
  public:
    // Blocks the DLL has taken from a heap and not yet returned.
    static long live_blocks() { return live_.load(); }
    // Calls the DLL made on a heap other than the process heap.
    static long foreign_heap_calls() { return foreign_.load(); }

    // Redirects the heap imports of `module`; returns how many entries were replaced (0 means the
    // DLL does not reach the heap through KERNEL32 at all, and nothing could be counted).
    static int install(HMODULE module) {
        auto* const base = reinterpret_cast<unsigned char*>(module);
        const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        const auto* const nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (imports.VirtualAddress == 0) {
            return 0;
        }
        int replaced = 0;
        for (auto* descriptor =
                 reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
             descriptor->Name != 0; ++descriptor) {
            if (lstrcmpiA(reinterpret_cast<const char*>(base + descriptor->Name), "KERNEL32.dll") !=
                0) {
                continue;
            }
            auto* names =
                reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + descriptor->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + descriptor->FirstThunk);
            for (; names->u1.AddressOfData != 0; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
                    continue;
                }
                const char* name =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)
                        ->Name;
                void* forwarder = nullptr;
                if (std::strcmp(name, "HeapAlloc") == 0) {
                    forwarder = reinterpret_cast<void*>(&counted_alloc);
                } else if (std::strcmp(name, "HeapReAlloc") == 0) {
                    forwarder = reinterpret_cast<void*>(&counted_realloc);
                } else if (std::strcmp(name, "HeapFree") == 0) {
                    forwarder = reinterpret_cast<void*>(&counted_free);
                }
                if (forwarder != nullptr && replace_slot(&slots->u1.Function, forwarder)) {
                    ++replaced;
                }
            }
        }
        return replaced;
    }

  private:
    static bool replace_slot(ULONGLONG* slot, void* forwarder) {
        DWORD previous = 0;
        if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &previous)) {
            return false;
        }
        *slot = reinterpret_cast<ULONGLONG>(forwarder);
        VirtualProtect(slot, sizeof *slot, previous, &previous);
        return true;
    }

    static void note_heap(HANDLE heap) {
        if (heap != GetProcessHeap()) {
            ++foreign_;
        }
    }

    static LPVOID WINAPI counted_alloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
        note_heap(heap);
        LPVOID block = HeapAlloc(heap, flags, bytes);
        if (block != nullptr) {
            ++live_;
        }
        return block;
    }

    static LPVOID WINAPI counted_realloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
        note_heap(heap);
        return HeapReAlloc(heap, flags, block, bytes);
    }

    static BOOL WINAPI counted_free(HANDLE heap, DWORD flags, LPVOID block) {
        note_heap(heap);
        const BOOL freed = HeapFree(heap, flags, block);
        if (freed && block != nullptr) {
            --live_;
        }
        return freed;
    }

    static inline std::atomic<long> live_{0};
    static inline std::atomic<long> foreign_{0};
};

}  // namespace win32_test
