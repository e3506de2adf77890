// The COM namespace on Linux. We number ports the way Wine does, so that the numbers we
// report are the ones a Windows mapping program running under Wine on this machine sees.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/posix/PosixBackend.h"

namespace plat::posix {

namespace {

bool IsDirectory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    struct passwd pw{};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && pw.pw_dir)
        return pw.pw_dir;
    return {};
}

// Ports numbered from COM1 up in Wine's order: every /dev/ttyS* while they exist, then
// /dev/ttyUSB*, then /dev/ttyACM*. Rebuilt only when /dev changes, since a probe asks for
// all 255 numbers in a row.
struct DevList {
    std::mutex m;
    struct timespec stamp{};
    std::string root;
    bool valid = false;
    std::vector<std::string> paths;
};

DevList& Devices() {
    static DevList list;
    return list;
}

std::string FallbackPath(int n) {
    auto& list = Devices();
    const std::string dev = SystemRoot() + "dev/";
    struct stat st{};
    if (::stat(dev.c_str(), &st) != 0) return {};
    std::lock_guard<std::mutex> lock(list.m);
    if (!list.valid || list.root != dev || list.stamp.tv_sec != st.st_mtim.tv_sec ||
        list.stamp.tv_nsec != st.st_mtim.tv_nsec) {
        list.paths.clear();
        for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
            for (int i = 0; i < 256; ++i) {
                std::string path = dev + prefix + std::to_string(i);
                if (!Exists(path)) break;
                list.paths.push_back(path);
            }
        }
        list.stamp = st.st_mtim;
        list.root = dev;
        list.valid = true;
    }
    if (n < 1 || static_cast<std::size_t>(n) > list.paths.size()) return {};
    return list.paths[static_cast<std::size_t>(n - 1)];
}

}  // namespace

std::string DosDevicesFolder() {
    std::string prefix;
    if (const char* wp = std::getenv("WINEPREFIX"); wp && *wp) {
        prefix = wp;
    } else {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        prefix = home + "/.wine";
    }
    std::string folder = prefix + "/dosdevices";
    return IsDirectory(folder) ? folder : std::string();
}

std::string ComPortPath(int n) {
    if (n < 1 || n > 255) return {};
    std::string folder = DosDevicesFolder();
    if (folder.empty()) return FallbackPath(n);
    const std::string number = std::to_string(n);
    for (const char* name : {"com", "COM"}) {
        std::string entry = folder + "/" + name + number;
        struct stat st{};
        if (::lstat(entry.c_str(), &st) == 0) return entry;
    }
    return {};
}

}  // namespace plat::posix
