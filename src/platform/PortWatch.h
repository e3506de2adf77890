// Ports coming and going, from the system's own sources: on Linux libudev's monitor (the
// `udev` source where udevd runs, so events come after its rules have set permissions and
// links; the `kernel` source where it does not) and, where a dosdevices folder is the port
// list, that folder. Each change is mapped to the COM number the port list gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Numbers.h"

namespace plat {

struct PortChange {
    bool Arrived = true;   // false: removed
    int Number = 0;        // the COM number; 0 when none leads to the device
    std::string Device;    // the device node, or what the dosdevices entry points at
    // "udev", "kernel", "dosdevices" or "devicechange"; "rescan" for what came and went while
    // a failed source was down, found when it was opened again.
    std::string Source;
    // A Garmin USB receiver (091e:0003), which has no COM number: it is searched over USB.
    bool GarminUsb = false;
    // Not a change but a word about the watch itself (a source failed, or works again), for
    // whoever shows the changes; the rest is empty then.
    std::string Notice{};
};

// Whether a USB device's PRODUCT property ("vid/pid/bcd", hexadecimal without leading
// zeros, as the kernel sends it) names a Garmin USB receiver.
inline bool IsGarminUsbProduct(const std::string& product) {
    const auto slash = product.find('/');
    if (slash == std::string::npos) return false;
    const auto second = product.find('/', slash + 1);
    const std::string_view text(product);
    const auto vendor = ParseNumber<unsigned>(text.substr(0, slash), 0, 0xffff, 16);
    const auto id = ParseNumber<unsigned>(
        text.substr(slash + 1, second == std::string::npos ? std::string::npos : second - slash - 1),
        0, 0xffff, 16);
    return vendor && id && *vendor == 0x091e && *id == 0x0003;
}

class PortWatch {
public:
    virtual ~PortWatch() = default;
    // The sources it listens to, in the order above.
    virtual std::vector<std::string> Sources() const = 0;
    // Sleeps in the sources' descriptors until something changes or Interrupt() is called,
    // and returns the changes (none after an interrupt, or after a source failed: see
    // TakeTrouble). A tty that no COM number leads to comes with Number 0, and so does its
    // removal. A COM number that a source reports
    // twice, or that two sources both report, comes once.
    virtual std::vector<PortChange> Wait() = 0;
    // From any thread: the current or next Wait() returns.
    virtual void Interrupt() = 0;
    // What went wrong with the sources since the last call ("" when nothing did), told once
    // per failure. A source that fails is opened again after a pause (Wait() blocks for it,
    // up to an interrupt, and returns nothing), so a caller that goes round Wait() never
    // spins; asked after each Wait(), this says why nothing comes.
    virtual std::string TakeTrouble() = 0;
    // The pause before a failed source is opened again.
    static constexpr int RetryAfterMs = 1000;
};

// A watch over the ports present now; null (with `error` set) when no source can be opened.
std::unique_ptr<PortWatch> OpenPortWatch(std::string* error);

}  // namespace plat
