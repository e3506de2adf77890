// Putting a receiver that talks its maker's binary protocol back to NMEA, when the user asks
// for it by name: the port is listened to as the quick search listens, and only a u-blox or
// SiRF receiver heard on it is sent its own documented message, at the rate it talks at.
#pragma once

#include <atomic>
#include <functional>

#include "app/search/SearchEvents.h"

// Runs on the calling (UI) thread; `serve` runs the caller's hand-overs while it waits, and
// `cancelled` ends it at its next look. With `save` the receiver also stores the setting.
ev::SwitchEnded SwitchReceiverToNmea(int number, bool save, const std::atomic<bool>& cancelled,
                                     const std::function<void()>& serve);
