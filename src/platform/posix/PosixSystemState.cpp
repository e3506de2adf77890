// What the app asks of the system's state beside the ports themselves: udev's database,
// the USB device behind a tty in sysfs, the processes that run; all below the system root.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/Platform.h"

namespace plat {

namespace fs = std::filesystem;

// udev writes the properties of character device major:minor to run/udev/data/c<major>:<minor>.
bool UdevMarksModemCandidate(const std::string& device) {
    struct stat st{};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // The file name comes from the device number, not the path, so a symlink to the port finds the
    // same entry: character device 188:0 reads run/udev/data/c188:0. If the file can't be opened,
    // the loop reads no lines and the answer is false.
    std::ifstream db(fs::path(plat::SystemRoot()) / "run/udev/data" /
                     ("c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))));
    bool candidate = false, ignored = false;
    for (std::string line; std::getline(db, line);) {
        if (line == "E:ID_MM_CANDIDATE=1") candidate = true;
        if (line == "E:ID_MM_DEVICE_IGNORE=1") ignored = true;
    }
    // The ignore mark wins wherever it stands in the file, so this is decided only after the last
    // line is read.
    return candidate && !ignored;
}


namespace {

// Whether a USB interface's folder holds a tty: usb-serial puts it at ttyUSBn/tty/ttyUSBn,
// cdc-acm at tty/ttyACMn.
bool HoldsTty(const fs::path& interface) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(interface, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Depth counts from 0 for the folder's own entries, so ttyUSB0/tty/ttyUSB0 is seen at
        // depth 2 and not entered. This has to be set before the increment, which is what would
        // descend.
        if (it.depth() >= 2) it.disable_recursion_pending();
        std::error_code typeError;
        if (it->is_directory(typeError) && !it->is_symlink(typeError) &&
            it->path().parent_path().filename() == "tty")
            return true;
    }
    return false;
}

}  // namespace

// Goes from the device number through sys/dev/char to the tty's sysfs device, then climbs parent
// folders to the first one with an idVendor. A step that fails on the way returns the result as
// filled so far.
UsbSerialSide UsbSerialSideOf(const std::string& device) {
    UsbSerialSide side;
    struct stat st{};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return side;
    std::error_code ec;
    const fs::path sys = fs::path(plat::SystemRoot()) / "sys";
    // Resolved like the paths below, because the climb compares them as text; an unresolved
    // symlink in the root would make the prefix test fail at once.
    const fs::path top = fs::canonical(sys / "devices", ec);
    if (ec) return side;
    const fs::path node = fs::canonical(sys / "dev" / "char" /
                                            (std::to_string(major(st.st_rdev)) + ":" +
                                             std::to_string(minor(st.st_rdev))),
                                        ec);
    if (ec) return side;
    const fs::path dev = fs::canonical(node / "device", ec);
    if (ec) return side;
    for (fs::path p = dev; p.string().size() > top.string().size() &&
                           p.string().rfind(top.string(), 0) == 0;
         p = p.parent_path()) {
        // The emptiness test keeps the number found nearest the tty.
        if (side.InterfaceNumber.empty() && fs::exists(p / "bInterfaceNumber", ec)) {
            std::ifstream in(p / "bInterfaceNumber");
            std::getline(in, side.InterfaceNumber);
            while (!side.InterfaceNumber.empty() && std::isspace(static_cast<unsigned char>(
                                                        side.InterfaceNumber.back())))
                side.InterfaceNumber.pop_back();
        }
        if (!fs::exists(p / "idVendor", ec)) continue;
        std::ifstream serial(p / "serial", std::ios::binary);
        if (serial) {
            // Set once the file opens, so an empty serial can be told from one that could not be
            // read.
            side.SerialRead = true;
            side.Serial.assign(std::istreambuf_iterator<char>(serial), {});
            // sysfs ends an attribute with one newline; a second line is the value's own.
            if (!side.Serial.empty() && side.Serial.back() == '\n') side.Serial.pop_back();
        }
        // The colon matters: for device 1-2, "1-2:" matches its interface 1-2:1.0 but not 1-2.3, a
        // device plugged in below it.
        const std::string prefix = p.filename().string() + ":";
        for (const auto& entry : fs::directory_iterator(p, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0 && HoldsTty(entry.path()))
                ++side.SerialInterfaces;
        break;
    }
    return side;
}

// Compares the whole of each process's comm, which Linux cuts to 15 characters, so `name` must be
// given in that form. A listing error ends the search with false.
bool ProcessRuns(const std::string& name) {
    const fs::path proc = fs::path(plat::SystemRoot()) / "proc";
    std::error_code ec;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(it->path() / "comm");
        std::string line;
        // A process that ended since the folder was listed fails this read and is passed over.
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

}  // namespace plat
