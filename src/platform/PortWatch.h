// Ports coming and going, from the system's own sources: on Linux libudev's monitor (the
// `udev` source where udevd runs, so events come after its rules have set permissions and
// links; the `kernel` source where it does not) and, where a dosdevices folder is the port
// list, that folder. Each change is mapped to the COM number the port list gives it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace plat {

struct PortChange {
    bool Arrived = true;   // false: removed
    int Number = 0;        // the COM number; 0 when none leads to the device
    std::string Device;    // the device node, or what the dosdevices entry points at
    std::string Source;    // "udev", "kernel" or "dosdevices"
};

class PortWatch {
public:
    virtual ~PortWatch() = default;
    // The sources it listens to, in the order above.
    virtual std::vector<std::string> Sources() const = 0;
    // Sleeps in the sources' descriptors until something changes or Interrupt() is called,
    // and returns the changes (none after an interrupt). A COM number that a source reports
    // twice, or that two sources both report, comes once.
    virtual std::vector<PortChange> Wait() = 0;
    // From any thread: the current or next Wait() returns.
    virtual void Interrupt() = 0;
};

// A watch over the ports present now; null (with `error` set) when no source can be opened.
std::unique_ptr<PortWatch> OpenPortWatch(std::string* error);

}  // namespace plat
