// The quick search for NMEA receivers: every usable port at once, each on a worker of its own
// with its own state, trying rates in the order receivers are most often found at and giving
// a rate up as soon as what is heard cannot be NMEA at it. The walk of "Find GPS" stays as it
// is; this is a second engine beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TQuickPortResult {
    enum class Outcome {
        Found,       // NMEA at `Rate`
        Silent,      // not a byte at the first rate: no receiver talks on it
        NotNmea,     // bytes at some rate, NMEA at none
        Unopenable,  // the port could not be opened or set up
        Stopped,     // cancelled, or another port was found first
    };
    int Number = 0;
    Outcome Result = Outcome::Stopped;
    std::uint32_t Rate = 0;
    int RatesTried = 0;
    std::vector<std::string> Heard;  // the echo of what was heard, for a find
};

// The rates in the order they are tried: the port's current one first (receivers keep their
// last), then the rates receivers are most often set to.
std::vector<std::uint32_t> QuickRateOrder(std::uint32_t current);

// Searches `ports` side by side. Runs on the calling (UI) thread and returns when every port
// has its result: `onResult` gets each on that thread as it comes. Without `all`, the first
// find stops the others. `cancelled` is looked at while it waits; `serve` runs the caller's
// hand-overs meanwhile.
void QuickNmeaSearch(const std::vector<int>& ports, bool all, const bool& cancelled,
                     const std::function<void()>& serve,
                     const std::function<void(const TQuickPortResult&)>& onResult);
