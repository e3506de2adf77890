// The wait a protocol's exchange is given on a user-interface thread: it serves the thread's
// application, so hand-overs run, and so do the window's events when a window is the front
// end (a console front end has none to pump).
#pragma once

#include <cstdint>

#include "util/WaitHook.h"

namespace ui {

class TApplicationWait final : public TWaitHook {
public:
    void Serve() override;
    void WaitForWork(std::uint32_t ms) override;
};

// The one such wait; it serves whichever application the calling thread has.
TWaitHook& ApplicationWait();

}  // namespace ui

// WaitMs on the calling thread's application.
void WaitMs(std::int32_t ms);
