// The serial component on real pseudo-terminals, through the Linux backend: COM1 and COM2 are
// names in a private Wine prefix that point at terminals the test made.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "commport/CommPort.h"

using namespace cptest;

namespace {

class PtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefix.Link(1, pty.slavePath());
        ui::Application().SetFrontEnd(&frontEnd);
    }
    void TearDown() override {
        CloseWithoutHandlers(port);
        ui::Application().SetFrontEnd(nullptr);
    }

    WinePrefix prefix;
    Pty pty;
    RecordingFrontEnd frontEnd;
    TCommPort port{nullptr};
};

TEST_F(PtyPortTest, ReceivedBytesReachTheHandlerOnTheUiThread) {
    std::string got;
    bool offUiThread = false;
    int maxCount = -1;
    port.OnDataAvail = [&](ui::TObject* sender, std::int32_t count) {
        EXPECT_EQ(sender, &port);
        if (!ui::Application().IsUIThread()) offUiThread = true;
        maxCount = std::max(maxCount, static_cast<int>(count));
        for (std::int16_t c; (c = port.ReadChar()) >= 0;) got.push_back(static_cast<char>(c));
    };
    ASSERT_TRUE(port.Open());
    const std::string sent("\x00\xFF$GPGGA\r\n", 10);
    pty.Write(sent);
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= sent.size(); }, 3000));
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(offUiThread);
    EXPECT_GT(maxCount, 0);  // a later call may find the buffer already emptied
    EXPECT_EQ(port.ReadChar(), -1);
    EXPECT_FALSE(port.CharReady());
}

TEST_F(PtyPortTest, WithoutHandlerBytesWaitForReadChar) {
    ASSERT_TRUE(port.Open());
    pty.Write("\xFF");
    ASSERT_TRUE(PumpUntil([&] { return port.CharReady(); }, 3000));
    EXPECT_EQ(port.ReadChar(), 255);
    EXPECT_EQ(port.ReadChar(), -1);

    // PurgeIn empties the buffer; new bytes come in again after it.
    pty.Write("ab");
    ASSERT_TRUE(PumpUntil([&] { return port.CharReady(); }, 3000));
    port.PurgeIn();
    EXPECT_FALSE(port.CharReady());
    pty.Write("c");
    ASSERT_TRUE(PumpUntil([&] { return port.CharReady(); }, 3000));
    char buf[8];
    std::uint32_t n = port.ReadBuf(buf, sizeof buf);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(buf[n - 1], 'c');
}

TEST_F(PtyPortTest, WrittenTextReachesThePeer) {
    ASSERT_TRUE(port.Open());
    const std::string text = "$PMGNCMD,VERSION*28\r\n";
    const double start = NowMs();
    EXPECT_EQ(port.WriteString(text), text.size());
    EXPECT_EQ(pty.Read(text.size(), 3000), text);
    std::printf("[ figures  ] written text reached the peer after %.0f ms\n", MsSince(start));
}

