// How a protocol's exchange waits for its device. The exchange neither knows nor calls the
// window: whoever runs it hands it a hook, and a window hands one that keeps the window alive
// while the exchange waits.
#pragma once

#include <cstdint>

class TWaitHook {
public:
    virtual ~TWaitHook() = default;
    // One turn at whatever the caller must keep serving while an exchange waits (a worker's
    // hand-over, a window's events); returns without blocking.
    virtual void Serve() = 0;
    // Blocks until something an exchange may wait for has come (a byte, a hand-over, a
    // window event) or ms pass. Never spins; may return early.
    virtual void WaitForWork(std::uint32_t ms) = 0;
};
