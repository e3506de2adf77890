#include "app/cli/CliJson.h"

#include <nlohmann/json.hpp>

#include <regex>

#include "app/Unit1.h"
#include "app/cli/CliPortInfo.h"

namespace cli {

// Keys in the order a reader expects them, not sorted.
using json = nlohmann::ordered_json;

namespace {

json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(Latin1ToUtf8(s)); }

json PortObject(int n) {
    const PortInfo info = DescribePort(n, PortList[n].Status == psInUse, DetailRoot());
    json port = {
        {"port", ComPortName(n)},
        {"number", n},
        {"state", PortStatusText(PortList[n].Status)},
        {"report", ComPortName(n) + "  " + PortStatusText(PortList[n].Status)},
        {"device", OrNull(info.device)},
        {"dosdevicesEntry", OrNull(info.entry)},
        {"numberedLikeWine", !info.device.empty() && info.entry.empty()},
        {"driver", OrNull(info.driver)},
        {"usb", nullptr},
        {"inUse", nullptr},
    };
    if (info.usb) {
        const UsbInfo& u = *info.usb;
        port["usb"] = {{"vendorId", u.vendorId},         {"productId", u.productId},
                       {"knownAs", OrNull(u.knownAs)},     {"manufacturer", OrNull(u.manufacturer)},
                       {"product", OrNull(u.product)},     {"serial", OrNull(u.serial)}};
    }
    if (info.holder) {
        const HolderInfo& h = *info.holder;
        port["inUse"] = {{"reason", OrNull(h.kind)},
                         {"pid", h.pid > 0 ? json(h.pid) : json(nullptr)},
                         {"program", OrNull(h.program)},
                         {"lockFile", OrNull(h.lockFile)},
                         {"text", h.text}};
    }
    return port;
}

std::string Dump(const json& doc) {
    // Device paths and sysfs strings are bytes, not always UTF-8: replace what is not.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::string PortsDocument() {
    json ports = json::array();
    for (int n = 1; n <= MaxComPort; ++n)
        if (PortList[n].Exists == 1) ports.push_back(PortObject(n));
    json doc = {{"command", "ports"}, {"ports", ports}};
    if (ports.empty()) doc["note"] = NoPortsNote();
    return Dump(doc);
}

std::string FindDocument(const std::string& type, const std::vector<std::string>& report,
                         bool found, bool cancelled) {
    // The report lines that say what was found; their wording never changes.
    static const std::regex serial(
        R"(^(NMEA Input|Garmin GPS|Magellan GPS) found on Com Port : COM([0-9]+) at ([0-9]+) Baud$)");
    static const std::regex drive(R"(^Magellan GPS found as Disk Drive : (.*)$)");
    json receiver = nullptr;
    json lines = json::array();
    for (const auto& line : report) {
        lines.push_back(Latin1ToUtf8(line));
        if (!receiver.is_null()) continue;
        std::smatch m;
        if (std::regex_match(line, m, serial)) {
            const int n = std::stoi(m[2]);
            const std::string kind = m[1] == "NMEA Input" ? "NMEA" : m[1] == "Garmin GPS" ? "Garmin" : "Magellan";
            const PortInfo info = n >= 1 && n <= MaxComPort ? DescribePort(n, false, DetailRoot())
                                                            : PortInfo{};
            receiver = {{"type", kind},
                        {"connection", "serial"},
                        {"port", "COM" + m[2].str()},
                        {"number", n},
                        {"rate", std::stol(m[3])},
                        {"device", OrNull(info.device)}};
        } else if (line == "A Garmin USB GPS has been found on a USB port") {
            receiver = {{"type", "Garmin"}, {"connection", "usb"}};
        } else if (std::regex_match(line, m, drive)) {
            receiver = {{"type", "Magellan"}, {"connection", "drive"}, {"drive", Latin1ToUtf8(m[1])}};
        }
    }
    json doc = {{"command", "find"},   {"type", type},       {"found", found},
                {"cancelled", cancelled}, {"receiver", receiver}, {"report", lines}};
    return Dump(doc);
}

}  // namespace cli
