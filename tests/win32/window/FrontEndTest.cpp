// The Windows front end's pieces that need no screen: how a report line reaches the edit
// control, and the UI thread's wait that a worker's hand-over ends.
#include "app/win32/MemoView.h"
#include "app/win32/Win32FrontEnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;

TEST(EditText, LineBreaksBecomeTheControlsOwnAndNoByteCutsTheLine) {
    struct Case {
        std::string line, shown;
    };
    // A CR directly followed by an LF counts as one break, but LF then CR counts as two, so
    // "a\n\rb" gains an empty line. The NUL case gives its length, 3, because a plain literal
    // would end at the NUL.
    const Case cases[] = {
        {"", ""},
        {"COM3  OK", "COM3  OK"},
        {"a\nb", "a\r\nb"},
        {"a\rb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\n\rb", "a\r\n\r\nb"},
        {"\n$GPGGA,1", "\r\n$GPGGA,1"},
        {std::string("a\0b", 3), "a b"},
        {"\x01\x7f\xb0\xff", "\x01\x7f\xb0\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(w32fe::EditText(c.line), c.shown) << c.line;
}

TEST(Win32FrontEnd, AWakeFromAnotherThreadEndsTheWait) {
    w32fe::Win32FrontEnd frontEnd;
    // The delay lets the main thread normally be inside WaitEvents before the wake comes.
    std::thread worker([&] {
        std::this_thread::sleep_for(100ms);
        frontEnd.Wake();
    });
    const auto start = std::chrono::steady_clock::now();
    // A lost wake runs to the 20-second deadline and fails the 10-second check instead of hanging
    // the test.
    frontEnd.WaitEvents(20000);
    const auto waited = std::chrono::steady_clock::now() - start;
    worker.join();
    EXPECT_LT(waited, 10s) << "the wake did not end the wait";
}

TEST(Win32FrontEnd, AWakeBeforeTheWaitIsNotLost) {
    w32fe::Win32FrontEnd frontEnd;
    // Nobody is waiting yet, so the wake has to stay pending until WaitEvents starts.
    frontEnd.Wake();
    const auto start = std::chrono::steady_clock::now();
    frontEnd.WaitEvents(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Win32FrontEnd, WithNothingToDoTheWaitLastsUntilItsDeadline) {
    w32fe::Win32FrontEnd frontEnd;
    const auto start = std::chrono::steady_clock::now();
    frontEnd.WaitEvents(300);
    // The 50 ms below the requested 300 allow for coarse timer ticks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}
