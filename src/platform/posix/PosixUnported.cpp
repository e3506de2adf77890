// USB interfaces with no serial port under them: sysfs lists every interface of every USB
// device in sys/bus/usb/devices (as "BUS-PORT:CONFIG.INTERFACE"), with its class, the
// driver bound to it (a "driver" link) and, once a serial driver has taken it, its tty
// (a ttyUSBn folder for usb-serial drivers, tty/ttyACMn for cdc_acm).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

std::string Attribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return {};
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::optional<unsigned> Hex(const fs::path& path, unsigned max) {
    return ParseNumber<unsigned>(Attribute(path), 0, max, 16);
}

std::string Hex4(unsigned v) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", v);
    return digits;
}

bool HasTty(const fs::path& interface) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(interface, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tty", 0) == 0) return true;
    }
    return false;
}

// The process that has the usbfs node open, read from proc/*/fd below the root. The links
// there name the node as the system does (/dev/bus/usb/001/004).
void FindUsbfsHolder(UnportedUsbInterface& u) {
    const fs::path proc = fs::path(SystemRoot()) / "proc";
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(proc, ec)) {
        if (const auto pid = ParseNumber<int>(entry.path().filename().string(), 1, 1 << 30))
            pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    const pid_t self = ::getpid();
    for (int pid : pids) {
        if (pid == self) continue;
        const fs::path fds = proc / std::to_string(pid) / "fd";
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(fds, fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd.path(), linkError).string() != u.usbfsPath) continue;
            u.holderPid = pid;
            u.holderProgram = Attribute(proc / std::to_string(pid) / "comm");
            return;
        }
    }
}

}  // namespace

std::vector<UnportedUsbInterface> UnportedUsbInterfaces() {
    std::vector<UnportedUsbInterface> found;
    const fs::path folder = fs::path(SystemRoot()) / "sys/bus/usb/devices";
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(':') != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::error_code pathError;
        const fs::path interface = fs::canonical(folder / name, pathError);
        if (pathError) continue;
        const fs::path device = interface.parent_path();
        const auto cls = Hex(interface / "bInterfaceClass", 0xFF);
        const auto sub = Hex(interface / "bInterfaceSubClass", 0xFF);
        const auto vendor = Hex(device / "idVendor", 0xFFFF);
        const auto product = Hex(device / "idProduct", 0xFFFF);
        if (!cls || !sub || !vendor || !product || HasTty(interface)) continue;
        UnportedUsbInterface u;
        std::error_code driverError;
        const fs::path driver = fs::canonical(interface / "driver", driverError);
        if (!driverError) u.driver = driver.filename().string();
        // An interface some other driver serves is that driver's business.
        if (!u.driver.empty() && u.driver != "usbfs") continue;
        u.vendorId = Hex4(*vendor);
        u.productId = Hex4(*product);
        u.manufacturer = Attribute(device / "manufacturer");
        u.product = Attribute(device / "product");
        u.serial = Attribute(device / "serial");
        u.location = name;
        u.interfaceClass = *cls;
        u.interfaceSubClass = *sub;
        const auto bus = ParseNumber<unsigned>(Attribute(device / "busnum"), 1, 999);
        const auto dev = ParseNumber<unsigned>(Attribute(device / "devnum"), 1, 999);
        if (bus && dev) {
            char path[32];
            std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", *bus, *dev);
            u.usbfsPath = path;
        }
        if (u.driver == "usbfs" && !u.usbfsPath.empty()) FindUsbfsHolder(u);
        found.push_back(std::move(u));
    }
    return found;
}

}  // namespace plat
