// What stands behind a port, read from the system's state when asked, and the configuration
// texts that name it.
#include "app/system/PortDetails.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#include "app/system/KnownDevices.h"
#include "app/system/PortWatcher.h"
#include "app/system/PortNames.h"
#include "platform/BoundedOpen.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace portdetails {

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
    info.family = found.family;
    info.afterWine = found.afterWine;
    info.aliases = found.aliases;
    if (found.bluetooth)
        info.bluetooth = PortInfo::Bluetooth{found.bluetooth->address, found.bluetooth->channel,
                                             found.bluetooth->direction};
    info.openTimedOut = found.openTimedOut;
    if (found.denied) info.holder = PermissionDenied(*found.denied);
    else if (found.holder) info.holder = Holder(*found.holder, found.instanceId);
    const bool mmHolds = info.holder && info.holder->cause == "ModemManager";
    if (mmHolds || (plat::UdevMarksModemCandidate(info.device) && ProcessRuns("ModemManager")))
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

namespace {

// Characters that mean nothing to a shell inside double quotes, nor to udev's matching.
bool Plain(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '_' || c == '-' || c == ':' || c == '+' ||
                        c == ',' || c == '@' || c == '=';
        if (!ok) return false;
    }
    return true;
}

std::string Where(int number, std::uint32_t rate) {
    return ComPortName(number) + " at " + std::to_string(rate) + " Baud";
}

std::string StartsWith(const std::string& s, const std::string& head) {
    return s.rfind(head, 0) == 0 ? s.substr(head.size()) : std::string();
}

}  // namespace

std::string StableDevicePath(const PortInfo& info) {
    if (Plain(info.byId)) return info.byId;
    std::string device = info.device;
    const std::string root = plat::SystemRoot();
    if (root.size() > 1 && device.rfind(root, 0) == 0) device = "/" + device.substr(root.size());
    return Plain(device) ? device : std::string();
}

bool RealUart(const PortInfo& info) {
    if (info.usb) return false;
    const std::string& name = info.kernelName;
    for (const char* uart : {"ttyS", "ttyAMA", "ttymxc", "ttyO", "ttyTHS", "ttySAC", "ttyMSM",
                             "ttyHS", "ttyLP", "ttyPS"}) {
        const std::string number = StartsWith(name, uart);
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            return true;
    }
    return false;
}

std::string GpsdSettings(const PortInfo& info, int number, std::uint32_t rate) {
    std::string text = "# /etc/default/gpsd for the receiver found on " + Where(number, rate) + "\n";
    const std::string device = StableDevicePath(info);
    if (device.empty()) {
        return text + "# its device has no name that can be written here; set DEVICES to it by hand\n";
    }
    if (info.byId.empty() && info.usb)
        text += "# udev made no /dev/serial/by-id link for it: this name may change with the socket\n";
    text += "DEVICES=\"" + device + "\"\n";
    if (RealUart(info)) {
        text += "GPSD_OPTIONS=\"-s " + std::to_string(rate) + "\"\n";
    } else {
        text += "# not a UART of the machine: the receiver sets the pace, so no -s\n";
        text += "GPSD_OPTIONS=\"\"\n";
    }
    return text;
}

namespace {

// What a rule matches the port's device by: its USB ids (and serial number where it has a
// plain one), else its kernel name; "" when neither can be written in a rule. `notes` gets
// the comments the match needs.
std::string RuleMatch(const PortInfo& info, std::string& notes) {
    std::string match = "SUBSYSTEM==\"tty\", ";
    if (info.usb && Plain(info.usb->vendorId) && Plain(info.usb->productId)) {
        match += "ATTRS{idVendor}==\"" + info.usb->vendorId + "\", ATTRS{idProduct}==\"" +
                 info.usb->productId + "\", ";
        if (Plain(info.usb->serial)) {
            match += "ATTRS{serial}==\"" + info.usb->serial + "\", ";
        } else if (info.usb->serial.empty()) {
            notes += "# the device has no USB serial number: the rule takes any device of this "
                     "vendor and product\n";
        } else {
            notes += "# its USB serial number holds characters a rule cannot match: the rule "
                     "takes any device of this vendor and product\n";
        }
        return match;
    }
    if (Plain(info.kernelName) && info.kernelName.rfind("tty", 0) == 0)
        return match + "KERNEL==\"" + info.kernelName + "\", ";
    return {};
}

}  // namespace

