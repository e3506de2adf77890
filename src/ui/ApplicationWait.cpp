/*
 * Passes both wait steps to the calling thread's application, looked up at each call, so one
 * shared object suits different threads.
 */
#include "ui/ApplicationWait.h"

#include "ui/Application.h"
#include "util/GpsStrings.h"

namespace ui {

void TApplicationWait::Serve() { Application().ProcessMessages(); }

void TApplicationWait::WaitForWork(std::uint32_t ms) { Application().WaitForWork(ms); }

TWaitHook& ApplicationWait() {
    static TApplicationWait wait;
    return wait;
}

}  // namespace ui

void WaitMs(std::int32_t ms) { WaitMs(ms, ui::ApplicationWait()); }
