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

// The programs that take GPS receivers' ports without the user asking, by the name the
// kernel gives their process; and Windows' serial mouse driver.
std::string KnownHolder(const std::optional<plat::PortHolder>& holder) {
    if (!holder) return {};
    if (holder->why == plat::PortHolder::Why::SerialMouse) return "sermouse";
    if (holder->why != plat::PortHolder::Why::Process) return {};
    for (const char* program : {"gpsd", "brltty", "ModemManager"})
        if (holder->program == program) return program;
    return {};
}

}  // namespace

PortInfo DescribePort(int number, bool inUse) {
    PortInfo info;
    static_cast<plat::PortDevice&>(info) = plat::DescribeComPort(number, inUse);
    info.number = number;
    if (info.usb) info.knownAs = KnownUsbDevice(info.usb->vendorId, info.usb->productId);
    // Not this user's to open: whoever else has it open is not why.
    if (!info.denied) info.cause = KnownHolder(info.holder);
    const bool mmHolds = info.cause == "ModemManager";
    if (mmHolds || (plat::UdevMarksModemCandidate(info.device) && ProcessRuns("ModemManager")))
        info.modemManagerRule = ModemManagerRule(info);
    return info;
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

}  // namespace

std::vector<UnportedReceiver> UnportedReceivers() {
    std::vector<UnportedReceiver> found;
    for (const plat::UnportedUsbInterface& u : plat::UnportedUsbInterfaces()) {
        // Garmin's USB receivers need no port: the program talks to them through usbfs.
        if (u.vendorId == "091e" && u.productId == "0003") continue;
        UnportedReceiver r;
        static_cast<plat::UnportedUsbInterface&>(r) = u;
        r.knownAs = KnownUsbDevice(u.vendorId, u.productId);
        const bool acm = u.interfaceClass == 0x02 && u.interfaceSubClass == 0x02;
        const bool vendorSpecific = u.interfaceClass == 0xFF;
        if (r.Windows()) {
            // Windows: the device itself is named by its ids; Ports-class devices are ports
            // whatever their ids.
            if (r.knownAs.empty() && !u.portsClass) continue;
        } else {
            // A vendor-specific interface is a serial port only on a known adapter; elsewhere
            // it is as likely a phone's or a dongle's.
            if (r.knownAs.empty() && !acm) continue;
            if (!r.knownAs.empty() && !acm && !vendorSpecific) continue;
            if (u.driver != "usbfs") r.module = ModuleFor(u);
        }
        found.push_back(std::move(r));
    }
    return found;
}

}  // namespace portdetails
