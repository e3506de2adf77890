// The quick search: every usable port at once, each on a worker of its own with its own
// state. A Garmin or Magellan search first runs its kind's exchange on the port, in a search
// context of the port's own, exactly as the walk runs it there; then the port listens for
// NMEA, trying rates in the order receivers are most often found at and giving a rate up as
// soon as what is heard cannot be NMEA at it. The walk of "Find GPS" stays as it is; this is
// a second engine beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/SearchEvents.h"

struct TQuickPortResult {
    enum class Outcome {
        Found,       // the kind's exchange answered (`Exchanged`), or NMEA at `Rate`
        Silent,      // not a byte at the first rate: no receiver talks on it
        NotNmea,     // bytes at some rate, NMEA at none
        Unopenable,  // the port could not be opened or set up
        Stopped,     // cancelled, or another port was found first
    };
    int Number = 0;
    Outcome Result = Outcome::Stopped;
    // The receiver that answered the kind's own exchange (Garmin, Magellan).
    std::optional<ev::ReceiverFound> Exchanged;
    // Rates the exchange was tried at; 0 for an NMEA search.
    int ExchangeRates = 0;
    // What the exchange told on the way, as the walk would show it in a message box.
    std::vector<std::string> Messages;
    // NMEA: the rate found, the rates listened to, the echo of what was heard.
    std::uint32_t Rate = 0;
    int RatesTried = 0;
    std::vector<std::string> Heard;
    std::optional<ev::FixStatus> Fix;  // read from what was heard, for a find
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
