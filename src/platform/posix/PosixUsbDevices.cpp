// USB devices by vendor and product as sysfs lists them, for the device-interface library.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"

namespace plat::posix {

namespace {

struct UsbDevice {
    unsigned bus;
    unsigned dev;
    std::string path;
};

// A whole file holding one number in [min, max] and a line end, in the given base: no sign,
// no prefix, nothing else before or after it.
bool ReadNumber(const std::string& path, int base, unsigned min, unsigned max, unsigned& value) {
    std::ifstream in(path);
    if (!in) return false;
    std::string text;
    std::getline(in, text, '\0');
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r'))
        text.pop_back();
    const std::optional<unsigned> number = ParseNumber<unsigned>(text, min, max, base);
    if (!number) return false;
    value = *number;
    return true;
}

}  // namespace

std::vector<std::string> UsbDevicePaths(unsigned vendor, unsigned product) {
    const std::string folder = SystemRoot() + "sys/bus/usb/devices/";
    std::vector<UsbDevice> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const std::string dir = folder + e->d_name + "/";
            unsigned v = 0, p = 0, bus = 0, dev = 0;
            if (!ReadNumber(dir + "idVendor", 16, 0, 0xFFFF, v) || v != vendor) continue;
            if (!ReadNumber(dir + "idProduct", 16, 0, 0xFFFF, p) || p != product) continue;
            // Three digits each in the device path.
            if (!ReadNumber(dir + "busnum", 10, 1, 999, bus) ||
                !ReadNumber(dir + "devnum", 10, 1, 999, dev))
                continue;
            char path[32];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", bus, dev);
            found.push_back({bus, dev, path});
        }
        closedir(d);
    }
    // Directory order is arbitrary; the first member must not change between two calls.
    std::sort(found.begin(), found.end(), [](const UsbDevice& a, const UsbDevice& b) {
        return a.bus != b.bus ? a.bus < b.bus : a.dev < b.dev;
    });
    std::vector<std::string> paths;
    for (auto& u : found) paths.push_back(std::move(u.path));
    return paths;
}

}  // namespace plat::posix
