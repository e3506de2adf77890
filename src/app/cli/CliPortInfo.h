// What stands behind a COM number on this machine, for `ports -v` and `--json`: the device,
// where its number came from, the USB device and driver behind it, and why it is busy.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/PortWatcher.h"

namespace cli {

struct UsbInfo {
    std::string vendorId;   // four lowercase hex digits, as sysfs gives them
    std::string productId;
    std::string knownAs;    // the name of a known receiver or adapter, or ""
    std::string manufacturer, product, serial;
    bool serialKnown = true;  // false: "" does not say the device has no serial number
};

struct HolderInfo {
    // "process", "console", "lock file", "exclusive", "flock", "permission", "serial mouse"
    // or "" (unknown)
    std::string kind;
    int pid = 0;
    std::string program;
    std::string lockFile;
    std::string device;  // serial mouse: the mouse device's name as Windows shows it
    std::string text;  // the reason as the detail line words it (foreign bytes escaped)
    // For a holder known to take GPS ports (gpsd, brltty, ModemManager, Windows' serial mouse
    // driver sermouse): which, and what to do about it.
    std::string cause;
    std::string fix;
};

struct PortInfo {
    int number = 0;
    std::string device;       // the Linux device the number leads to, or ""
    std::string entry;        // the dosdevices entry it came from, or "" when numbered like Wine
    std::optional<UsbInfo> usb;
    std::string driver;       // the kernel driver of the port's device, or ""
    std::string kernelName;   // "ttyUSB0", or "" when the kernel's name is not known
    std::string byId;         // the /dev/serial/by-id link udev made for it, or ""
    std::optional<HolderInfo> holder;  // for a port that is In Use
    std::string friendlyName;  // Windows: the port's device as Device Manager names it, or ""
    std::string instanceId;    // Windows: that device's instance ID, or ""
    // ModemManager runs and udev marked the port for it to probe: the rule that keeps it off.
    std::string modemManagerRule;
};

// Looks the port up in the system's state. `inUse` asks for the reason the port is busy.
PortInfo DescribePort(int number, bool inUse);

// A search's hint for a port it skipped as In Use, when what holds it is known to take GPS
// ports; "" otherwise.
std::string InUseHint(const PortInfo& info);

// The indented lines `ports -v` writes below a port's report line.
std::vector<std::string> DetailLines(const PortInfo& info);

// The name of a known GPS receiver or USB serial adapter, shared with the window.
using ::KnownUsbDevice;

// What the program looked at when it found no port at all, for standard error.
std::string NoPortsNote();

// A path below $HOME written as ~/..., as users read it.
std::string HomeRelative(const std::string& path);

std::string AsciiLower(std::string s);

// Whether the terminal takes UTF-8, so that the status line on standard error may use a middle
// dot. Standard output stays plain ASCII whatever the locale.
bool Utf8Locale();

}  // namespace cli
