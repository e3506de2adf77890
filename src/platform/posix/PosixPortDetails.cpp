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
#include "platform/posix/PosixBoundedOpen.h"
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

// Whether a link below the root leads to the character device. Its absolute target names a
// path of the system, so it is looked up below the root too, as SerialById does.
bool SameDevice(const fs::path& link, const fs::path& root, dev_t rdev) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return false;
    // Links into /proc name what the reader has open (/dev/stdin): never a port's alias.
    if (target.is_absolute() && target.string().rfind("/proc/", 0) == 0) return false;
    const fs::path at = target.is_absolute() ? root / target.relative_path() : link.parent_path() / target;
    struct stat st{};
    return ::stat(at.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

// Links below dev/ that lead to the device, other than its own node and udev's by-id link:
// /dev/serial0 (Raspberry Pi OS), a /dev/gps0 of a udev rule, /dev/serial/by-path/...
std::vector<std::string> Aliases(const std::string& device) {
    std::vector<std::string> found;
    struct stat dev{};
    if (device.empty() || ::stat(device.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return found;
    const fs::path root = SystemRoot();
    for (const char* folder : {"dev", "dev/serial/by-path"}) {
        std::error_code ec;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root / folder, ec)) {
            std::error_code linkError;
            if (!entry.is_symlink(linkError)) continue;
            const std::string name = entry.path().filename().string();
            // Another port's own node (a test's ttyS0 may be a link) is no alias of this one.
            if (!posix::SerialFamily(name).empty()) continue;
            names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            const fs::path link = root / folder / name;
            if (link.string() == device || !SameDevice(link, root, dev.st_rdev)) continue;
            found.push_back("/" + std::string(folder) + "/" + name);
        }
    }
    return found;
}

// A bound rfcomm node tells the remote device's address and channel in the attributes of its
// tty (net/bluetooth/rfcomm/tty.c): /sys/class/tty/rfcommN/address and .../channel.
PortDevice::Bluetooth RfcommLink(const std::string& kernelName) {
    PortDevice::Bluetooth bt;
    const fs::path tty = fs::path(SystemRoot()) / "sys/class/tty" / kernelName;
    const std::string address = ReadAttribute(tty / "address");
    // Six hex pairs; anything else is not shown as an address.
    bool ok = address.size() == 17;
    for (std::size_t i = 0; ok && i < address.size(); ++i)
        ok = (i % 3 == 2) ? address[i] == ':' : std::isxdigit(static_cast<unsigned char>(address[i]));
    if (ok) bt.address = address;
    if (const auto channel = ParseNumber<unsigned>(ReadAttribute(tty / "channel"), 1, 30))
        bt.channel = std::to_string(*channel);
    return bt;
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
        info.afterWine = posix::NumberedAfterWine(number);
    }
    ReadSysfs(info.device, info);
    info.byId = SerialById(info.device);
    info.aliases = Aliases(info.device);
    // The kernel's name where sysfs gives it, else the node's own name under dev/.
    std::string name = info.kernelName;
    if (name.empty() && info.entry.empty()) name = fs::path(info.device).filename().string();
    bool bluetooth = false;
    const std::string family = posix::SerialFamily(name, &bluetooth);
    // The family is what numbered the port; a dosdevices entry numbers it by itself.
    if (info.entry.empty()) info.family = family;
    if (bluetooth) info.bluetooth = RfcommLink(name);
    struct stat st{};
    if (::stat(info.device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
        info.openTimedOut = posix::OpenTimedOut(st.st_rdev);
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
