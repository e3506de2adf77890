/*
 * Checks the text helpers against literal results, and the wait against real clocks and a real
 * worker thread. The text tests stand alone. The WaitMs tests work on the hand-over queue of
 * ui::Application, so a test that starts a worker serves and joins it before it ends. One of them
 * also shifts the platform's tick counter and puts it back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Platform.h"
#include "platform/TestHooks.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

TEST(GpsStrings, UpperTextChangesOnlyAsciiLetters) {
    EXPECT_EQ(UpperText("abc-xyz"), "ABC-XYZ");
    EXPECT_EQ(UpperText("\xe9\xe0z\x7f"), "\xe9\xe0Z\x7f");  // code-page letters stay
    EXPECT_EQ(UpperText(""), "");
}

TEST(GpsStrings, TrimsKnowOnlyTheSpace) {
    EXPECT_EQ(TrimLeading("  a b  "), "a b  ");
    EXPECT_EQ(TrimTrailing("  a b  "), "  a b");
    EXPECT_EQ(TrimBoth("  a b  "), "a b");
    EXPECT_EQ(TrimBoth("\ta "), "\ta");
    EXPECT_EQ(TrimBoth("    "), "");
    EXPECT_TRUE(IsBlank(""));
    EXPECT_TRUE(IsBlank("   "));
    EXPECT_FALSE(IsBlank(" x"));
    EXPECT_FALSE(IsBlank("\t"));
}

// Fields count from 1 and are split at commas, with the spaces around them cut. An empty or absent
// field gives the default, but one of spaces alone gives an empty text: "a,,c" and "a,   ,c"
// differ at field 2. A '*' splits nothing, so a checksum stays on its field.
TEST(GpsStrings, GetFieldTable) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    } cases[] = {
        {"$PMGNVER,1,2", 1, "$PMGNVER"},
        {"a, b ,c", 2, "b"},
        {"a,,c", 2, "<default>"},
        {"a,b", 3, "<default>"},
        {"a,b,", 3, "<default>"},
        {"a,   ,c", 2, ""},
        {"a,b", 0, "<default>"},
        {"a,b", -5, "<default>"},
        {"", 1, "<default>"},
        {"$PMGNVER*3C", 1, "$PMGNVER*3C"},
        {"x,y*7F", 2, "y*7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetField(c.text, c.n, "<default>"), c.expected)
            << "text '" << c.text << "' field " << c.n;
    }
}

TEST(GpsStrings, FolderOfPathKeepsTheDriveAndDropsOneSeparator) {
    EXPECT_EQ(FolderOfPath("C:\\Tools\\gps.exe", '\\'), "C:\\Tools");
    EXPECT_EQ(FolderOfPath("C:\\gps.exe", '\\'), "C:");
    EXPECT_EQ(FolderOfPath("/usr/bin/quorvane", '/'), "/usr/bin");
    // A program in the root keeps a folder that can still be made current.
    EXPECT_EQ(FolderOfPath("/quorvane", '/'), "/");
}

TEST(GpsStrings, ProgramFolderHoldsTheTestProgram) {
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    // rfind from position 0 can match only at the start, so this asks whether the path begins with
    // the folder and a separator.
    EXPECT_EQ(plat::ProgramPath().rfind(folder + plat::ProgramPathSeparator(), 0), 0u);
}

namespace {

// Counts how often a worker's hand-over ran on the UI thread.
struct HandOverProbe {
    std::atomic<int> ran{0};
    std::thread worker;
    void Post() {
        worker = std::thread([this] { ui::Application().Synchronize([this] { ++ran; }); });
    }
    // Each Post needs a Join before the probe goes: destroying a joinable std::thread ends the
    // program, and the worker holds a pointer to the probe.
    void Join() {
        // The hand-over may still be waiting: serve it so the worker can end.
        ui::Application().ServeHandOversUntil([this] { return ran.load() > 0; });
        worker.join();
    }
};

}  // namespace

TEST(WaitMs, ZeroOrNegativeReturnsAtOnceWithoutDispatching) {
    for (int ms : {0, -1, -100000}) {
        HandOverProbe probe;
        probe.Post();
        // Only a queued hand-over shows that the wait left it alone.
        for (int i = 0; i < 2000 && ui::Application().QueuedHandOvers() == 0; ++i) plat::Sleep(1);
        EXPECT_EQ(ui::Application().QueuedHandOvers(), 1u);
        WaitMs(ms);
        EXPECT_EQ(probe.ran.load(), 0) << ms;
        probe.Join();
    }
}

TEST(WaitMs, DispatchesHandOversWhileItWaits) {
    HandOverProbe probe;
    probe.Post();
    plat::DWORD start = plat::GetTickCount();
    WaitMs(150);
    // Unsigned subtraction gives the right span even if the counter wraps in between.
    plat::DWORD elapsed = plat::GetTickCount() - start;
    EXPECT_EQ(probe.ran.load(), 1);
    EXPECT_GE(elapsed, 150u);
    probe.Join();
}

TEST(WaitMs, LastsItsTimeAcrossATickWrap) {
    // Shift the counter so that it wraps 50 ms into a 100 ms wait.
    plat::DWORD now = plat::GetTickCount();
    plat::DWORD old = plat::SetTickShift(0);
    plat::DWORD raw = now - old;
    // The counter now reads 2^32 - 50, or 0xFFFFFFCE, whatever raw was, so the wait starts there
    // and is due at 50, past zero.
    plat::SetTickShift(0xFFFFFFFFu - 50u - raw + 1u);
    plat::DWORD before = plat::GetTickCount();
    ASSERT_GT(before, 0xFFFFFF00u);
    // This clock does not follow the shift, so it can judge how long the wait really took.
    auto t0 = std::chrono::steady_clock::now();
    WaitMs(100);
    auto took = std::chrono::steady_clock::now() - t0;
    plat::SetTickShift(old);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 99);
    // The upper bound catches a wait that misreads the wrap and goes on far too long.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
}
