#include <gtest/gtest.h>

#include "ProgramSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;

// The first signal asks the search to wind down; a second one does not wait for that. The
// status is the first one's: 128 + SIGTERM.
TEST(CliFind, SecondSignalEndsAtOnce) {
    Pty silent;
    WinePrefix prefix;
    prefix.Map(1, silent.SlavePath());
    Process p({QUORVANE_CLI, "find", "other"}, Environment({{"WINEPREFIX", prefix.Root()}}));
    auto errHas = [](const char* part) {
        return [part](const std::string&, const std::string& err) {
            return err.find(part) != std::string::npos;
        };
    };
    ASSERT_TRUE(p.ReadUntil(errHas("Com Port : COM1"), 30s)) << p.err;
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.ReadUntil(errHas("cancelling"), 10s)) << p.err;
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Finish(30s), 143) << p.err;
}
