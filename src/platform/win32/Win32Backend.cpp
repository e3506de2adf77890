#include "platform/win32/Win32Api.h"

#include "platform/win32/Win32Backend.h"

namespace plat {

namespace {

class Win32BackendImpl : public Backend {
public:
    std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD access,
                                             DWORD shareMode, DWORD flags,
                                             DWORD& error) override {
        return win32::OpenDevice(name, access, shareMode, flags, error);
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