TEST_F(PtyPortTest, LineSettingsReachTheTerminal) {
    const PtyLine found = ReadPtyLine(pty.master());
    ASSERT_TRUE(port.Open());
    PtyLine line = ReadPtyLine(pty.master());
    ASSERT_TRUE(line.valid);
    EXPECT_TRUE(line.raw);
    EXPECT_EQ(line.baud, 4800u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);

    for (int r = br110; r <= br256000; ++r) {
        port.SetBaudRate(static_cast<cpTBaudRate>(r));
        EXPECT_EQ(ReadPtyLine(pty.master()).baud, BaudRateTable[r]) << "rate index " << r;
    }
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told (the mapping of
    // those is checked on its own); the port goes on working with what the driver kept.
    port.SetDataBits(db7);
    port.SetParity(paEven);
    EXPECT_EQ(ReadPtyLine(pty.master()).dataBits, 8);
    EXPECT_EQ(ReadPtyLine(pty.master()).parity, 'N');
    const int stops[] = {1, 2, 2};  // 1.5 becomes 2
    for (int s = sb1_0; s <= sb2_0; ++s) {
        port.SetStopBits(static_cast<cpTStopBits>(s));
        EXPECT_EQ(ReadPtyLine(pty.master()).stopBits, stops[s]);
    }
    EXPECT_TRUE(ReadPtyLine(pty.master()).raw);
    pty.Write("z");
    ASSERT_TRUE(PumpUntil([&] { return port.CharReady(); }, 3000));
    EXPECT_EQ(port.ReadChar(), 'z');

    // Closed, the line is as it was found; written while closed: stored for the next open.
    port.Close();
    EXPECT_EQ(ReadPtyLine(pty.master()).baud, found.baud);
    EXPECT_EQ(ReadPtyLine(pty.master()).raw, found.raw);
    port.SetBaudRate(br57600);
    port.SetParity(paNone);
    port.SetStopBits(sb1_0);
    EXPECT_EQ(ReadPtyLine(pty.master()).baud, found.baud);
    ASSERT_TRUE(port.Open());
    EXPECT_EQ(ReadPtyLine(pty.master()).baud, 57600u);
}

TEST_F(PtyPortTest, OpenAndCloseTwice) {
    int opens = 0, closes = 0;
    port.OnOpen = [&](ui::TObject*) { ++opens; };
    port.OnClose = [&](ui::TObject*) { ++closes; };
    ASSERT_TRUE(port.Open());
    port.Close();
    // Counted after a first run: a sanitizer may start a thread of its own with the first.
    const int idle = SettledThreadCount();
    ASSERT_TRUE(port.Open());  // the port is free again at once
    const int running = ThreadCount();
    EXPECT_EQ(running, idle + 3);
    port.Open();
    EXPECT_EQ(ThreadCount(), running);
    EXPECT_EQ(opens, 2);

    port.Close();
    port.Close();
    EXPECT_EQ(closes, 2);
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(ThreadCountOnce(idle), idle);
    EXPECT_EQ(port.WriteString("x"), 0u);
    EXPECT_EQ(port.ReadChar(), -1);
    EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(PtyPortTest, OpenFailsOnMissingOrHeldPort) {
    ASSERT_TRUE(port.Open());  // a first run, so that the thread count below is settled
    port.Close();
    int opens = 0;
    port.OnOpen = [&](ui::TObject*) { ++opens; };
    // Someone else holds COM1 the way we hold ports.
    int holder = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const int idle = SettledThreadCount();
    const struct {
        cpTComNumber port;
        plat::DWORD code;
    } cases[] = {{cnCOM1, plat::ERROR_ACCESS_DENIED}, {cnCOM5, plat::ERROR_FILE_NOT_FOUND}};
    for (const auto& c : cases) {  // held; not named at all
        port.SetComNumber(c.port);
        const TCommOutcome outcome = port.Open();
        EXPECT_EQ(outcome.failed, TCommStep::OpenDevice);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(ThreadCountOnce(idle), idle);
        EXPECT_EQ(port.WriteString("x"), 0u);
    }
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(frontEnd.messages.empty());  // the application shows what it decides

    ::close(holder);
    frontEnd.messages.clear();
    port.SetComNumber(cnCOM1);
    EXPECT_TRUE(port.Open());
    EXPECT_EQ(opens, 1);
    EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(PtyPortTest, VanishedDeviceNeitherSpinsNorBlocksClose) {
    int txEmpty = 0;
    port.OnTxEmptySignal = [&](ui::TObject*) { ++txEmpty; };
    ASSERT_TRUE(port.Open());
    port.WriteString("before");
    ASSERT_EQ(pty.Read(6, 3000), "before");
    ASSERT_TRUE(PumpUntil([&] { return txEmpty > 0; }, 3000));

    pty.CloseMaster();  // the peer goes away: the terminal is hung up
    port.WriteString("after");  // cannot be sent; must not wedge anything
    const double cpuBefore = CpuSeconds();
    const double start = NowMs();
    const int txEmptyBefore = txEmpty;
    Pump(1000);
    const double cpu = CpuSeconds() - cpuBefore;
    const double wall = MsSince(start);
    std::printf("[ figures  ] vanished device: %.3f s CPU in %.0f ms of waiting\n", cpu, wall);
    EXPECT_LT(cpu, 0.5 * wall / 1000.0);  // a spinning worker would take a whole core
    EXPECT_EQ(txEmpty, txEmptyBefore);  // no stale events repeated

    const double closeStart = NowMs();
    port.Close();
    const double closeMs = MsSince(closeStart);
    std::printf("[ figures  ] Close on the vanished device took %.0f ms\n", closeMs);
    EXPECT_LT(closeMs, 2000);
    EXPECT_FALSE(port.Connected());

    // Another port works afterwards.
    Pty other;
    prefix.Link(2, other.slavePath());
    port.SetComNumber(cnCOM2);
    ASSERT_TRUE(port.Open());
    other.Write("ok");
    ASSERT_TRUE(PumpUntil([&] { return port.CharReady(); }, 3000));
    EXPECT_EQ(port.ReadChar(), 'o');
}

}  // namespace
