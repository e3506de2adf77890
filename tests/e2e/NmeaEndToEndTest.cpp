// "Find GPS" for "Other" end to end: quorvane-cli against receivers simulated on
// pseudo-terminals, named through a private Wine prefix.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "FindFixture.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::SplitLines;

namespace {

const std::string Separator(35, '-');

std::vector<std::string> CaptureLines(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_CAPTURES) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Advice(const std::string& port, const std::string& rate) {
    return {"In Tessarine Configuration set the following :", "", "Com Port to " + port,
            "Baud Rate to " + rate, "Parity to None", "Stop Bits to 1"};
}

std::string Miss(int com, const std::string& rate) {
    return "No NMEA data found on Com Port : COM" + std::to_string(com) + " at " + rate +
           " Baud";
}

class NmeaSearch : public testsupport::FindFixture {
protected:
    NmeaSearch() : FindFixture(QUORVANE_CLI, "other") {}

    // Checks the find block that starts at `at` (its empty line) and returns the echo.
    std::vector<std::string> FindBlock(const std::vector<std::string>& out, std::size_t at,
                                       const std::string& port, const std::string& rate) {
        const std::string found =
            "NMEA Input found on Com Port : " + port + " at " + rate + " Baud";
        auto f = std::find(out.begin() + static_cast<long>(at), out.end(), found);
        EXPECT_NE(f, out.end()) << "no find line";
        if (f == out.end()) return {};
        std::size_t fi = static_cast<std::size_t>(f - out.begin());
        EXPECT_EQ(out[at], "");
        EXPECT_EQ(out[at + 1], Separator);
        EXPECT_EQ(out[fi - 1], "");
        std::vector<std::string> tail(out.begin() + static_cast<long>(fi) + 1, out.end());
        std::vector<std::string> expected = {""};
        for (auto& l : Advice(port, rate)) expected.push_back(l);
        expected.push_back("");
        expected.push_back(Separator);
        // The search's lines end there; the fix status follows them, then what the receiver
        // said of itself and its health.
        while (!tail.empty() &&
               (tail.back().rfind("Hint: ", 0) == 0 || tail.back().rfind("Receiver: ", 0) == 0))
            tail.pop_back();
        EXPECT_FALSE(tail.empty());
        if (!tail.empty()) {
            EXPECT_EQ(tail.back().rfind("Fix: ", 0), 0u) << tail.back();
            tail.pop_back();
        }
        EXPECT_EQ(tail, expected);
        return {out.begin() + static_cast<long>(at) + 2, out.begin() + static_cast<long>(fi) - 1};
    }

