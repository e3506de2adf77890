// Receivers in a binary mode of their maker: the NMEA search finds nothing on them, and says
// after its own lines what it heard and what to do. Each search is cancelled once it has
// listened at the receiver's rate (4800, the first), so a case takes a few seconds.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "FindFixture.h"

using namespace std::chrono_literals;
using testsupport::SplitLines;

namespace {

std::string Miss(int com, const std::string& rate) {
    return "No NMEA data found on Com Port : COM" + std::to_string(com) + " at " + rate +
           " Baud";
}

class BinaryHints : public testsupport::FindFixture {
protected:
    BinaryHints() : FindFixture(QUORVANE_CLI, "other") {}

    // Runs the search on COM1 until it has tried 4800 and begun 9600, then cancels it. Under
    // ThreadSanitizer a signal at that moment is not reliably seen (see the NMEA cancel test):
    // there the search runs to its end, and the lines before the hint differ accordingly.
    testsupport::ChildResult RunPastFirstRate(const std::vector<std::string>& options = {}) {
        auto cli = StartFind({}, options);
#ifdef __SANITIZE_THREAD__
        return cli->Finish(90s);
#else
        EXPECT_TRUE(cli->WaitForErr("Baud rate : 9600", 20s)) << cli->Err();
        cli->Signal(SIGINT);
        return cli->Finish(30s);
#endif
    }

    std::vector<std::string> ExpectedLines(const std::string& hint) {
        std::vector<std::string> lines{"", "Looking for NMEA data output from a GPS .....", "",
                                       Miss(1, "4800")};
#ifdef __SANITIZE_THREAD__
        for (const char* rate : {"9600", "19200", "38400", "57600", "115200"})
            lines.push_back(Miss(1, rate));
#else
        lines.insert(lines.end(), {Miss(1, "9600"), "", "Cancelled"});
#endif
        lines.push_back(hint);
        return lines;
    }
};

TEST_F(BinaryHints, EachProtocolHeardAtItsRateGivesItsHintAfterTheSearchLines) {
    struct Case {
        const char* protocol;
        gpssim::Receiver receiver;
        std::string hint;
    } cases[] = {
        {"UBX", gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 4800},
         "Hint: u-blox UBX binary messages heard on COM1 at 4800 Baud - enable NMEA output on "
         "this port of the receiver, e.g. with u-center or UBX-CFG-PRT, or run: quorvane-cli "
         "switch-to-nmea COM1"},
        {"SiRF", gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Sirf, .baud = 4800},
         "Hint: SiRF binary messages heard on COM1 at 4800 Baud - switch the receiver to NMEA "
         "mode, e.g. with gpsctl -n (gpsd-clients) or SiRFDemo, or run: quorvane-cli "
         "switch-to-nmea COM1"},
        {"RTCM3", gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Rtcm3, .baud = 4800},
         "Hint: RTCM 3 correction messages heard on COM1 at 4800 Baud - the port carries "
         "corrections, not positions: set the receiver to send NMEA on it, or search the port "
         "it sends NMEA on"},
        {"Garmin", gpssim::GarminReceiver{.baud = 4800, .fault = gpssim::GarminFault::Binary},
         "Hint: Garmin binary packets heard on COM1 at 4800 Baud - choose \"Garmin\", or set "
         "the receiver's interface to NMEA"},
        // Not binary: NMEA whose talker is GN alone, which the search's rule does not take.
        {"GN", gpssim::NmeaReceiver{.baud = 4800, .talker = "GN"},
         "Hint: NMEA sentences from talker GN heard on COM1 at 4800 Baud - the receiver talks "
         "NMEA, but not as the GP sentences this search and older mapping programs look for: "
         "set its main talker ID to GP (u-blox: UBX-CFG-NMEA), or run quorvane-cli find other "
         "--quick, which takes any talker"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        sim.reset();
        Sim().AddPort(1, c.receiver);
        Sim().Start();
        const auto r = RunPastFirstRate();
        EXPECT_NE(r.exitStatus, 0) << r.err;
        EXPECT_EQ(SplitLines(r.out), ExpectedLines(c.hint)) << r.out;
    }
}

TEST_F(BinaryHints, JsonCarriesTheHintsBesideTheReport) {
    Sim().AddPort(1, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 4800});
    Sim().Start();
    const auto r = RunPastFirstRate({"--json"});
    const auto doc = nlohmann::json::parse(r.out);
    EXPECT_FALSE(doc["found"].get<bool>());
    ASSERT_EQ(doc["hints"].size(), 1u) << r.out;
    const auto& hint = doc["hints"][0];
    EXPECT_EQ(hint["protocol"], "UBX");
    EXPECT_EQ(hint["port"], "COM1");
    EXPECT_EQ(hint["number"], 1);
    EXPECT_EQ(hint["rate"], 4800);
    EXPECT_EQ(hint["text"], doc["report"].back());
    EXPECT_EQ(hint["text"].get<std::string>().rfind("Hint: u-blox UBX", 0), 0u);
}

TEST_F(BinaryHints, NoiseAndSilenceGiveNoHint) {
    Sim().AddPort(1, gpssim::NoiseReceiver{}, gpssim::PortOptions{.noiseBytesPerSecond = 1000});
    Sim().Start();
    const auto r = RunPastFirstRate();
    for (const auto& line : SplitLines(r.out)) EXPECT_EQ(line.rfind("Hint:", 0), std::string::npos);
}

}  // namespace
