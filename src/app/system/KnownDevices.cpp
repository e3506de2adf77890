#include "app/system/KnownDevices.h"

#include <cctype>

namespace {

struct KnownDevice {
    const char* vendor;
    const char* product;
    const char* name;
};

// Receivers and the USB serial adapters GPS receivers are commonly built on or sold with.
// Sources: the Linux USB ID repository (usb.ids, www.linux-usb.org) for every pair; the
// Linux kernel's garmin_gps driver for 091e:0003, the id of Garmin's USB receivers; u-blox's
// receiver documentation for the 1546 ids, which their receivers announce per generation;
// the PL2303 is the adapter inside many NMEA "mouse" receivers and data cables.
constexpr KnownDevice KnownDevices[] = {
    {"091e", "0003", "Garmin USB GPS receiver"},
    {"1546", "01a6", "u-blox 6 GPS receiver"},
    {"1546", "01a7", "u-blox 7 GPS/GNSS receiver"},
    {"1546", "01a8", "u-blox 8 GPS/GNSS receiver"},
    {"067b", "2303", "Prolific PL2303 serial adapter, as in many NMEA mice and cables"},
    {"0403", "6001", "FTDI FT232 serial adapter"},
    {"10c4", "ea60", "Silicon Labs CP210x serial adapter"},
    {"1a86", "7523", "QinHeng CH340 serial adapter"},
};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string KnownUsbDevice(const std::string& vendorId, const std::string& productId) {
    const std::string v = Lower(vendorId), p = Lower(productId);
    for (const auto& d : KnownDevices)
        if (v == d.vendor && p == d.product) return d.name;
    return {};
}
