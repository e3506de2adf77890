// What stands behind a COM number on this machine: the device, where its number came from,
// the USB device and driver behind it, and why it is busy. `ports -v`, `--json` and a find in
// the window or the CLI read it; `find ... --emit gpsd|udev` makes ready configuration from it,
// printed for the user to review and install (the program never writes it into the system's
// files).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace portdetails {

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
    std::string family;                // Linux: the kind of serial node, or ""
    bool afterWine = false;            // numbered after the ports Wine numbers
    std::vector<std::string> aliases;  // other names of the device (/dev/serial0, /dev/gps0)
    struct Bluetooth {
        std::string address, channel;  // the remote device's address and RFCOMM channel, or ""
        std::string direction;         // Windows: "incoming" or "outgoing", or ""
    };
    std::optional<Bluetooth> bluetooth;
    bool openTimedOut = false;  // its last open did not end within the bound
};

// The detail line of a port whose open did not end within the bound; "" for any other port.
std::string SlowOpenText(const PortInfo& info);

// A receiver or adapter plugged in with no serial port for it, and what to do.
struct UnportedReceiver {
    std::string what;  // "USB 067b:2303 Prolific PL2303 ... (interface 1-2:1.0)"
    std::string why;   // "driver not loaded", "held through usbfs by brltty (pid 812)", ...
    std::string fix;   // "sudo modprobe pl2303", ...
    std::string hint;  // the whole "Hint: ..." line for after a find that found nothing
};

// Every USB device of the known receivers and adapters, or with a modem-class (CDC-ACM)
// interface, that is plugged in and has no serial port: its driver is not loaded, a program
// took it through usbfs, or (Windows) its device has a problem code.
std::vector<UnportedReceiver> UnportedReceivers();

// Looks the port up in the system's state. `inUse` asks for the reason the port is busy.
PortInfo DescribePort(int number, bool inUse);

// A search's hint for a port it skipped as In Use, when what holds it is known to take GPS
// ports; "" otherwise.
std::string InUseHint(const PortInfo& info);

// The device as the system names it: the by-id link where udev made one, else the device,
// with the system root taken off. "" when it holds characters a shell would read.
std::string StableDevicePath(const PortInfo& info);

// Whether the port is a UART of the machine itself, where the line's rate is real: a ttyS or
// board UART (ttyAMA, ttymxc, ...) device with no USB device behind it.
bool RealUart(const PortInfo& info);

// /etc/default/gpsd: DEVICES and GPSD_OPTIONS (-s RATE for a real UART only).
std::string GpsdSettings(const PortInfo& info, int number, std::uint32_t rate);

// A udev rule naming the receiver gps0 and keeping ModemManager off it, matched on the USB
// vendor, product and serial number (and the interface, where the device has several serial
// interfaces; a serial number a rule cannot hold whole is said, not matched), or on the
// kernel's name of a port without USB.
std::string UdevRule(const PortInfo& info, int number, std::uint32_t rate);

// The one-line udev rule that keeps ModemManager off the port; "" when its device cannot be
// named in a rule.
std::string ModemManagerRule(const PortInfo& info);

}  // namespace portdetails
