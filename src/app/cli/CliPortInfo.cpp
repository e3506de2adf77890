#include "app/cli/CliPortInfo.h"

#include <cctype>
#include <cstdlib>

#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace cli {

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

std::vector<std::string> DetailLines(const portdetails::PortInfo& info) {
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
        const portdetails::UsbInfo& u = *info.usb;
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
