// Ports coming and going while the window is idle: a worker sleeps in the system's port watch
// and hands each change to the UI thread, where the window adds one line to its report.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/PortWatch.h"
#include "ui/Thread.h"

// Whether a process of that name runs, looked up under the system root.
bool ProcessRuns(const std::string& name);

// A port that went again moments after it appeared, while brltty runs.
struct TVanishedPort {
    int Number = 0;      // its COM number, or 0 when none led to it
    std::string Device;  // its device, or "" when not known
    std::chrono::steady_clock::duration After{};  // how long after it appeared
};

// Ports that go again moments after they appeared. While brltty runs that is its doing: it
// takes USB serial adapters it mistakes for braille displays, and the tty vanishes.
class TVanishingPorts {
public:
    using Clock = std::chrono::steady_clock;
    // Gone this soon after appearing, a port has vanished rather than been unplugged.
    static constexpr std::chrono::seconds VanishWithin{10};
    // Takes every change; tells a removal of a port that vanished while brltty runs.
    // `brlttyRuns` is asked only then.
    std::optional<TVanishedPort> Vanished(const plat::PortChange& change, Clock::time_point now,
                                          const std::function<bool()>& brlttyRuns);

private:
    std::map<std::string, Clock::time_point> arrived_;
};

class TPortWatcher : public ui::TThread {
public:
    using Handler = std::function<void(const plat::PortChange&)>;
    // Null (with `error` set) when this system offers no way to watch its ports. `handler`
    // runs on the UI thread, once per change.
    static std::unique_ptr<TPortWatcher> Start(Handler handler, std::string* error);
    // Wakes the worker and waits for it, serving its last hand-over if it is in one.
    ~TPortWatcher() override;

protected:
    void Execute() override;

private:
    TPortWatcher(std::unique_ptr<plat::PortWatch> watch, Handler handler);
    std::unique_ptr<plat::PortWatch> watch_;
    Handler handler_;
};
