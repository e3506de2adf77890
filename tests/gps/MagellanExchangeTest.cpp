// The version exchange through a real serial component on an in-process serial port whose
// far side the test scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commport/CommPort.h"
#include "gps/maggps.h"
#include "platform/sim/SimSerial.h"
#include "platform/TestHooks.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs a test's hook on every turn the pump gives the front end: once per pass of the wait.
struct HookFrontEnd : ui::FrontEnd {
    std::function<void()> onPass;
    void ProcessEvents() override {
        if (onPass) onPass();
    }
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application().SetFrontEnd(&frontEnd);
        peer = plat::sim::AddSimSerialPort(sim, 1);
        port.SetComNumber(cnCOM1);
        port.SetBaudRate(br4800);
        ASSERT_TRUE(port.Open());
        link.SetPort(&port);
        link.PartialLine.clear();
        link.ClearReplies();
    }
    void TearDown() override {
        link.SetPort(nullptr);
        port.Close();
        ui::Application().SetFrontEnd(nullptr);
        plat::SetTickShift(0);
    }
    // The receiver answers each request with `reply`.
    void Answer(const std::string& reply) {
        peer->SetWriteHook([reply](plat::sim::SimSerialPeer& p, const std::string& bytes) {
            if (bytes.find("$PMGNCMD,VERSION*28\r\n") != std::string::npos) p.Send(reply);
        });
    }
    // Bytes already on the line before the exchange, moved into the component's buffer.
    void Preload(const std::string& bytes) {
        peer->Send(bytes);
        // Out of the driver is not yet in the buffer: wait until the buffer holds them (the
        // read worker moves what the driver holds in one piece).
        for (auto until = Clock::now() + 5s;
             (peer->InQueue() > 0 || !port.CharReady()) && Clock::now() < until;)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(peer->InQueue(), 0u);
        ASSERT_TRUE(port.CharReady());
    }

    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    HookFrontEnd frontEnd;
    std::shared_ptr<plat::sim::SimSerialPeer> peer;
    TCommPort port{nullptr};
    TMagellanLink link{ui::ApplicationWait()};
};

TEST_F(Exchange, SendsTheFixedRequestAndReturnsTheVersionLineAtItsLineFeed) {
    Answer("$PMGNCSM,28*6C\r\n$PMGNVER,45,3.43,MERIDIAN GOLD*53\r\nTAIL");
    EXPECT_EQ(link.GetMagellanVersion(), "$PMGNVER,45,3.43,MERIDIAN GOLD*53");
    EXPECT_EQ(peer->TakeWritten(), "$PMGNCMD,VERSION*28\r\n");
    EXPECT_FALSE(link.AwaitingReply);
    EXPECT_TRUE(link.ReplyLines.empty());
    // The wait ended at the line feed: what followed is still waiting in the port.
    ASSERT_TRUE(port.CharReady());
    EXPECT_EQ(port.ReadChar(), 'T');
}

