// An in-process backend for tests: devices are objects the test registers by name, drives are
// a list the test fills, files are a set of paths. Deterministic and fast.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/TestHooks.h"

namespace plat::sim {

// "\\.\COMn", the name the units open a serial port by.
std::string ComName(int n);

class SimBackend : public Backend {
public:
    // Makes the object for one open, or returns null with `error` set.
    using Opener = std::function<std::shared_ptr<KernelObject>(DWORD& error)>;

    void AddDevice(const std::string& name, Opener opener);
    // A device whose every open fails with `error`.
    void AddFailingDevice(const std::string& name, DWORD error);
    // A device whose open takes `openMs` before `opener` runs (an inert device without one),
    // as a Bluetooth port connecting to its remote device does. Its opens are bounded like
    // the real ones: past the bound they fail with General Failure, and what the late open
    // makes is dropped on the opener's thread.
    void AddSlowDevice(const std::string& name, DWORD openMs, Opener opener = nullptr);
    void RemoveDevice(const std::string& name);
    std::vector<std::string> OpenedNames() const;  // every successful open, in order

    struct Drive {
        std::string root;  // as listed, e.g. "E:\"
        UINT type = DRIVE_FIXED;
    };
    void AddDrive(const Drive& drive);
    void AddFile(const std::string& path);
    void SetPathSeparator(char separator) { separator_ = separator; }

    std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD access,
                                             DWORD shareMode, DWORD flags,
                                             DWORD& error) override;
    DWORD LogicalDriveStrings(DWORD bufferSize, char* buffer) override;
    UINT DriveType(const std::string& root) override;
    bool FileExists(const std::string& path) override;
    char PathSeparator() override { return separator_; }

private:
    mutable std::mutex m_;
    std::map<std::string, Opener> devices_;
    std::map<std::string, DWORD> slow_;  // name -> how long its open takes
    // Keys this backend's slow opens apart from another backend's that are still under way.
    const std::string instance_ = NewInstanceKey();
    static std::string NewInstanceKey();
    std::vector<std::string> opened_;
    std::vector<Drive> drives_;
    std::set<std::string> files_;
    char separator_ = '\\';
};

// Installs a backend for the life of a scope, and puts the host backend back after.
class ScopedBackend {
public:
    explicit ScopedBackend(Backend& backend) { InstallBackend(&backend); }
    ~ScopedBackend() { InstallBackend(nullptr); }
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;
};

}  // namespace plat::sim
