// The quick search: every usable port at once, each on a worker of its own with its own
// state. A Garmin or Magellan search first runs its kind's exchange on the port, in a search
// context of the port's own, exactly as the walk runs it there; then the port listens for
// NMEA, trying rates in the order receivers are most often found at and giving a rate up as
// soon as what is heard cannot be NMEA at it. The walk of "Find GPS" stays as it is; the
// command that runs this tells each port's outcome as an event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/search/SearchEvents.h"

// What one port of the quick search came to: its event, and what goes with a find.
struct TQuickPortResult {
    ev::QuickPortEnded Event;
    // The receiver that answered the kind's own exchange (Garmin, Magellan).
    std::optional<ev::ReceiverFound> Exchanged;
    // NMEA: the echo of what was heard, and the fix read from it.
    std::vector<std::string> Heard;
    std::optional<ev::FixStatus> Fix;
    // Binary protocols recognised at rates that gave no NMEA.
    std::vector<ev::Hint> Hints;
};

// The rates in the order they are tried: the port's current one first (receivers keep their
// last), then the rates receivers are most often set to.
std::vector<std::uint32_t> QuickRateOrder(std::uint32_t current);

// Searches `ports` side by side for a receiver of `kind`. Runs on the calling (UI) thread and
// returns when every port has its result: `onResult` gets each on that thread as it comes.
// Without `all`, the first find stops the others. `cancelled` is looked at while it waits;
// `serve` runs the caller's hand-overs meanwhile.
void QuickSearch(TGpsKind kind, const std::vector<int>& ports, bool all,
                 const std::atomic<bool>& cancelled, const std::function<void()>& serve,
                 const std::function<void(const TQuickPortResult&)>& onResult);