namespace {

// What the rule needs from sysfs beyond PortInfo: the serial attribute whole (PortInfo keeps
// its first line), and the interface the port hangs off with how many of the USB device's
// interfaces carry a serial port (a dual-port adapter, a receiver with a data and a control
// port).
struct UsbSide {
    bool serialRead = false;
    std::string serial;
    std::string interfaceNumber;  // bInterfaceNumber, two hex digits, or ""
    int serialInterfaces = 0;
};

UsbSide ReadUsbSide(const PortInfo& info) {
    const plat::UsbSerialSide s = plat::UsbSerialSideOf(info.device);
    return {s.SerialRead, s.Serial, s.InterfaceNumber, s.SerialInterfaces};
}

bool HexDigits(const std::string& s) {
    if (s.empty() || s.size() > 2) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::string UdevRule(const PortInfo& info, int number, std::uint32_t rate) {
    std::string text = "# /etc/udev/rules.d/60-gps.rules: /dev/gps0 for the receiver found on " +
                       Where(number, rate) + ",\n"
                       "# and ModemManager kept off it. Then: sudo udevadm control --reload-rules"
                       " && sudo udevadm trigger\n";
    if (!info.usb) {
        const std::string match = RuleMatch(info, text);
        if (match.empty())
            return text + "# the kernel's name of its device is not known here: no rule can be made\n";
        return text + match + "SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    PortInfo whole = info;
    const UsbSide side = ReadUsbSide(info);
    if (side.serialRead) whole.usb->serial = side.serial;
    std::string notes;
    std::string match = RuleMatch(whole, notes);
    if (match.empty())
        return text + notes +
               "# the kernel's name of its device is not known here: no rule can be made\n";
    if (side.serialRead && !side.serial.empty() && !Plain(side.serial))
        notes = "# the serial number " + EscapeLine(side.serial) +
                " cannot be matched by a rule: the rule takes any device of this vendor and "
                "product\n";
    // udev matches all the ATTRS of one rule on one device, and the interface number is not
    // on the USB device that has the ids: the interface comes in as a property of the tty,
    // imported first.
    if (side.serialInterfaces > 1 && HexDigits(side.interfaceNumber)) {
        notes += "# the device has " + std::to_string(side.serialInterfaces) +
                 " serial interfaces: the rule takes interface " + side.interfaceNumber +
                 " alone\n";
        return text + notes + match + "IMPORT{builtin}=\"usb_id\"\n" + match +
               "ENV{ID_USB_INTERFACE_NUM}==\"" + side.interfaceNumber +
               "\", SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    return text + notes + match + "SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
}

std::string ModemManagerRule(const PortInfo& info) {
    std::string notes;
    const std::string match = RuleMatch(info, notes);
    return match.empty() ? std::string() : match + "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

std::string SlowOpenText(const PortInfo& info) {
    if (!info.openTimedOut) return {};
    const std::string bound = "did not open within " + std::to_string(plat::OpenBoundMs / 1000) + " s";
    if (info.bluetooth) return bound + ": a Bluetooth device that is off or out of range";
    return bound + ": the device did not answer";
}

namespace {

// The kernel module that makes a serial port of each known adapter and receiver; Garmin's
// USB receivers are served through usbfs and carry no port.
struct Module {
    const char* vendor;
    const char* product;  // "" for every product of the vendor
    const char* module;
};
constexpr Module Modules[] = {
    {"067b", "2303", "pl2303"},  {"0403", "6001", "ftdi_sio"}, {"10c4", "ea60", "cp210x"},
    {"1a86", "7523", "ch341"},   {"1546", "", "cdc_acm"},
};

std::string ModuleFor(const plat::UnportedUsbInterface& u) {
    for (const Module& m : Modules)
        if (u.vendorId == m.vendor && (!*m.product || u.productId == m.product)) return m.module;
    // A modem-class (CDC-ACM) control interface.
    if (u.interfaceClass == 0x02 && u.interfaceSubClass == 0x02) return "cdc_acm";
    return {};
}

// What Device Manager's problem codes mean for a port, and the usual way out.
void WindowsProblem(unsigned code, std::string& why, std::string& fix) {
    why = "problem code " + std::to_string(code);
    switch (code) {
        case 28:
            why = "no driver is installed for it (problem code 28)";
            fix = "install the adapter's driver (Windows Update, or its maker's: Prolific, FTDI, "
                  "Silicon Labs, WCH), then plug it in again";
            return;
        case 10:
            why = "it cannot start (problem code 10)";
            fix = "often a driver that refuses the chip (a PL2303 its driver no longer supports, "
                  "or a counterfeit): install a driver version that takes it, or use another "
                  "adapter";
            return;
        case 22:
            why = "it is disabled (problem code 22)";
            fix = "enable it in Device Manager";
            return;
        case 1:
            why = "it is not configured (problem code 1)";
            fix = "update its driver in Device Manager";
            return;
        case 43:
            why = "Windows stopped it after it reported a fault (problem code 43)";
            fix = "plug it in again, into another socket or with another cable";
            return;
        default:
            fix = "see the device's state in Device Manager";
            return;
    }
}

}  // namespace

std::vector<UnportedReceiver> UnportedReceivers() {
    std::vector<UnportedReceiver> found;
    for (const plat::UnportedUsbInterface& u : plat::UnportedUsbInterfaces()) {
        // Garmin's USB receivers need no port: the program talks to them through usbfs.
        if (u.vendorId == "091e" && u.productId == "0003") continue;
        const std::string known = KnownUsbDevice(u.vendorId, u.productId);
        const bool acm = u.interfaceClass == 0x02 && u.interfaceSubClass == 0x02;
        const bool vendorSpecific = u.interfaceClass == 0xFF;
        UnportedReceiver r;
        if (u.problem != 0 || u.portsClass) {
            // Windows: the device itself is named by its ids; Ports-class devices are ports
            // whatever their ids.
            if (known.empty() && !u.portsClass) continue;
            WindowsProblem(u.problem, r.why, r.fix);
        } else {
            // A vendor-specific interface is a serial port only on a known adapter; elsewhere
            // it is as likely a phone's or a dongle's.
            if (known.empty() && !acm) continue;
            if (!known.empty() && !acm && !vendorSpecific) continue;
            if (u.driver == "usbfs") {
                const std::string program = EscapeLine(u.holderProgram);
                r.why = u.holderPid ? "held through usbfs by " +
                                          (program.empty() ? std::string("a program") : program) +
                                          " (pid " + std::to_string(u.holderPid) + ")"
                                    : std::string("held through usbfs by another program");
                r.fix = u.holderProgram == "brltty"
                            ? std::string(BrlttyFix) + ", then plug the device in again"
                            : "end that program, then plug the device in again";
            } else {
                const std::string module = ModuleFor(u);
                r.why = "driver not loaded";
                r.fix = module.empty() ? "no driver of this system is known to serve it"
                                       : "sudo modprobe " + module;
            }
        }
        const bool windows = u.problem != 0 || u.portsClass;
        std::string name;
        if (u.vendorId.empty()) {
            name = u.product.empty() ? std::string("A serial port device") : EscapeLine(u.product);
        } else {
            name = "USB " + EscapeLine(u.vendorId) + ":" + EscapeLine(u.productId);
            if (!known.empty()) name += " " + known;
            else if (!u.product.empty()) name += " " + EscapeLine(u.product);
        }
        r.what = name + " (" + (windows ? "" : "interface ") + EscapeLine(u.location) + ")";
        r.hint = "Hint: " + name + " is plugged in but has no " +
                 (windows ? "working COM port: " : "serial port: ") + r.why + " - " + r.fix;
        found.push_back(std::move(r));
    }
    return found;
}

}  // namespace portdetails
