// Time, the process and dynamic libraries on Linux.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>

#include "platform/TestHooks.h"

namespace plat {

namespace {
// Added to each GetTickCount result; atomic, so one thread can change it while others read the
// clock.
std::atomic<DWORD> tickShift{0};
}

// The count is cut to a DWORD and wraps, so take intervals by unsigned subtraction: from
// 0xFFFFFFFB to 5 is 10 ms.
DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                       static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms) + tickShift.load();
}

// Replaces the shift rather than adding to it, and returns the previous one so the caller can put
// it back.
DWORD SetTickShift(DWORD shift) { return tickShift.exchange(shift); }

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ProgramPath() {
    char buf[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length must come from n.
    return std::string(buf, static_cast<std::size_t>(n));
}

// On Linux the main thread's id equals the process id.
bool IsMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

bool SetCurrentDirectory(const std::string& path) {
    if (::chdir(path.c_str()) == 0) return true;
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND
                 : errno == EACCES                   ? ERROR_ACCESS_DENIED
                                                     : ERROR_GEN_FAILURE);
    return false;
}

HMODULE LoadLibrary(const std::string& name) {
    // A bare file name is looked for beside the program first, the way the system loader
    // looks in the application's folder first; then the usual search order applies.
    if (name.find('/') == std::string::npos) {
        std::string exe = ProgramPath();
        auto slash = exe.rfind('/');
        if (slash != std::string::npos) {
            // With the program at /opt/app/run, "x.so" is tried as /opt/app/x.so; if that fails,
            // the search below still runs.
            std::string beside = exe.substr(0, slash + 1) + name;
            if (void* h = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        }
    }
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

void* GetProcAddress(HMODULE module, const std::string& name) {
    // dlsym would take a null handle as RTLD_DEFAULT and search the whole process, so null is
    // refused first.
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* p = dlsym(module, name.c_str());
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

}  // namespace plat
