// Drives on Linux. A "drive" is a mount point; its type comes from the block device behind it
// as sysfs describes it. Everything is read below SystemRoot(), which stands in for "/" both
// for the tables read and for the drive strings given out, so a test can build a whole fake
// machine in a folder.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"

namespace plat::posix {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// SystemRoot() without its trailing '/', so that it can be put before an absolute path.
std::string RootPrefix() {
    std::string root = SystemRoot();
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

std::string DriveStringOf(const std::string& mountPoint) {
    std::string s = RootPrefix() + mountPoint;
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
}

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string out = resolved;
    ::free(resolved);
    return out;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The disk a block device belongs to: the device itself, or for a partition its parent.
std::string DiskFolderOf(const std::string& blockFolder) {
    std::string dev = RealPath(blockFolder);
    if (IsFile(dev + "/partition")) {
        auto slash = dev.rfind('/');
        if (slash != std::string::npos && slash > 0) dev.erase(slash);
    }
    return dev;
}

// True when the disk hangs off a USB bus or an SD/MMC host: such disks are taken out of the
// machine even when their removable flag says 0, as many USB card readers and sticks report.
bool OnRemovableBus(const std::string& diskFolder) {
    const std::string devices = RealPath(SystemRoot() + "sys/devices") + "/";
    if (diskFolder.compare(0, devices.size(), devices) != 0) return false;
    std::istringstream parts(diskFolder.substr(devices.size()));
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.size() > 3 && part.compare(0, 3, "usb") == 0 && part[3] >= '0' &&
            part[3] <= '9')
            return true;
        if (part == "mmc_host") return true;
    }
    return false;
}

// The sysfs folder of the block device behind a mount, or "" when it is not a block device.
std::string BlockFolderOf(const MountEntry& m) {
    const std::string sys = SystemRoot() + "sys/";
    if (m.major != 0) {
        std::string folder =
            sys + "dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
        if (IsDirectory(folder)) return folder;
    }
    // File systems such as btrfs give their mounts an anonymous device number; the source
    // still names the block device.
    if (m.source.compare(0, 5, "/dev/") == 0) {
        std::string name = m.source.substr(m.source.rfind('/') + 1);
        if (!name.empty()) {
            std::string folder = sys + "class/block/" + name;
            if (IsDirectory(folder)) return folder;
        }
    }
    return {};
}

}  // namespace

std::string DecodeMountField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                            ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

bool ParseMountInfoLine(const std::string& line, MountEntry& entry) {
    // Fields are separated by spaces only. The kernel escapes space, tab, line feed and
    // backslash in a path and leaves every other byte as it is, so a mount point may hold a
    // vertical tab, a form feed or a carriage return that a split on any white space would
    // cut apart.
    std::vector<std::string> fields;
    for (std::size_t from = 0; from <= line.size();) {
        std::size_t space = line.find(' ', from);
        if (space == std::string::npos) space = line.size();
        if (space > from) fields.push_back(line.substr(from, space - from));
        from = space + 1;
    }
    // id, parent, major:minor, root, mount point, options, [optional...], "-", type, source
    if (fields.size() < 7) return false;
    auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (dash == fields.end()) return false;
    const std::string& dev = fields[2];
    auto colon = dev.find(':');
    if (colon == std::string::npos) return false;
    // Both whole decimal numbers, or the line is not one the kernel wrote.
    const std::string_view number(dev);
    const auto major = ParseNumber<unsigned>(number.substr(0, colon), 0, UINT_MAX);
    const auto minor = ParseNumber<unsigned>(number.substr(colon + 1), 0, UINT_MAX);
    if (!major || !minor) return false;
    entry.major = *major;
    entry.minor = *minor;
    entry.mountPoint = DecodeMountField(fields[4]);
    if (entry.mountPoint.empty() || entry.mountPoint[0] != '/') return false;
    entry.source = dash + 2 < fields.end() ? DecodeMountField(*(dash + 2)) : std::string();
    return true;
}

namespace {

std::vector<MountEntry> ReadMounts(bool* ok) {
    std::vector<MountEntry> mounts;
    std::ifstream in(SystemRoot() + "proc/self/mountinfo");
    if (ok) *ok = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        MountEntry m;
        if (ParseMountInfoLine(line, m)) mounts.push_back(std::move(m));
    }
    return mounts;
}

}  // namespace

DWORD LogicalDriveStrings(DWORD bufferSize, char* buffer) {
    bool ok = false;
    auto mounts = ReadMounts(&ok);
    if (!ok) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        if (buffer && bufferSize >= 1) buffer[0] = 0;
        return 0;
    }
    std::vector<std::string> points;
    points.reserve(mounts.size());
    for (const auto& m : mounts) points.push_back(m.mountPoint);
    // Sorted by the mount point itself: "/media/a" before "/media/a b", which the added
    // slash would turn round.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    std::string list;
    for (const auto& p : points) {
        list += DriveStringOf(p);
        list.push_back('\0');
    }
    if (list.size() + 1 > bufferSize) return static_cast<DWORD>(list.size() + 1);
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}

UINT DriveType(const std::string& root) {
    std::string want = root;
    if (want.empty() || want.back() != '/') want.push_back('/');
    const auto mounts = ReadMounts(nullptr);
    // Mounts stacked on one point: the last one listed is the one visible there.
    const MountEntry* found = nullptr;
    for (const auto& m : mounts)
        if (DriveStringOf(m.mountPoint) == want) found = &m;
    if (!found) return DRIVE_NO_ROOT_DIR;
    const std::string block = BlockFolderOf(*found);
    if (block.empty()) return DRIVE_UNKNOWN;  // proc, tmpfs, network and other virtual ones
    const std::string disk = DiskFolderOf(block);
    if (ReadFirstLine(disk + "/removable") == "1" || OnRemovableBus(disk)) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

}  // namespace plat::posix
