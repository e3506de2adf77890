// Levers for tests and the simulators: another backend in place of the host's, a shifted
// tick counter, a pause inside overlapped completion. No shipped unit includes this.
#pragma once

#include <functional>

#include "platform/Backend.h"

namespace plat {

// Puts `backend` in place of the host's for every call from now on; null puts the host
// backend back.
void InstallBackend(Backend* backend);

// A value added to every tick count from now on, so waits that straddle the wrap can run in
// real time. Returns the previous shift.
DWORD SetTickShift(DWORD shift);

// Runs on the completing thread between storing an operation's result and signalling its
// event (empty: none).
void SetCompletionHook(std::function<void()> hook);

#ifdef _WIN32
// The console control handler: true when the program took the event.
bool OnConsoleEvent(unsigned long event);
#endif

}  // namespace plat
