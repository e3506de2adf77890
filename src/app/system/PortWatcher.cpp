#include "app/system/PortWatcher.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/system/KnownDevices.h"
#include "app/system/PortNames.h"
#include "platform/Platform.h"

namespace {

// A link's target is the user's to name: what cannot be shown as it is, is shown as \xNN.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

bool ProcessRuns(const std::string& name) { return plat::ProcessRuns(name); }

const char* const BrlttyFix =
    "brltty, the braille display driver, takes USB serial adapters it mistakes for braille "
    "displays: remove it (sudo apt remove brltty) if no braille display is used";

std::string TVanishingPorts::Hint(const plat::PortChange& change, Clock::time_point now,
                                  const std::function<bool()>& brlttyRuns) {
    if (change.GarminUsb || !change.Notice.empty()) return {};
    // Arrivals too old to make a hint any more are forgotten: a port that stays is no
    // vanishing one.
    for (auto it = arrived_.begin(); it != arrived_.end();)
        it = now - it->second > VanishWithin ? arrived_.erase(it) : std::next(it);
    // The device names the port even where no COM number leads to it.
    const std::string key =
        change.Device.empty() ? "#" + std::to_string(change.Number) : change.Device;
    if (change.Arrived) {
        arrived_[key] = now;
        return {};
    }
    const auto it = arrived_.find(key);
    if (it == arrived_.end()) return {};
    const auto after = now - it->second;
    arrived_.erase(it);
    if (after > VanishWithin || !brlttyRuns()) return {};
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(after).count();
    std::string port = change.Number > 0 ? ComPortName(change.Number) : Printable(change.Device);
    if (change.Number > 0 && !change.Device.empty()) port += " (" + Printable(change.Device) + ")";
    return "Hint: " + port + " vanished " +
           (seconds < 1 ? std::string("less than a second") : std::to_string(seconds) + " s") +
           " after it appeared, and brltty runs - " + BrlttyFix;
}

std::string TPortChangeLines::Line(const plat::PortChange& change) {
    if (!change.Notice.empty()) return "Watching for ports: " + Printable(change.Notice);
    if (change.GarminUsb)
        return std::string("Garmin USB GPS receiver") +
               (change.Arrived ? " has appeared (USB 091e:0003)" : " has gone");
    if (change.Number == 0)
        return Printable(change.Device) +
               (change.Arrived ? " has appeared, but no COM number leads to it" : " has gone");
    const std::string port = ComPortName(change.Number);
    if (!change.Arrived) {
        const auto it = described_.find(change.Number);
        const std::string line = port + " has gone" + (it != described_.end() ? it->second : "");
        if (it != described_.end()) described_.erase(it);
        return line;
    }
    std::string about;
    const plat::PortDevice device = plat::DescribeComPort(change.Number, false);
    if (device.usb) {
        about = "USB " + Printable(device.usb->vendorId) + ":" + Printable(device.usb->productId);
        const std::string known = KnownUsbDevice(device.usb->vendorId, device.usb->productId);
        if (!known.empty()) about += " " + known;
    } else if (!change.Device.empty()) {
        about = Printable(change.Device);
    }
    if (!about.empty()) about = " (" + about + ")";
    described_[change.Number] = about;
    return port + " has appeared" + about;
}

std::unique_ptr<TPortWatcher> TPortWatcher::Start(Handler handler, std::string* error) {
    auto watch = plat::OpenPortWatch(error);
    if (!watch) return nullptr;
    std::unique_ptr<TPortWatcher> watcher(new TPortWatcher(std::move(watch), std::move(handler)));
    watcher->ui::TThread::Start();
    return watcher;
}

TPortWatcher::TPortWatcher(std::unique_ptr<plat::PortWatch> watch, Handler handler)
    : ui::TThread(true), watch_(std::move(watch)), handler_(std::move(handler)) {}

TPortWatcher::~TPortWatcher() {
    Terminate();
    watch_->Interrupt();
    WaitFor();
}

void TPortWatcher::Execute() {
    while (!Terminated()) {
        std::vector<plat::PortChange> changes = watch_->Wait();
        // A failed source is told once, as a notice before what the watch found.
        const std::string trouble = watch_->TakeTrouble();
        if (!trouble.empty()) {
            plat::PortChange notice;
            notice.Notice = trouble;
            changes.insert(changes.begin(), notice);
        }
        for (const plat::PortChange& change : changes) {
            if (Terminated()) return;
            Synchronize([this, &change] { handler_(change); });
        }
    }
}
