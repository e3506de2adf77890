/*
 * Builds gpsd settings and udev rules as text from what is known of a port, and returns them
 * without touching any file. Values taken from the device pass through one character test before
 * they go inside quotes; one that fails is left out, and a comment line or an empty result takes
 * its place. The gpsd text rests on the device's path and on whether the port is a real UART. Both
 * kinds of udev rule share one matching step, so they select the same device.
 */
#include "app/cli/CliEmit.h"

#include "app/SearchContext.h"
#include "platform/Platform.h"

namespace cli {

namespace {

// Characters that mean nothing to a shell inside double quotes, nor to udev's matching.
bool Plain(const std::string& s) {
    // An empty value is not plain, so callers treat a missing value and an unwritable one alike.
    if (s.empty()) return false;
    // A list of what is allowed, not of what is barred: "/dev/ttyUSB0" passes, while a space,
    // quote, dollar sign, backslash or asterisk fails the whole string.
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

// Gives what follows `head`, not a yes or no: "ttyS0" with "ttyS" gives "0". The result is empty
// both when the head is missing and when nothing follows it.
std::string StartsWith(const std::string& s, const std::string& head) {
    return s.rfind(head, 0) == 0 ? s.substr(head.size()) : std::string();
}

}  // namespace

std::string StableDevicePath(const PortInfo& info) {
    if (Plain(info.byId)) return info.byId;
    std::string device = info.device;
    const std::string root = plat::SystemRoot();
    // With the root "/r/", "/r/dev/ttyS0" becomes "/dev/ttyS0". The slash is put back by hand, so
    // the root is expected to end in one; a root of "/" alone needs no cutting.
    if (root.size() > 1 && device.rfind(root, 0) == 0) device = "/" + device.substr(root.size());
    return Plain(device) ? device : std::string();
}

bool RealUart(const PortInfo& info) {
    if (info.usb) return false;
    const std::string& name = info.kernelName;
    return !StartsWith(name, "ttyS").empty() || !StartsWith(name, "ttyAMA").empty();
}

std::string GpsdSettings(const PortInfo& info, int number, std::uint32_t rate) {
    std::string text = "# /etc/default/gpsd for the receiver found on " + Where(number, rate) + "\n";
    const std::string device = StableDevicePath(info);
    if (device.empty()) {
        return text + "# its device has no name that can be written here; set DEVICES to it by hand\n";
    }
    // Tests for a missing link, not an unwritable one: a by-id name that fails the character test
    // gets no such note.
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
    // Both ids must be writable; otherwise the match falls back to the kernel name below. Each
    // piece ends in a comma and a space, so the caller can append its assignments directly.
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

std::string UdevRule(const PortInfo& info, int number, std::uint32_t rate) {
    std::string text = "# /etc/udev/rules.d/60-gps.rules: /dev/gps0 for the receiver found on " +
                       Where(number, rate) + ",\n"
                       "# and ModemManager kept off it. Then: sudo udevadm control --reload-rules"
                       " && sudo udevadm trigger\n";
    // `text` itself is passed for the notes, so they land between the header and the rule.
    const std::string match = RuleMatch(info, text);
    if (match.empty())
        return text + "# the kernel's name of its device is not known here: no rule can be made\n";
    return text + match + "SYMLINK+=\"gps0\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
}

std::string ModemManagerRule(const PortInfo& info) {
    // Collected only because RuleMatch needs somewhere to put them; the result must stay one line.
    std::string notes;
    const std::string match = RuleMatch(info, notes);
    return match.empty() ? std::string() : match + "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

}  // namespace cli
