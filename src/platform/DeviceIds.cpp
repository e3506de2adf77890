/*
 * Splits Windows device IDs at their backslashes, checks the leading bus name and picks the fields
 * out of the later parts. Both parsers share Split and Upper, and compare without regard to case.
 * An ID of another shape gives no result, while a recognised one may come back with some members
 * left empty.
 */
#include "platform/DeviceIds.h"

#include <cctype>
#include <vector>

#include "platform/Numbers.h"

namespace plat {

namespace {

std::string Upper(std::string_view text) {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives at least one part, an empty one for empty text, so parts[0] always exists. The parts are
// views into the caller's text.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// "VID_067B" with that prefix: the four hex digits in lower case.
std::optional<std::string> IdField(std::string_view field, std::string_view prefix) {
    if (field.size() != prefix.size() + 4 || Upper(field.substr(0, prefix.size())) != prefix)
        return std::nullopt;
    const std::string_view digits = field.substr(prefix.size());
    // The number only proves the digits are hex; the text itself is kept, so leading zeros
    // survive: "067B" becomes "067b".
    if (!ParseNumber<unsigned>(digits, 0, 0xFFFF, 16)) return std::nullopt;
    std::string id(digits);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return id;
}

}  // namespace

std::optional<UsbIdsInDeviceId> ParseUsbDeviceId(std::string_view id) {
    const std::vector<std::string_view> parts = Split(id, '\\');
    if (parts.size() < 2 || parts.size() > 3) return std::nullopt;
    const std::string bus = Upper(parts[0]);
    char separator;
    if (bus == "USB") separator = '&';
    else if (bus == "FTDIBUS") separator = '+';
    else return std::nullopt;

    UsbIdsInDeviceId found;
    bool interface = false;
    for (const std::string_view field : Split(parts[1], separator)) {
        if (const auto v = IdField(field, "VID_")) found.vendorId = *v;
        else if (const auto p = IdField(field, "PID_")) found.productId = *p;
        else if (Upper(field.substr(0, 3)) == "MI_") interface = true;
    }
    if (found.vendorId.empty() || found.productId.empty()) return std::nullopt;
    // Two parts, as in a hardware ID, carry no instance, so usbDevice stays false for them.
    if (bus == "USB" && !interface && parts.size() == 3 && !parts[2].empty()) {
        found.usbDevice = true;
        if (parts[2].find('&') == std::string_view::npos) found.serial = std::string(parts[2]);
    }
    return found;
}

std::optional<BluetoothPortId> ParseBluetoothPortId(std::string_view id) {
    const std::vector<std::string_view> parts = Split(id, '\\');
    if (parts.size() != 3 || Upper(parts[0]) != "BTHENUM") return std::nullopt;
    BluetoothPortId found;
    // The last '&' field of the instance part: the address, "_", the port's own number.
    std::string_view last = parts[2];
    // "7&1D80ECD3&0&00126F2A1C55_C00000000" leaves "00126F2A1C55_C00000000" here, and the cut at
    // '_' then leaves the 12 digits.
    if (const auto amp = last.rfind('&'); amp != std::string_view::npos) last.remove_prefix(amp + 1);
    const std::string_view address = last.substr(0, last.find('_'));
    if (address.size() != 12 || !ParseNumber<unsigned long long>(address, 0, 0xFFFFFFFFFFFFull, 16))
        return found;  // a Bluetooth port whose address is not told
    if (address.find_first_not_of('0') == std::string_view::npos) {
        found.incoming = true;
        return found;
    }
    const std::string upper = Upper(address);
    // A colon goes before each pair but the first: "00126F2A1C55" gives "00:12:6F:2A:1C:55".
    for (std::size_t i = 0; i < upper.size(); i += 2) {
        if (i) found.address += ':';
        found.address += upper.substr(i, 2);
    }
    return found;
}

}  // namespace plat
