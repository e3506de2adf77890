#include "platform/win32/Win32Backend.h"

namespace plat {

namespace {

class Win32BackendImpl : public Backend {
public:
    // The system's devices are no objects of the layer's table: CreateFile opens them itself
    // whenever no other backend is installed, so nothing asks this backend for one.
    std::shared_ptr<KernelObject> OpenDevice(const std::string&, DWORD, DWORD, DWORD,
                                             DWORD& error) override {
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    DWORD LogicalDriveStrings(DWORD size, char* buffer) override {
        return ::GetLogicalDriveStringsA(size, buffer);
    }
    UINT DriveType(const std::string& root) override { return ::GetDriveTypeA(root.c_str()); }
    UINT ErrorMode(UINT mode) override { return ::SetErrorMode(mode); }
    bool FileExists(const std::string& path) override {
        DWORD attributes = ::GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    char PathSeparator() override { return '\\'; }
};

}  // namespace

Backend& HostBackend() {
    static Win32BackendImpl backend;
    return backend;
}

}  // namespace plat