TEST_F(Exchange, WhatEndsTheWaitAndWhatIsReturned) {
    struct Case {
        const char* name;
        std::string reply;
        std::string version;
        bool ended;  // a terminating line arrived (else the 2 s ran out)
    };
    const Case cases[] = {
        {"version without a comma", "$PMGNVER*2F\r\n", "", true},
        {"space-prefixed version, then END", " $PMGNVER,1*00\r\n$PMGNCMD,END*3D\r\n",
         " $PMGNVER,1*00", true},
        {"space-prefixed version, then a version", " $PMGNVER,1\r\n$PMGNVER,2\r\n",
         "$PMGNVER,2", true},
        {"UNA before any version", "$PMGNCMD,UNA*2A\r\n$PMGNVER,3\r\n", "", true},
        {"END anywhere in a command line", "$PMGNCMDX,END\r\n", "", true},
        {"carriage returns alone do not split", "$PMGN\rVER,4\r\r\n", "$PMGNVER,4", true},
        {"NUL bytes stay in the line", std::string("$PMGNVER,5\0x\r\n", 14),
         std::string("$PMGNVER,5\0x", 12), true},
        {"lower case", "$pmgnver,6*00\r\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.reply);
        EXPECT_EQ(link.GetMagellanVersion(), c.version);
        EXPECT_EQ(!link.AwaitingReply, c.ended);
        port.PurgeIn();
    }
}

TEST_F(Exchange, CrLfAloneIsAnEmptyLineAndOtherSentencesAreCollected) {
    Answer("\r\n$GPGGA,1\r\n$PMGNVER,7\r\n");
    EXPECT_TRUE(link.RequestMagellanVersion());
    EXPECT_EQ(link.ReplyLines, (std::vector<std::string>{"", "$GPGGA,1", "$PMGNVER,7"}));
    EXPECT_EQ(link.PartialLine, "");
}

TEST_F(Exchange, ALineCompletedInThePassThatPassesTheLimitIsNoAnswer) {
    // Everything is in the component's buffer before the wait starts, so each pass takes one
    // byte. When only the line feed is left, time jumps past the limit: the pass that takes
    // it also finds the limit passed.
    Preload("$PMGNVER,8\n");
    const plat::DWORD shift = plat::SetTickShift(0);
    plat::SetTickShift(shift);
    frontEnd.onPass = [&] {
        if (link.PartialLine == "$PMGNVER,8") plat::SetTickShift(shift + 3000);
    };
    EXPECT_FALSE(link.CollectReplies());
    EXPECT_FALSE(link.AwaitingReply);  // the line did end the wait ...
    EXPECT_EQ(link.ReplyLines, std::vector<std::string>{"$PMGNVER,8"});  // ... too late
}

TEST_F(Exchange, ATickWrapDuringTheWaitStillWaitsTheFullTime) {
    const plat::DWORD now = plat::GetTickCount();
    const plat::DWORD shift = plat::SetTickShift(0);
    plat::SetTickShift(shift + (0xFFFFFFFFu - 49u - now));  // 50 ms before the wrap
    const auto start = Clock::now();
    EXPECT_FALSE(link.CollectReplies());
    const auto waited = Clock::now() - start;
    EXPECT_GE(link.ReplyStartTick, 0xFFFFFFFFu - 60u);
    EXPECT_GE(waited, 2000ms);
    EXPECT_LT(waited, 10s);  // not the 49 days an unwrapped comparison would take
    EXPECT_TRUE(link.AwaitingReply);
}

// A pseudo-terminal or a misbehaving device can deliver far more than a line carries in two
// seconds. How much of a flood a wait takes in two seconds depends on the machine, so the
// tick counter stands still while flooded bytes are waiting; the wait runs out two seconds
// after the last one was taken.
class Flood : public Exchange {
protected:
    void SetUp() override {
        Exchange::SetUp();
        port.Close();
        port.SetInBuffSize(16 * 1024);  // less polling between the flood and the wait
        ASSERT_TRUE(port.Open());
        frontEnd.onPass = [this] {
            if (peer->InQueue() == 0 && !port.CharReady()) return;
            plat::SetTickShift(0);
            plat::SetTickShift(link.ReplyStartTick - plat::GetTickCount());
        };
    }
    // Bytes the wait did not take: still in the driver or in the component's buffer.
    std::size_t Unread() {
        std::size_t n = peer->InQueue();
        char buffer[4096];
        while (std::uint32_t got = port.ReadBuf(buffer, sizeof buffer)) n += got;
        return n;
    }
};

TEST_F(Flood, ALineThatNeverEndsKeepsItsHeadOnly) {
    peer->Send("$PMGNVER" + std::string(2 * MaxPartialLineBytes, 'x'));
    EXPECT_FALSE(link.CollectReplies());
    EXPECT_EQ(Unread(), 0u);
    EXPECT_EQ(link.PartialLine, "$PMGNVER" + std::string(MaxPartialLineBytes - 8, 'x'));
    EXPECT_TRUE(link.ReplyLines.empty());
}

TEST_F(Flood, ManyLinesAreBoundedAndTheNewestKept) {
    std::string flood;
    for (int i = 1; i <= 5000; ++i) flood += "$GPGSV," + std::to_string(i) + "\r\n";
    peer->Send(flood + "$PMGNVER,9\r\n");
    EXPECT_TRUE(link.CollectReplies());
    ASSERT_GE(link.ReplyLines.size(), 2u);
    EXPECT_LT(link.ReplyLines.size(), 5000u);
    EXPECT_EQ(link.ReplyLines[link.ReplyLines.size() - 2], "$GPGSV,5000");
    EXPECT_EQ(link.ReplyLines.back(), "$PMGNVER,9");
    std::size_t bytes = 0;
    for (const auto& l : link.ReplyLines) bytes += l.size() + sizeof(std::string);
    EXPECT_LE(bytes, MaxReplyLinesBytes);
}

TEST_F(Exchange, WithoutAPortTheWaitRunsOutQuietly) {
    link.SetPort(nullptr);
    EXPECT_EQ(link.GetMagellanVersion(), "");
    EXPECT_TRUE(link.AwaitingReply);
    EXPECT_EQ(peer->TakeWritten(), "");
}

}  // namespace
