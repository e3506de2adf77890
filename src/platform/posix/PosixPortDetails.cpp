// What stands behind a COM number on Linux: the device its name leads to, the sysfs folders
// of that device, and who holds it.
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixPortUse.h"

namespace plat {

namespace fs = std::filesystem;

namespace {

// A USB vendor or product id as sysfs gives it (four hex digits), in lower case; none when
// the text is not one.
std::optional<std::string> UsbId(const std::string& text) {
    const auto id = ParseNumber<unsigned>(text, 0, 0xFFFF, 16);
    if (!id) return std::nullopt;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", *id);
    return std::string(digits);
}

// A sysfs attribute: its first line, without trailing white space; "" when absent.
std::string ReadAttribute(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) return {};
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

fs::path Resolve(const fs::path& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? fs::path() : p;
}

// The sysfs folders of a character device: the kernel names them by major:minor, which
// holds whatever link or name the COM number led through.
void ReadSysfs(const std::string& device, PortDevice& info) {
    struct stat st{};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return;
    const fs::path sys = fs::path(SystemRoot()) / "sys";
    const fs::path node = Resolve(sys / "dev" / "char" /
                                  (std::to_string(major(st.st_rdev)) + ":" +
                                   std::to_string(minor(st.st_rdev))));
    if (node.empty()) return;
    info.kernelName = node.filename().string();
    const fs::path dev = Resolve(node / "device");
    if (dev.empty()) return;
    // A USB serial port's own device has no driver link on some kernels; its interface has.
    fs::path drv = Resolve(dev / "driver");
    if (drv.empty()) drv = Resolve(dev.parent_path() / "driver");
    if (!drv.empty()) info.driver = drv.filename().string();
    const std::string top = (Resolve(sys) / "devices").string();
    for (fs::path p = dev; p.string().size() > top.size() && p.string().rfind(top, 0) == 0;
         p = p.parent_path()) {
        if (!fs::exists(p / "idVendor") || !fs::exists(p / "idProduct")) continue;
        // The device the port hangs off: ids that are not 16-bit hex numbers leave the port
        // without USB details, rather than showing whatever the files hold.
        const auto vendor = UsbId(ReadAttribute(p / "idVendor"));
        const auto product = UsbId(ReadAttribute(p / "idProduct"));
        if (!vendor || !product) break;
        PortUsbDevice usb;
        usb.vendorId = *vendor;
        usb.productId = *product;
        usb.manufacturer = ReadAttribute(p / "manufacturer");
        usb.product = ReadAttribute(p / "product");
        usb.serial = ReadAttribute(p / "serial");
        info.usb = usb;
        break;
    }
}

// The name udev gave the device in /dev/serial/by-id: the link below the root whose target is
// the same character device. udev's links are relative to their folder; an absolute one
// names a path of the system, so it is looked up below the root too.
std::string SerialById(const std::string& device) {
    struct stat dev{};
    if (device.empty() || ::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return {};
    const fs::path root = SystemRoot();
    const fs::path folder = root / "dev/serial/by-id";
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    // The same answer whatever order the folder lists its entries in.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(folder / name, linkError);
        if (linkError) continue;
        const fs::path resolved = target.is_absolute() ? root / target.relative_path() : folder / target;
        struct stat st{};
        if (::stat(resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev.st_rdev)
            return "/dev/serial/by-id/" + name;
    }
    return {};
}

// The device's group, when this user may not open it for reading and writing.
std::optional<PortPermission> PermissionDenied(const std::string& device) {
    if (device.empty() || ::access(device.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return std::nullopt;
    PortPermission denied;
    struct stat st{};
    if (::stat(device.c_str(), &st) == 0) {
        struct group gr{};
        struct group* found = nullptr;
        char buf[4096];
        if (getgrgid_r(st.st_gid, &gr, buf, sizeof buf, &found) == 0 && found && gr.gr_name)
            denied.group = gr.gr_name;
    }
    denied.groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    return denied;
}

}  // namespace

PortDevice DescribeComPort(int number, bool inUse) {
    PortDevice info;
    const std::string path = posix::ComPortPath(number);
    if (path.empty()) return info;
    if (!posix::DosDevicesFolder().empty()) {
        info.entry = path;
        const fs::path target = Resolve(path);
        std::error_code ec;
        info.device = !target.empty() ? target.string() : fs::read_symlink(path, ec).string();
    } else {
        info.device = path;
    }
    ReadSysfs(info.device, info);
    info.byId = SerialById(info.device);
    if (inUse) {
        info.denied = PermissionDenied(info.device);
        if (!info.denied) info.holder = posix::FindPortHolder(info.device);
    }
    return info;
}

ComNames ComNamesSource(std::string* folder) {
    const std::string dosdevices = posix::DosDevicesFolder();
    if (folder) *folder = dosdevices;
    return dosdevices.empty() ? ComNames::Devices : ComNames::DosDevices;
}

}  // namespace plat
