#include "app/cli/CliPortInfo.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/PortWatcher.h"
#include "app/SearchContext.h"
#include "app/cli/CliEmit.h"
#include "app/cli/CliOutput.h"
#include "platform/Platform.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

HolderInfo PermissionDenied(const plat::PortPermission& denied) {
    HolderInfo h;
    h.kind = "permission";
    if (!denied.group.empty() && denied.group != "root" && denied.groupMayUse) {
        const std::string g = EscapeLine(denied.group);
        h.text = "permission denied - add yourself to the " + g +
                 " group (sudo usermod -aG " + g + " $USER)";
    } else {
        h.text = "permission denied - the device's owner and mode do not let you open it";
    }
    return h;
}

HolderInfo Reason(HolderInfo h, const char* kind, const char* text) {
    h.kind = kind;
    h.text = text;
    return h;
}

// The programs that take GPS receivers' ports without the user asking, by the name the
// kernel gives their process.
void KnownHolder(HolderInfo& h) {
    if (h.program == "gpsd") {
        h.cause = "gpsd";
        h.fix = "gpsd is serving this receiver: read from gpsd instead (gpspipe -r, or a client "
                "on localhost:2947), or stop gpsd to use the port yourself";
    } else if (h.program == "brltty") {
        h.cause = "brltty";
        h.fix = BrlttyFix;
    } else if (h.program == "ModemManager") {
        h.cause = "ModemManager";
        h.fix = "ModemManager probes new serial ports for modems: keep it off this port with a "
                "udev rule";
    }
}

// Whether udev's database marks the device a candidate for ModemManager without telling it to
// keep off: udev writes the properties of character device major:minor to c<major>:<minor>.
bool ModemManagerCandidate(const std::string& device) {
#ifdef _WIN32
    // Windows has neither ModemManager nor udev.
    (void)device;
    return false;
#else
    struct stat st{};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    std::ifstream db(fs::path(plat::SystemRoot()) / "run/udev/data" /
                     ("c" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))));
    bool candidate = false, ignored = false;
    for (std::string line; std::getline(db, line);) {
        if (line == "E:ID_MM_CANDIDATE=1") candidate = true;
        if (line == "E:ID_MM_DEVICE_IGNORE=1") ignored = true;
    }
    return candidate && !ignored;
#endif
}

// Windows' serenum takes a receiver that talks while Windows starts for a serial mouse, and
// the mouse driver then keeps the port. The port's instance ID names its registry key.
void SerialMouse(HolderInfo& h, const std::string& portInstanceId) {
    h.cause = "sermouse";
    const std::string key = portInstanceId.empty()
                                ? std::string("the port's Device Parameters registry key")
                                : "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" +
                                      EscapeLine(portInstanceId) + "\\Device Parameters";
    h.fix = "Windows took the receiver for a serial mouse when it started: disable (do not "
            "uninstall) that mouse in Device Manager, and keep serenum off the port with the "
            "DWORD value SkipEnumerations = 0xffffffff in " + key;
}

HolderInfo Holder(const plat::PortHolder& found, const std::string& portInstanceId) {
    HolderInfo h;
    using Why = plat::PortHolder::Why;
    h.pid = found.pid;
    switch (found.why) {
        case Why::Process:
            h.kind = "process";
            h.program = found.program;
            h.text = "held by " +
                     (found.program.empty() ? std::string("a program") : EscapeLine(found.program)) +
                     " (pid " + std::to_string(found.pid) + ")";
            KnownHolder(h);
            return h;
        case Why::LockFile:
            h.kind = "lock file";
            h.lockFile = found.lockFile;
            h.text = "locked by pid " + std::to_string(found.pid) + " (lock file " +
                     EscapeLine(found.lockFile) + ")";
            return h;
        case Why::Console:
            return Reason(h, "console", "it is the kernel's console");
        case Why::Exclusive:
            return Reason(h, "exclusive", "another program opened it for itself alone (exclusive mode)");
        case Why::Flock:
            return Reason(h, "flock", "another program holds a lock on it (flock)");
        case Why::SerialMouse:
            h.kind = "serial mouse";
            h.device = found.device;
            h.text = "held by the serial mouse driver" +
                     (found.device.empty() ? std::string() : " (" + EscapeLine(found.device) + ")");
            SerialMouse(h, portInstanceId);
            return h;
        case Why::None:
            break;
    }
    h.text = "held by another program";
    return h;
}

}  // namespace

