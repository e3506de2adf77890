// "Find GPS" for "Magellan" end to end: quorvane-cli against receivers simulated on
// pseudo-terminals named through a private Wine prefix. The drive check runs on the private
// root's empty mount table, so it reports only its heading.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "FindFixture.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::SplitLines;
using Lines = std::vector<std::string>;

namespace {

const std::string Separator(35, '-');

const Lines UsbPart = {"", "Looking for Magellan USB GPS in File Transfer Mode .....", ""};
const Lines SerialHeading = {"", "Looking for Magellan GPS which connects to a Serial port ....."};

std::string Miss(const std::string& port, const std::string& rate) {
    return "None found on Com Port : " + port + " at " + rate + " Baud";
}

Lines FoundBlock(const std::string& version, const std::string& port, const std::string& rate) {
    return {"",
            Separator,
            version,
            "",
            "Magellan GPS found on Com Port : " + port + " at " + rate + " Baud",
            "",
            "In Tessarine Configuration set the following :",
            "",
            "Com Port to " + port,
            "Baud Rate to " + rate,
            "Parity to None",
            "Stop Bits to 1",
            "",
            Separator,
            ""};
}

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

using testsupport::QuietAtWrongRates;

class MagellanSearch : public testsupport::FindFixture {
protected:
    MagellanSearch() : FindFixture(QUORVANE_CLI, "magellan") {}
    // The first `n` lines of the output (all of it when shorter).
    static Lines Head(const Lines& out, std::size_t n) {
        return Lines(out.begin(), out.begin() + static_cast<long>(std::min(n, out.size())));
    }
};

TEST_F(MagellanSearch, FindsAReceiverAt4800AfterFiveMissesThenTheNmeaSearchRuns) {
    gpssim::MagellanReceiver receiver{.baud = 4800, .checksumAck = true, .chatter = true};
    Sim().AddPort(3, receiver, QuietAtWrongRates);
    Sim().Start();
    const std::string version = gpssim::NmeaSentence("PMGNVER," + receiver.version);
    auto r = StartFind()->Finish(120s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const Lines out = SplitLines(r.out);
    const Lines expected =
        UsbPart + SerialHeading + Lines{""} +
        Lines{Miss("COM3", "115200"), Miss("COM3", "57600"), Miss("COM3", "38400"),
              Miss("COM3", "19200"), Miss("COM3", "9600")} +
        FoundBlock(version, "COM3", "4800") +
        Lines{"", "Looking for NMEA data output from a GPS .....", ""};
    EXPECT_EQ(Head(out, expected.size()), expected) << r.out;
    // The chain goes on whatever was found: the receiver's NMEA output is found as well.
    EXPECT_NE(std::find(out.begin(), out.end(), "NMEA Input found on Com Port : COM3 at 4800 Baud"),
              out.end())
        << r.out;
    EXPECT_EQ(Sim().RequestCount(3), 1u);
    EXPECT_EQ(r.err.find("Error opening com port"), std::string::npos) << r.err;
}

TEST_F(MagellanSearch, AReceiverAt115200IsFoundAfterOneExchange) {
    gpssim::MagellanReceiver receiver{.baud = 115200};
    Sim().AddPort(2, receiver, QuietAtWrongRates);
    Sim().Start();
    const std::string version = gpssim::NmeaSentence("PMGNVER," + receiver.version);
    auto cli = StartFind();
    // What follows is the NMEA search listening to a receiver that sends no NMEA; the test is
    // over once the find is written.
    ASSERT_TRUE(cli->WaitForOut("Looking for NMEA data", 60s)) << cli->Out();
    cli->Signal(SIGINT);
    auto r = cli->Finish(60s);
    const Lines expected = UsbPart + SerialHeading + Lines{""} +
                           FoundBlock(version, "COM2", "115200") +
                           Lines{"", "Looking for NMEA data output from a GPS ....."};
    EXPECT_EQ(Head(SplitLines(r.out), expected.size()), expected) << r.out;
    EXPECT_EQ(Sim().RequestCount(2), 1u);
}

TEST_F(MagellanSearch, ACancelDuringAnExchangeEndsAfterThatRate) {
    Sim().AddPort(3, gpssim::MagellanReceiver{.baud = 4800, .mode = gpssim::MagellanMode::None});
    Sim().Start();
    auto cli = StartFind();
    ASSERT_TRUE(cli->WaitForErr("Baud rate : 57600", 60s)) << cli->Err();
    cli->Signal(SIGINT);
    auto r = cli->Finish(60s);
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    const Lines expected = UsbPart + SerialHeading +
                           Lines{"", Miss("COM3", "115200"), Miss("COM3", "57600"), "",
                                 "Cancelled"};
    // The NMEA search that closes the chain writes nothing after a cancel.
    EXPECT_EQ(SplitLines(r.out), expected) << r.out;
}

}  // namespace
