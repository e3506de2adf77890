#include "app/system/PortWatcher.h"

#include "platform/Platform.h"

bool ProcessRuns(const std::string& name) { return plat::ProcessRuns(name); }

std::optional<TVanishedPort> TVanishingPorts::Vanished(const plat::PortChange& change,
                                                       Clock::time_point now,
                                                       const std::function<bool()>& brlttyRuns) {
    if (change.GarminUsb || !change.Notice.empty()) return std::nullopt;
    // Arrivals too old to make a hint any more are forgotten: a port that stays is no
    // vanishing one.
    for (auto it = arrived_.begin(); it != arrived_.end();)
        it = now - it->second > VanishWithin ? arrived_.erase(it) : std::next(it);
    // The device names the port even where no COM number leads to it.
    const std::string key =
        change.Device.empty() ? "#" + std::to_string(change.Number) : change.Device;
    if (change.Arrived) {
        arrived_[key] = now;
        return std::nullopt;
    }
    const auto it = arrived_.find(key);
    if (it == arrived_.end()) return std::nullopt;
    const auto after = now - it->second;
    arrived_.erase(it);
    if (after > VanishWithin || !brlttyRuns()) return std::nullopt;
    return TVanishedPort{change.Number, change.Device, after};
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
