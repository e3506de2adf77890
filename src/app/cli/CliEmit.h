// `find ... --emit gpsd|udev`: ready configuration for the receiver found, printed for the
// user to review and install; the program never writes it into the system's files.
#pragma once

#include <cstdint>
#include <string>

#include "app/cli/CliPortInfo.h"

namespace cli {

// The device as the system names it: the by-id link where udev made one, else the device,
// with the system root taken off. "" when it holds characters a shell would read.
std::string StableDevicePath(const PortInfo& info);

// Whether the port is a UART of the machine itself, where the line's rate is real: a ttyS or
// ttyAMA device with no USB device behind it.
bool RealUart(const PortInfo& info);

// /etc/default/gpsd: DEVICES and GPSD_OPTIONS (-s RATE for a real UART only).
std::string GpsdSettings(const PortInfo& info, int number, std::uint32_t rate);

// A udev rule naming the receiver gps0 and keeping ModemManager off it, matched on the USB
// vendor, product and serial number, or on the kernel's name of a port without USB.
std::string UdevRule(const PortInfo& info, int number, std::uint32_t rate);

// The one-line udev rule that keeps ModemManager off the port; "" when its device cannot be
// named in a rule.
std::string ModemManagerRule(const PortInfo& info);

}  // namespace cli
