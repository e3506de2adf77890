/*
 * Words what is known about a port, or about the lack of one, as text for the command line.
 * DetailLines works from a PortInfo the caller has filled in and adds a line only for what is
 * present, while UnportedLines and NoPortsNote ask the system themselves. Device paths and USB
 * strings go through EscapeLine before they join a line. Nothing is printed here: the callers
 * write the strings they get.
 */
#include "app/cli/CliPortInfo.h"

#include <cctype>
#include <cstdlib>

#include "app/commands/Report.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace cli {

std::string AsciiLower(std::string s) {
    // tolower is defined only for EOF and unsigned char values, so a negative char must be cast
    // first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string HomeRelative(const std::string& path) {
    const char* home = std::getenv("HOME");
    if (home && *home) {
        std::string h = home;
        // "/home/ann/" must lose its slash, or the separator test below would look one character
        // too far; a bare "/" is kept.
        if (h.size() > 1 && h.back() == '/') h.pop_back();
        // The separator test keeps "/home/ann2/x" from being taken as below "/home/ann". The home
        // folder itself, with nothing after it, is returned in full.
        if (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/')
            return "~" + path.substr(h.size());
    }
    return path;
}

bool Utf8Locale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* v = std::getenv(name);
        // The first variable that is set and not empty decides alone: LC_ALL=C gives false even
        // when LANG is en_US.UTF-8.
        if (!v || !*v) continue;
        const std::string s = AsciiLower(v);
        return s.find("utf-8") != std::string::npos || s.find("utf8") != std::string::npos;
    }
    return false;
}

std::vector<std::string> DetailLines(const portdetails::PortInfo& info) {
    std::vector<std::string> lines;
    const std::string indent = "    ";
    if (!info.friendlyName.empty()) lines.push_back(indent + "name: " + EscapeLine(info.friendlyName));
    if (!info.device.empty()) {
        std::string line = indent + "device: " + EscapeLine(info.device);
        // An entry outranks afterWine; the last wording is for a port with neither.
        line += !info.entry.empty() ? " (from " + EscapeLine(HomeRelative(info.entry)) + ")"
                : info.afterWine    ? " (numbered after Wine's ports)"
                                    : " (numbered like Wine)";
        lines.push_back(line);
    }
    if (!info.family.empty()) lines.push_back(indent + "family: " + info.family);
    if (!info.byId.empty()) lines.push_back(indent + "by-id: " + EscapeLine(info.byId));
    if (!info.aliases.empty()) {
        std::string line = indent + "alias:";
        for (std::size_t i = 0; i < info.aliases.size(); ++i)
            line += (i ? ", " : " ") + EscapeLine(info.aliases[i]);
        lines.push_back(line);
    }
    if (info.bluetooth) {
        const auto& bt = *info.bluetooth;
        std::string line = indent + "Bluetooth:";
        // Stays a single space until a part is written, so it also tells below whether any part
        // was known.
        std::string sep = " ";
        if (!bt.direction.empty()) line += sep + bt.direction, sep = ", ";
        if (!bt.address.empty()) line += sep + "remote device " + EscapeLine(bt.address), sep = ", ";
        if (!bt.channel.empty()) line += sep + "channel " + EscapeLine(bt.channel), sep = ", ";
        if (sep == " ") line += " the remote device is not known";
        lines.push_back(line);
    }
    if (const std::string slow = portdetails::SlowOpenText(info); !slow.empty())
        lines.push_back(indent + "not opened: " + slow);
    if (info.usb) {
        const plat::PortUsbDevice& u = *info.usb;
        std::string line = indent + "usb: " + EscapeLine(u.vendorId) + ":" + EscapeLine(u.productId);
        if (!info.knownAs.empty()) line += " " + info.knownAs;
        lines.push_back(line);
        if (!u.manufacturer.empty()) lines.push_back(indent + "manufacturer: " + EscapeLine(u.manufacturer));
        if (!u.product.empty()) lines.push_back(indent + "product: " + EscapeLine(u.product));
        // An empty serial draws the warning only when serialKnown is set; otherwise neither line
        // appears.
        if (!u.serial.empty()) lines.push_back(indent + "serial: " + EscapeLine(u.serial));
        else if (u.serialKnown)
            lines.push_back(indent + "warning: no USB serial number - its name (and COM number) "
                                     "may change when it is plugged into another socket");
    }
    if (!info.driver.empty()) lines.push_back(indent + "driver: " + EscapeLine(info.driver));
    if (info.InUse()) lines.push_back(indent + "in use: " + HolderText(info));
    if (const std::string fix = HolderFix(info); !fix.empty())
        lines.push_back(indent + "fix: " + fix);
    if (!info.modemManagerRule.empty()) {
        // When ModemManager is already the cause, this explanation is left out and just the rule
        // follows.
        if (info.cause != "ModemManager")
            lines.push_back(indent + "ModemManager: it runs and udev lets it probe this port for "
                                     "a modem, which takes the port for seconds: keep it off with "
                                     "a udev rule");
        lines.push_back(indent + "udev rule: " + info.modemManagerRule);
    }
    return lines;
}

std::vector<std::string> UnportedLines() {
    std::vector<std::string> lines;
    for (const auto& r : portdetails::UnportedReceivers()) {
        lines.push_back(UnportedWhat(r) + " has no port: " + UnportedWhy(r));
        lines.push_back("    fix: " + UnportedFix(r));
    }
    return lines;
}

std::string NoPortsNote() {
    std::string folder;
    // The folder is used only for DosDevices; System leaves the switch for the general text at the
    // end.
    switch (plat::ComNamesSource(&folder)) {
        case plat::ComNames::DosDevices:
            return "no serial ports: " + HomeRelative(folder) +
                   " has no comN entry that names a port";
        case plat::ComNames::Devices:
            return "no serial ports: no /dev/ttyS*, ttyUSB*, ttyACM*, board UART, rfcomm or "
                   "other serial device with hardware behind it";
        case plat::ComNames::System:
            break;
    }
    return "no serial ports: no COM port answered";
}

}  // namespace cli
