// The Magellan version exchange and its faults.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace gpssim {
namespace {

using std::chrono::milliseconds;
using test::Count;
using test::Slave;

const std::string kRequest = "$PMGNCMD,VERSION*28\r\n";  // the 21 bytes a program sends
// Without the CR LF, so a test can add the line end its case expects; 33 bytes, 35 with CR LF.
const std::string kVersion = "$PMGNVER,45,3.43,MERIDIAN GOLD*53";

// One receiver setup with the exact bytes it must send back, line ends included. An empty reply
// stands for a receiver that stays silent.
struct Case {
    const char* name;
    MagellanReceiver receiver;
    std::string reply;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MagellanReplies : public ::testing::TestWithParam<Case> {};

TEST_P(MagellanReplies, AnswerTheVersionRequest) {
    const Case& c = GetParam();
    Simulator sim;
    sim.AddPort(5, c.receiver, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(5), B4800);
    ASSERT_EQ(kRequest.size(), 21u);
    port.Write(kRequest);
    std::string got = port.ReadAtLeast(c.reply.size(), milliseconds(1000));
    // Silence can only be shown by waiting, so the empty reply gets a longer window of 400 ms;
    // after a real reply 100 ms is enough to catch extra bytes.
    got += port.ReadFor(milliseconds(c.reply.empty() ? 400 : 100));  // and nothing after it
    EXPECT_EQ(got, c.reply);
    EXPECT_EQ(sim.RequestCount(5), 1u);
    EXPECT_EQ(sim.ReceivedBytes(5), kRequest);
}

// In the lower case the digits stay 53, the sum of the upper-case text: lowering 19 letters flips
// bit 0x20 an odd number of times, so the sum of the bytes sent would be 73. The end and una cases
// put another sentence before the reply, and the checksumAck case first returns the request's own
// 28. ownText gets its prefix and sum from the simulator, while verbatim gets only a line end.
INSTANTIATE_TEST_SUITE_P(
    Modes, MagellanReplies,
    ::testing::Values(
        Case{"normal", MagellanReceiver{}, kVersion + "\r\n"},
        Case{"space", MagellanReceiver{.mode = MagellanMode::Space}, " " + kVersion + "\r\n"},
        Case{"lower", MagellanReceiver{.mode = MagellanMode::Lower}, "$pmgnver,45,3.43,meridian gold*53\r\n"},
        Case{"end", MagellanReceiver{.mode = MagellanMode::End}, "$PMGNCMD,END*3D\r\n" + kVersion + "\r\n"},
        Case{"una", MagellanReceiver{.mode = MagellanMode::Una}, "$PMGNCMD,UNA*28\r\n" + kVersion + "\r\n"},
        Case{"noeol", MagellanReceiver{.mode = MagellanMode::NoEol}, kVersion + "\r"},
        Case{"none", MagellanReceiver{.mode = MagellanMode::None}, ""},
        Case{"checksumAck", MagellanReceiver{.checksumAck = true}, "$PMGNCSM,28*6F\r\n" + kVersion + "\r\n"},
        Case{"ownText", MagellanReceiver{.version = "12,2.00,EXPLORIST"}, "$PMGNVER,12,2.00,EXPLORIST*34\r\n"},
        Case{"verbatim", MagellanReceiver{.versionLine = "$PMGNVER*12"}, "$PMGNVER*12\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GpsSimMagellan, AnswersOnlyAtItsOwnRate) {
    Simulator sim;
    sim.AddPort(5, MagellanReceiver{.baud = 9600}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    {
        // The scope closes this descriptor before the port is opened again at the right rate.
        Slave wrong(sim.SlavePath(5), B4800);
        wrong.Write(kRequest);
        EXPECT_EQ(wrong.ReadFor(milliseconds(400)), "");
    }
    EXPECT_EQ(sim.RequestCount(5), 0u);
    // The request was noticed and dropped, which tells this silence from bytes that never arrived.
    EXPECT_EQ(sim.EventCount(5, "ignored-wrong-rate"), 1u);
    Slave right(sim.SlavePath(5), B9600);
    right.Write(kRequest);
    EXPECT_EQ(right.ReadAtLeast(kVersion.size() + 2, milliseconds(1000)), kVersion + "\r\n");
}

TEST(GpsSimMagellan, ReplyGoesOutBetweenChatterSentences) {
    Simulator sim;
    sim.AddPort(5, MagellanReceiver{.chatter = true, .chatterFile = "eXplorist210.log"},
                PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(5), B4800);
    // Ask while the receiver is in the middle of a burst.
    port.ReadUntil([](const std::string& s) { return s.find("$GP") != std::string::npos; }, milliseconds(2500));
    port.Write(kRequest);
    std::string got = port.ReadUntil(
        [](const std::string& s) { return s.find("*53\r\n") != std::string::npos; }, milliseconds(2000));
    std::size_t at = got.find(kVersion);
    ASSERT_NE(at, std::string::npos) << got;
    EXPECT_TRUE(at == 0 || got[at - 1] == '\n') << got;  // a line of its own
    EXPECT_EQ(got.substr(at + kVersion.size(), 2), "\r\n");
}

TEST(GpsSimMagellan, SurvivesAnyBytesAndStillAnswers) {
    Simulator sim;
    sim.AddPort(5, MagellanReceiver{.replyDelay = milliseconds(0)}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(5), B4800);
    std::mt19937 rng(5);
    std::string junk(64 * 1024, '\0');
    for (char& c : junk) {
        c = static_cast<char>(rng());
        if (c == '\n') c = 'x';
        if (c == '$') c = 'y';  // a '$' starts a line afresh: no line would grow too long
    }
    // Line feeds at 0, 7000 and so on to 63000 leave lines of 6999 bytes between them.
    for (std::size_t i = 0; i < junk.size(); i += 7000) junk[i] = '\n';  // lines too long to keep
    port.Write(junk);
    // The line feed ends the last 2535 bytes of junk, so the request begins a line of its own.
    port.Write("\n" + kRequest);
    std::string got = port.ReadUntil([](const std::string& s) { return s.find(kVersion) != std::string::npos; },
                                     milliseconds(3000));
    EXPECT_NE(got.find(kVersion + "\r\n"), std::string::npos);
    EXPECT_GE(sim.EventCount(5, "line-overflow"), 1u);
    EXPECT_EQ(sim.RequestCount(5), 1u);
}

// A Garmin search's product request left in the unit's input (no line feed in it) does not
// spoil the version request after it: the unit starts a line afresh at the request's '$'.
TEST(GpsSimMagellan, ResynchronisesOnTheDollarAfterLeftoverBytes) {
    Simulator sim;
    sim.AddPort(5, MagellanReceiver{.replyDelay = milliseconds(0)}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(5), B4800);
    // The length is given because of the zero byte: built from the pointer alone the string would
    // stop after two bytes.
    const std::string leftover("\x10\xFE\x00\x02\x10\x03", 6);
    port.Write(leftover + kRequest);
    EXPECT_EQ(port.ReadAtLeast(kVersion.size() + 2, milliseconds(1000)), kVersion + "\r\n");
    EXPECT_EQ(sim.RequestCount(5), 1u);
    // The six leftover bytes are dropped as one ignored line when the '$' arrives.
    EXPECT_EQ(sim.EventCount(5, "line-ignored"), 1u);
    // The request went out as the 21 bytes it is.
    EXPECT_EQ(sim.ReceivedBytes(5), leftover + kRequest);
}

}  // namespace
}  // namespace gpssim
