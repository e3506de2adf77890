// Who else uses a serial device. On Windows a port that another program has open cannot be
// opened again; on Linux nothing enforces that, so before touching a port we look for the
// signs other programs leave: an open descriptor, a UUCP lock file, the console, exclusive
// mode, a flock.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace plat::posix {

using PortHolder = plat::PortHolder;

// Who, other than this process, holds the serial device at `devicePath` (read below
// SystemRoot()).
PortHolder FindPortHolder(const std::string& devicePath);

// ---- the pieces, for the serial and USB devices -----------------------------------------

// The holder that shows without opening the device `rdev` (reached as `devicePath`): the
// console, a live UUCP lock file, another process with it open. `cutShort` (when given) is
// set when the look at other processes did not end within its bound, so a process holding
// the device may have gone unseen.
PortHolder FindHolderUnopened(dev_t rdev, const std::string& devicePath,
                              bool* cutShort = nullptr);

// Whether the character device `rdev` can be a serial port: its sysfs subsystem is tty (a
// pseudo-terminal's slave, which sysfs does not list, counts too), and it is not the
// multiplexer that makes new pseudo-terminals.
bool IsTerminalDevice(dev_t rdev);

// Another process has the device open; a pseudo-terminal's slave counts only when that
// process does not also hold its master.
// `devicePath`, when given, is the device's node: the kernel then tells of later opens of it,
// and a look is made only when someone else opened it since the last one.
PortHolder FindOpeningProcess(dev_t rdev, bool* cutShort = nullptr,
                              const std::string& devicePath = "");
// Brackets every open of a device node by this process: BeforeOwnOpen just before it, and
// CountOwnOpen after it succeeded, so that the kernel's word of it is not taken for another
// program's open.
void BeforeOwnOpen();
void CountOwnOpen(dev_t rdev);
// How many looks at every process's descriptors this process has begun (for tests and
// benchmarks).
unsigned long long DescriptorLooks();

// Test hook: called with the path of each open file the look at other processes asks the
// file system about, before it asks (empty: none).
void SetAttributeHook(std::function<void(const std::string& path)> hook);

// The UUCP lock file names for a device: the name below /dev with '/' as '_' first (the one
// we create), then the bare file name other programs use.
std::vector<std::string> LockNames(const std::string& devicePath);
// The lock folders below SystemRoot(), those that exist.
std::vector<std::string> LockFolders();

// A UUCP lock file held while a port is open, where the lock folder lets us write.
class UucpLock {
public:
    UucpLock() = default;
    ~UucpLock() { Release(); }
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // False when a live process other than this one holds the lock (filled into `holder`).
    // True otherwise, whether or not a lock file could be written.
    bool Acquire(const std::string& devicePath, PortHolder& holder);
    void Release();
    const std::string& Path() const { return path_; }
    // The lock file Acquire would make for `devicePath`, or "" when there is no lock folder.
    static std::string PathFor(const std::string& devicePath);

private:
    std::string path_;
};

// A short text naming the holder, for traces and reports.
std::string DescribeHolder(const PortHolder& holder);

}  // namespace plat::posix
