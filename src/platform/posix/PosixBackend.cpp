/*
 * Turns a device name into an open object on Linux and answers drive and file queries. OpenDevice
 * reads the name as a COM port first, then as a USB device path, and sets ERROR_FILE_NOT_FOUND
 * when neither fits. HostBackend gives every caller the same instance, built on the first call.
 */
#include "platform/posix/PosixBackend.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/posix/PosixPortUse.h"

namespace plat {

namespace posix {

// "\\.\COMn" with n in decimal, no leading zeros: the only form the units build.
int ComNumberOf(const std::string& name) {
    static const std::string prefix = "\\\\.\\COM";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    int n = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        char c = name[i];
        // The bound is tested before the digit is added, so n cannot overflow: 10009 is the
        // largest result, and 10010 is refused at its last digit.
        if (c < '0' || c > '9' || n > 1000) return 0;
        // Refuses COM0 and COM03 but not COM10, where n is already 1.
        if (n == 0 && c == '0') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace posix

namespace {
// "COM3 -> /dev/ttyUSB0": the name the program used and the device behind it.
std::string TraceName(int n, const std::string& path) {
    std::string shown = path;
    // realpath allocates its result, hence the free; when it fails, the path is shown unresolved.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        shown = real;
        std::free(real);
    }
    return "COM" + std::to_string(n) + " -> " + shown;
}

class PosixBackendImpl : public Backend {
public:
    std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD, DWORD, DWORD,
                                             DWORD& error) override {
        if (int n = posix::ComNumberOf(name)) {
            std::string path = posix::ComPortPath(n);
            if (path.empty()) {
                error = ERROR_FILE_NOT_FOUND;
                return nullptr;
            }
            return posix::OpenSerialDevice(path, TraceName(n, path), error);
        }
        if (posix::IsUsbDevicePath(name)) return posix::OpenUsbDevice(name, error);
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    DWORD LogicalDriveStrings(DWORD size, char* buffer) override {
        return posix::LogicalDriveStrings(size, buffer);
    }
    UINT DriveType(const std::string& root) override { return posix::DriveType(root); }
    bool FileExists(const std::string& path) override {
        struct stat st{};
        // stat follows links, so a link to a regular file counts, while a folder or device node
        // does not.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    char PathSeparator() override { return '/'; }
};

}  // namespace

Backend& HostBackend() {
    static PosixBackendImpl backend;
    return backend;
}

}  // namespace plat