    // Every echoed line but the last is a whole sentence of the capture, in capture order from
    // a "$GP" sentence on; the last is what had arrived of the next one.
    void ExpectEchoOfCapture(const std::vector<std::string>& echo,
                             const std::vector<std::string>& capture) {
        // Three sentence starts make a find: at least two whole sentences and the start of
        // a third.
        ASSERT_GE(echo.size(), 3u);
        ASSERT_EQ(echo[0].rfind("$GP", 0), 0u) << echo[0];
        auto start = std::find(capture.begin(), capture.end(), echo[0]);
        ASSERT_NE(start, capture.end()) << echo[0];
        std::size_t i = static_cast<std::size_t>(start - capture.begin());
        for (std::size_t k = 0; k + 1 < echo.size(); ++k) {
            EXPECT_EQ(echo[k], capture[(i + k) % capture.size()]) << "echo line " << k;
        }
        const std::string& next = capture[(i + echo.size() - 1) % capture.size()];
        EXPECT_EQ(next.rfind(echo.back(), 0), 0u) << "rest '" << echo.back() << "'";
    }
};

// The walk closes and reopens the port at each rate, and a receiver whose burst was under way
// then garbles part of it on the wire; these tests check the echo of whole sentences, so the
// receiver is silent, not garbled, while the port is at another rate.
TEST_F(NmeaSearch, FindsAReceiverAt4800OnTheOnlyPortAndEchoesWhatItHeard) {
    Sim().AddPort(3, gpssim::NmeaReceiver{.baud = 4800, .file = "GPSmap-76S.log"},
                  testsupport::QuietAtWrongRates);
    Sim().Start();
    auto cli = StartFind();
    auto r = cli->Finish(60s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto out = SplitLines(r.out);
    ASSERT_GE(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], "Looking for NMEA data output from a GPS .....");
    EXPECT_EQ(out[2], "");  // COM3 begins
    auto echo = FindBlock(out, 3, "COM3", "4800");
    ExpectEchoOfCapture(echo, CaptureLines("GPSmap-76S.log"));
    EXPECT_EQ(r.err.find("Error opening com port"), std::string::npos) << r.err;
}

// Any two whole sentences of these streams tell the whole status: GGA and GSV alternate in
// one burst, so what was heard until the find holds both wherever listening began.
TEST_F(NmeaSearch, TheFixStatusFollowsTheFindForAFixlessAndAFixedReceiver) {
    const auto stream = [](const std::string& gga, const std::string& gsv) {
        std::vector<std::string> lines;
        for (int i = 0; i < 3; ++i) {
            lines.push_back(gpssim::NmeaSentence(gga));
            lines.push_back(gpssim::NmeaSentence(gsv));
        }
        return gpssim::NmeaReceiver{.baud = 4800, .lines = lines, .cycleStarts = {"none"}};
    };
    struct Case {
        const char* what;
        gpssim::NmeaReceiver receiver;
        std::string fix;
    } cases[] = {
        {"no fix yet",
         stream("GPGGA,123456.00,,,,,0,00,,,M,,M,,",
                "GPGSV,2,1,07,02,10,045,,05,33,120,21,12,05,300,,13,61,077,18"),
         "Fix: none yet - 0 satellites used, 7 seen, UTC 12:34:56"},
        {"a fix",
         stream("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
                "GPGSV,3,1,11,03,03,111,00,04,15,270,00,06,01,010,00,13,06,292,00"),
         "Fix: yes (GPS) - 8 satellites used, 11 seen, HDOP 0.9, UTC 12:35:19"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.reset();
        // Silent at other rates, as above: the fix line needs two whole sentences.
        Sim().AddPort(1, c.receiver, testsupport::QuietAtWrongRates);
        Sim().Start();
        auto r = StartFind({}, {"--json"})->Finish(60s);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        const auto doc = nlohmann::json::parse(r.out);
        // What the receiver said of itself and its health follows the fix line.
        std::vector<std::string> report = doc["report"];
        while (!report.empty() &&
               (report.back().rfind("Hint: ", 0) == 0 || report.back().rfind("Receiver: ", 0) == 0))
            report.pop_back();
        ASSERT_GE(report.size(), 2u);
        EXPECT_EQ(report[report.size() - 2], Separator);
        EXPECT_EQ(report.back(), c.fix);
        EXPECT_EQ(doc["receiver"]["fix"]["text"], c.fix);
    }
}

TEST_F(NmeaSearch, FindsTheSameReceiverAt38400AfterThreeMisses) {
    Sim().AddPort(3, gpssim::NmeaReceiver{.baud = 38400, .file = "GPSmap-76S.log"},
                  testsupport::QuietAtWrongRates);
    Sim().Start();
    auto r = StartFind()->Finish(90s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto out = SplitLines(r.out);
    ASSERT_GE(out.size(), 7u) << r.out;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 3, out.begin() + 6),
              (std::vector<std::string>{Miss(3, "4800"), Miss(3, "9600"), Miss(3, "19200")}));
    auto echo = FindBlock(out, 6, "COM3", "38400");
    ExpectEchoOfCapture(echo, CaptureLines("GPSmap-76S.log"));
}

TEST_F(NmeaSearch, AReceiverWithoutAGpTalkerIsNeverFound) {
    Sim().AddPort(2, gpssim::NmeaReceiver{.baud = 9600,
                                          .file = "ublox-zed-f9p_hpg1.11.log",
                                          .raw = true});
    Sim().Start();
    auto r = StartFind()->Finish(90s);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(SplitLines(r.out),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS .....", "",
                                        Miss(2, "4800"), Miss(2, "9600"), Miss(2, "19200"),
                                        Miss(2, "38400"), Miss(2, "57600"),
                                        Miss(2, "115200"),
                                        // The rule wants GP sentences; what was heard is told after the lines.
                                        "Hint: NMEA sentences from talker GN heard on COM2 at "
                                        "9600 Baud - the receiver talks NMEA, but not as the GP "
                                        "sentences this search and older mapping programs look "
                                        "for: set its main talker ID to GP (u-blox: "
                                        "UBX-CFG-NMEA), or run quorvane-cli find other --quick, "
                                        "which takes any talker",
                                        // NMEA output is on: the frames are beside it.
                                        "Hint: NMEA with u-blox UBX frames heard on COM2 at "
                                        "9600 Baud - the receiver sends both on this port; a "
                                        "program that reads NMEA alone may stumble on the "
                                        "frames: turn the binary output off on this port if "
                                        "it does"}));
    // It did talk at 9600: the search heard it and still found nothing.
    EXPECT_GT(Sim().SentBytes(2).size(), 1000u);
}