std::string AsciiLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string HomeRelative(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::string h = home;
        if (h.size() > 1 && h.back() == '/') h.pop_back();
        if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
            return "~" + path.substr(h.size());
    }
    return path;
}

bool Utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        if (!v || !*v) continue;
        const std::string s = AsciiLower(v);
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

std::vector<std::string> DetailLines(const PortInfo& info) {
    std::vector<std::string> lines;
    const std::string indent = "    ";
    if (!info.friendlyName.empty()) lines.push_back(indent + "name: " + EscapeLine(info.friendlyName));
    if (!info.device.empty()) {
        std::string line = indent + "device: " + EscapeLine(info.device);
        line += info.entry.empty() ? " (numbered like Wine)"
                                   : " (from " + EscapeLine(HomeRelative(info.entry)) + ")";
        lines.push_back(line);
    }
    if (!info.byId.empty()) lines.push_back(indent + "by-id: " + EscapeLine(info.byId));
    if (info.usb) {
        const UsbInfo& u = *info.usb;
        std::string line = indent + "usb: " + EscapeLine(u.vendorId) + ":" + EscapeLine(u.productId);
        if (!u.knownAs.empty()) line += " " + u.knownAs;
        lines.push_back(line);
        if (!u.manufacturer.empty()) lines.push_back(indent + "manufacturer: " + EscapeLine(u.manufacturer));
        if (!u.product.empty()) lines.push_back(indent + "product: " + EscapeLine(u.product));
        if (!u.serial.empty()) lines.push_back(indent + "serial: " + EscapeLine(u.serial));
        else if (u.serialKnown)
            lines.push_back(indent + "warning: no USB serial number - its name (and COM number) "
                                     "may change when it is plugged into another socket");
    }
    if (!info.driver.empty()) lines.push_back(indent + "driver: " + EscapeLine(info.driver));
    if (info.holder) lines.push_back(indent + "in use: " + info.holder->text);
    if (info.holder && !info.holder->fix.empty()) lines.push_back(indent + "fix: " + info.holder->fix);
    if (!info.modemManagerRule.empty()) {
        if (!info.holder || info.holder->cause != "ModemManager")
            lines.push_back(indent + "ModemManager: it runs and udev lets it probe this port for "
                                     "a modem, which takes the port for seconds: keep it off with "
                                     "a udev rule");
        lines.push_back(indent + "udev rule: " + info.modemManagerRule);
    }
    return lines;
}

PortInfo DescribePort(int number, bool inUse) {
    const plat::PortDevice found = plat::DescribeComPort(number, inUse);
    PortInfo info;
    info.number = number;
    info.device = found.device;
    info.entry = found.entry;
    info.driver = found.driver;
    info.kernelName = found.kernelName;
    info.byId = found.byId;
    info.friendlyName = found.friendlyName;
    info.instanceId = found.instanceId;
    if (found.usb) {
        const plat::PortUsbDevice& u = *found.usb;
        info.usb = UsbInfo{u.vendorId,     u.productId, KnownUsbDevice(u.vendorId, u.productId),
                           u.manufacturer, u.product,   u.serial, u.serialKnown};
    }
    if (found.denied) info.holder = PermissionDenied(*found.denied);
    else if (found.holder) info.holder = Holder(*found.holder, found.instanceId);
    const bool mmHolds = info.holder && info.holder->cause == "ModemManager";
    if (mmHolds || (ModemManagerCandidate(info.device) && ProcessRuns("ModemManager")))
        info.modemManagerRule = ModemManagerRule(info);
    return info;
}

std::string InUseHint(const PortInfo& info) {
    if (!info.holder || info.holder->fix.empty()) return {};
    std::string hint = "Hint: " + ComPortName(info.number) + " is in use, " + info.holder->text +
                       " - " + info.holder->fix;
    if (!info.modemManagerRule.empty()) hint += ": " + info.modemManagerRule;
    return hint;
}

std::string NoPortsNote() {
    std::string folder;
    switch (plat::ComNamesSource(&folder)) {
        case plat::ComNames::DosDevices:
            return "no serial ports: " + HomeRelative(folder) +
                   " has no comN entry that names a port";
        case plat::ComNames::Devices:
            return "no serial ports: no /dev/ttyS*, ttyUSB*, ttyACM* device with hardware "
                   "behind it";
        case plat::ComNames::System:
            break;
    }
    return "no serial ports: no COM port answered";
}

}  // namespace cli
