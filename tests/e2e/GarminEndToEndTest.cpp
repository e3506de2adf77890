// "Find GPS" for Garmin end to end: quorvane-cli against receivers simulated on
// pseudo-terminals named through a private Wine prefix, with a sysfs tree that holds no
// Garmin USB device.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "FindFixture.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::SplitLines;
using Lines = std::vector<std::string>;

namespace {

const std::string Sep(35, '-');
const std::string Request("\x10\xFE\x00\x02\x10\x03", 6);
const std::string Ack("\x10\x06\x02\xFF\x00\xF9\x10\x03", 8);

const Lines UsbNoneFound = {"", "Looking for a Garmin USB GPS .....", "", "None found", "", Sep};
const Lines SerialHeading = {"", "Looking for Garmin GPS which connects to a Serial port .....", ""};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class GarminFind : public testsupport::FindFixture {
protected:
    GarminFind() : FindFixture(QUORVANE_CLI, "garmin") {}
    void SetUp() override {
        FindFixture::SetUp();
        std::filesystem::create_directories(prefix + "/root/sys/bus/usb/devices");
    }
};

TEST_F(GarminFind, ASilentCom1ThenAUnitOnCom2) {
    auto r = RunUntilReplied(
        [&] {
            Sim().AddPort(1, gpssim::SilentReceiver{});
            Sim().AddPort(2, gpssim::GarminReceiver{});
            Sim().Start();
            return StartFind()->Finish(60s);
        },
        [](const auto& run) { return run.exitStatus == 0; });
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(SplitLines(r.out),
              Concat({UsbNoneFound, SerialHeading,
                      {"None found on Com Port : COM1", "", Sep,
                       "GPSmap 76S Software Version 4.20", "",
                       "Garmin GPS found on Com Port : COM2 at 9600 Baud", "",
                       "In Tessarine Configuration set the following :", "", "Com Port to COM2",
                       "Baud Rate to 9600", "Parity to None", "Stop Bits to 1", "", Sep, ""}}));
    // COM1 was asked once and its window ran out; the unit heard the request first, then one
    // acknowledgement of its product data, and nothing else.
    EXPECT_EQ(Sim().ReceivedBytes(1), Request);
    EXPECT_EQ(gpssim::Hex(Sim().ReceivedBytes(2)), gpssim::Hex(Request + Ack));
    EXPECT_EQ(Sim().EventCount(2, "ack-received"), 1u);
    // COM2 was asked only after COM1. How long after is not the wire's to show: the window
    // starts when the request is handed to the port's writer, which sends it up to a poll
    // later, so two requests on the wire can lie less than the window apart. The window's own
    // length is shown where the tick counter is in reach.
    auto firstRx = [&](int com) {
        for (const auto& e : Sim().Log(com))
            if (e.kind == gpssim::LogEntry::Kind::Rx) return e.when;
        return gpssim::Clock::time_point{};
    };
    ASSERT_NE(firstRx(1), gpssim::Clock::time_point{});
    EXPECT_GT(firstRx(2), firstRx(1));
    EXPECT_EQ(r.err.find("Cannot load"), std::string::npos) << r.err;
}

TEST_F(GarminFind, AUnitThatRejectsEveryRequestHearsItEightTimes) {
    // Eight requests are eight reply windows in a row: one missed ends the exchange early.
    auto r = RunUntilReplied(
        [&] {
            Sim().AddPort(2, gpssim::GarminReceiver{.fault = gpssim::GarminFault::Reject});
            Sim().Start();
            auto cli = StartFind();
            const bool asked = cli->WaitForOut("None found on Com Port : COM2", 30s);
            cli->Signal(SIGINT);  // the NMEA search that follows is not of interest here
            auto run = cli->Finish(30s);
            EXPECT_TRUE(asked) << run.out;
            return run;
        },
        [&](const auto&) { return Sim().RequestCount(2) >= 8; });
    EXPECT_EQ(r.exitStatus, 130);
    EXPECT_EQ(Sim().RequestCount(2), 8u);
    EXPECT_EQ(Sim().EventCount(2, "rejected"), 8u);
    std::string heard = Sim().ReceivedBytes(2);
    EXPECT_EQ(heard.find(Ack), std::string::npos);
}

TEST_F(GarminFind, AnNmeaReceiverMissesTheGarminQueryAndIsFoundByTheNmeaSearch) {
    Sim().AddPort(3, gpssim::NmeaReceiver{.baud = 9600, .file = "GPSmap-76S.log"});
    Sim().Start();
    auto r = StartFind()->Finish(90s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto out = SplitLines(r.out);
    const Lines head = Concat({UsbNoneFound, SerialHeading,
                               {"None found on Com Port : COM3", "",
                                "Looking for NMEA data output from a GPS .....", "",
                                "No NMEA data found on Com Port : COM3 at 4800 Baud", "", Sep}});
    ASSERT_GT(out.size(), head.size()) << r.out;
    EXPECT_EQ(Lines(out.begin(), out.begin() + static_cast<long>(head.size())), head);
    EXPECT_NE(std::find(out.begin(), out.end(), "NMEA Input found on Com Port : COM3 at 9600 Baud"),
              out.end())
        << r.out;
}

}  // namespace
