// Time, the process and dynamic libraries on Windows: the system's own calls.
#include "platform/Backend.h"
#include "platform/win32/Win32Api.h"
#include "platform/win32/Win32Backend.h"

#include <atomic>

#include "platform/TestHooks.h"

namespace plat {

namespace {
std::atomic<DWORD> tickShift{0};
const DWORD mainThreadId = ::GetCurrentThreadId();  // static initialisation runs on it
}  // namespace

DWORD GetTickCount() { return ::GetTickCount() + tickShift.load(); }

DWORD SetTickShift(DWORD shift) { return tickShift.exchange(shift); }

void Sleep(DWORD ms) { ::Sleep(ms); }

std::string ProgramPath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

bool IsMainThread() { return ::GetCurrentThreadId() == mainThreadId; }

bool SetCurrentDirectory(const std::string& path) {
    if (::SetCurrentDirectoryA(path.c_str())) return true;
    SetLastError(::GetLastError());
    return false;
}

HMODULE LoadLibrary(const std::string& name) {
    HMODULE module = reinterpret_cast<HMODULE>(::LoadLibraryA(name.c_str()));
    if (!module) SetLastError(::GetLastError());
    return module;
}

void* GetProcAddress(HMODULE module, const std::string& name) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto p = ::GetProcAddress(static_cast<::HMODULE>(module), name.c_str());
    if (!p) SetLastError(::GetLastError());
    return reinterpret_cast<void*>(p);
}

bool FreeLibrary(HMODULE module) {
    return module && ::FreeLibrary(static_cast<::HMODULE>(module));
}

// Windows gives a port's handle back when the process ends but its driver keeps the line
// settings for the next program: they are put back by hand.
void RestoreDevicesForExit() { win32::RestorePortsForExit(); }

}  // namespace plat