TEST_F(NmeaSearch, CancelWhileCom2IsTriedAt9600EndsTheSearchAndFreesThePort) {
#ifdef __SANITIZE_THREAD__
    // Built with ThreadSanitizer, the program was seen to miss about half of the SIGINTs sent
    // the moment its status line names the rate (the same test binary running the plain
    // program passes every time); the plain and address-sanitizer builds run this case.
    GTEST_SKIP() << "SIGINT at the status line is unreliable under ThreadSanitizer";
#endif
    Sim().AddPort(2, gpssim::SilentReceiver{});
    Sim().Start();
    auto cli = StartFind();
    ASSERT_TRUE(cli->WaitForErr("Baud rate : 9600", 15s)) << cli->Err();
    cli->Signal(SIGINT);
    auto r = cli->Finish(20s);
    EXPECT_EQ(r.exitStatus, 130);
    EXPECT_EQ(SplitLines(r.out),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS .....", "",
                                        Miss(2, "4800"), Miss(2, "9600"), "", "Cancelled"}));
    int fd = open(Sim().SlavePath(2).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST_F(NmeaSearch, ControlBytesInHeardTextAreEchoedExactlyAndEscaped) {
    // Silent at other rates: a burst already on the wire when the program comes to 4800 would
    // be heard from its middle, after the line this test is about.
    Sim().AddPort(1, gpssim::NmeaReceiver{
                         .baud = 4800,
                         .lines = {std::string("$GPGGA,1\x01,\x00,\x7f*00", 16), "$GPRMC,2",
                                   "$GPGSA,3", "$GPGSV,4"}},
                  testsupport::QuietAtWrongRates);
    Sim().Start();
    auto r = StartFind()->Finish(60s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("\n$GPGGA,1\\x01,\\x00,\\x7f*00\n"), std::string::npos) << r.out;
}

// The port is found gone when it is opened for its next rate: that rate's line is written,
// its other rates are not tried, and after the search's lines it is said to have gone.
TEST_F(NmeaSearch, APortThatVanishesMidSearchIsSaidToHaveGoneAndTheSearchGoesOn) {
    gpssim::PortOptions vanish;
    vanish.closeAfter = 1500ms;
    Sim().AddPort(1, gpssim::SilentReceiver{}, vanish);
    Sim().AddPort(2, gpssim::NmeaReceiver{.baud = 4800});
    Sim().Start();
    auto r = StartFind()->Finish(120s);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto out = SplitLines(r.out);
    ASSERT_GE(out.size(), 8u) << r.out;
    EXPECT_EQ(std::vector<std::string>(out.begin() + 3, out.begin() + 5),
              (std::vector<std::string>{Miss(1, "4800"), Miss(1, "9600")}));
    EXPECT_EQ(out[5], "");  // COM2 begins
    // After the search's lines, the line that COM1 has gone; the fix line (and what the
    // receiver said of itself) after it.
    const auto fix = std::find_if(out.begin(), out.end(),
                                  [](const std::string& l) { return l.rfind("Fix: ", 0) == 0; });
    ASSERT_NE(fix, out.end()) << r.out;
    EXPECT_EQ(*(fix - 1), "COM1 has gone; the search stopped trying it") << r.out;
    out.erase(fix - 1);
    FindBlock(out, 6, "COM2", "4800");
}

}  // namespace
