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

#include "platform/Platform.h"

namespace portdetails {

// A port as the platform found it, with what this program knows of it besides. Its holder
// (or the permission that keeps this user out) is told in words by the report.
struct PortInfo : plat::PortDevice {
    int number = 0;
    // Its USB device's name among the known receivers and adapters, or "".
    std::string knownAs;
    // For a holder known to take GPS ports: "gpsd", "brltty", "ModemManager", or "sermouse"
    // (Windows' serial mouse driver); "" otherwise.
    std::string cause;
    // ModemManager runs and udev marked the port for it to probe: the rule that keeps it off.
    std::string modemManagerRule;

    // Busy for this user: held, or not theirs to open.
    bool InUse() const { return holder.has_value() || denied.has_value(); }
};

// The detail line of a port whose open did not end within the bound; "" for any other port.
std::string SlowOpenText(const PortInfo& info);

// A receiver or adapter plugged in with no serial port for it, as the platform found it.
struct UnportedReceiver : plat::UnportedUsbInterface {
    std::string knownAs;  // its name among the known receivers and adapters, or ""
    std::string module;   // the kernel module that would give it a port, or "" when none is known
    // Windows: its device has a problem code, or is a port whatever its ids.
    bool Windows() const { return problem != 0 || portsClass; }
};

// Every USB device of the known receivers and adapters, or with a modem-class (CDC-ACM)
// interface, that is plugged in and has no serial port: its driver is not loaded, a program
// took it through usbfs, or (Windows) its device has a problem code.
std::vector<UnportedReceiver> UnportedReceivers();

// Looks the port up in the system's state. `inUse` asks for the reason the port is busy.
PortInfo DescribePort(int number, bool inUse);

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
