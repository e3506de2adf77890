// find other --quick: every port at once, each rate given up as soon as what is heard rules it
// out, and the same found block and JSON as the walk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "FindFixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class QuickFind : public testsupport::FindFixture {
protected:
    QuickFind() : FindFixture(QUORVANE_CLI, "other") {}

    json Run(const std::vector<std::string>& options, int expectedStatus) {
        auto r = StartFind({}, options)->Finish(60s);
        EXPECT_EQ(r.exitStatus, expectedStatus) << r.out << r.err;
        auto doc = json::parse(r.out, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << r.out;
        return doc;
    }
    static bool HasLine(const json& doc, const std::string& line) {
        for (const auto& l : doc["report"])
            if (l == line) return true;
        return false;
    }
};

// A silent port, a noisy one, a Magellan that talks only when asked, and a GN receiver at a
// rate the walk would come to fifth: the receiver is named with the walk's found block.
TEST_F(QuickFind, NamesTheReceiverAmongSilentNoisyAndQuietPorts) {
    Sim().AddPort(1, gpssim::SilentReceiver{});
    Sim().AddPort(2, gpssim::NoiseReceiver{});
    Sim().AddPort(3, gpssim::MagellanReceiver{});
    Sim().AddPort(4, gpssim::NmeaReceiver{.baud = 57600, .talker = "GN"});
    Sim().Start();
    const json doc = Run({"--quick", "--json"}, 0);
    EXPECT_EQ(doc["found"], true);
    EXPECT_EQ(doc["receiver"]["type"], "NMEA");
    EXPECT_EQ(doc["receiver"]["port"], "COM4");
    EXPECT_EQ(doc["receiver"]["rate"], 57600);
    EXPECT_FALSE(doc.contains("receivers"));
    EXPECT_EQ(doc["report"][0],
              "Quick search for NMEA data on every usable port at once: COM1, COM2, COM3, COM4");
    EXPECT_TRUE(HasLine(doc, "COM4: NMEA at 57600 Baud")) << doc["report"];
    EXPECT_TRUE(HasLine(doc, "NMEA Input found on Com Port : COM4 at 57600 Baud"));
    EXPECT_TRUE(HasLine(doc, "Baud Rate to 57600"));
    // The rest of the burst is read for the fix line, which follows every port's lines.
    EXPECT_TRUE(doc["receiver"]["fix"].is_object()) << doc;
    EXPECT_EQ(doc["report"].back(), doc["receiver"]["fix"]["text"]);
    // The ports array names the one found and its rate; the others were stopped or ended.
    bool named = false;
    for (const auto& p : doc["ports"])
        if (p["outcome"] == "found" && p["answer"] == true) {
            EXPECT_EQ(p["port"], "COM4");
            EXPECT_EQ(p["protocol"], "NMEA");
            EXPECT_EQ(p["rate"], 57600);
            named = true;
        }
    EXPECT_TRUE(named) << doc["ports"];
}

// --all waits for every port and lists every receiver; the first is still `receiver`.
TEST_F(QuickFind, AllReportsEveryReceiver) {
    Sim().AddPort(2, gpssim::NmeaReceiver{.baud = 4800});
    Sim().AddPort(6, gpssim::NmeaReceiver{.baud = 115200});
    Sim().AddPort(7, gpssim::NoiseReceiver{});
    Sim().Start();
    const json doc = Run({"--quick", "--all", "--json"}, 0);
    ASSERT_EQ(doc["receivers"].size(), 2u) << doc;
    std::set<std::pair<std::string, int>> found;
    for (const auto& r : doc["receivers"]) {
        found.insert({r["port"].get<std::string>(), r["rate"].get<int>()});
        EXPECT_TRUE(r["fix"].is_object()) << r;  // each with the fix line read on its port
    }
    EXPECT_EQ(found, (std::set<std::pair<std::string, int>>{{"COM2", 4800}, {"COM6", 115200}}));
    EXPECT_TRUE(HasLine(doc, "COM7: not NMEA - bytes heard, but NMEA at none of 9 rates"));
    EXPECT_TRUE(HasLine(doc, "NMEA Input found on Com Port : COM2 at 4800 Baud"));
    EXPECT_TRUE(HasLine(doc, "NMEA Input found on Com Port : COM6 at 115200 Baud"));
    // Each fix line, after every port's lines, names the port it belongs to.
    std::map<std::string, int> fixLines;
    for (const auto& line : doc["report"]) {
        const std::string text = line.get<std::string>();
        EXPECT_NE(text.rfind("Fix: ", 0), 0u) << text;
        if (text.rfind("Fix on ", 0) == 0) ++fixLines[text.substr(7, text.find(':') - 7)];
    }
    EXPECT_EQ(fixLines, (std::map<std::string, int>{{"COM2", 1}, {"COM6", 1}})) << doc["report"];
    // The last port's fix line, or the receiver line and hints that follow it, end the report.
    std::string last;
    for (const auto& line : doc["report"])
        if (line.get<std::string>().rfind("Hint: ", 0) != 0) last = line.get<std::string>();
    EXPECT_TRUE(last.rfind("Fix on COM", 0) == 0 || last.rfind("Receiver on COM", 0) == 0) << last;
}

// Nothing to find: each port says why, and the exit status is find's "not found". A Garmin
// in its binary mode and a u-blox sending UBX talk, but never NMEA.
TEST_F(QuickFind, SaysWhyEachPortHasNoReceiver) {
    Sim().AddPort(1, gpssim::SilentReceiver{});
    Sim().AddPort(2, gpssim::GarminReceiver{.fault = gpssim::GarminFault::Binary});
    Sim().AddPort(3, gpssim::NoiseReceiver{});
    Sim().AddPort(4,
                  gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 4800});
    Sim().Start();
    const json doc = Run({"--quick", "--json"}, 1);
    EXPECT_EQ(doc["found"], false);
    EXPECT_TRUE(HasLine(doc, "COM1: silent - not a byte heard")) << doc["report"];
    // Noise is tried at every rate; a binary receiver's rate ends the search of its port.
    EXPECT_TRUE(HasLine(doc, "COM3: not NMEA - bytes heard, but NMEA at none of 9 rates"));
    for (const char* port : {"COM2", "COM4"}) {
        bool said = false;
        for (const auto& l : doc["report"])
            said |= l.get<std::string>().rfind(
                        std::string(port) + ": not NMEA - bytes heard, but NMEA at none of ", 0) == 0;
        EXPECT_TRUE(said) << port << doc["report"];
    }
    // The binary packets are told as hints after the search's last line, in the order of the
    // ports whichever ended first; the noise gets none.
    ASSERT_EQ(doc["hints"].size(), 2u) << doc;
    EXPECT_EQ(doc["hints"][0]["protocol"], "Garmin");
    EXPECT_EQ(doc["hints"][0]["port"], "COM2");
    EXPECT_EQ(doc["hints"][0]["rate"], 9600);
    EXPECT_EQ(doc["hints"][1]["protocol"], "UBX");
    EXPECT_EQ(doc["hints"][1]["port"], "COM4");
    EXPECT_EQ(doc["hints"][1]["rate"], 4800);
    // Each port's outcome, as the events told it.
    ASSERT_EQ(doc["ports"].size(), 4u) << doc;
    std::map<std::string, json> ports;
    for (const auto& p : doc["ports"]) ports[p["port"].get<std::string>()] = p;
    EXPECT_EQ(ports["COM1"]["outcome"], "silent");
    EXPECT_EQ(ports["COM1"]["ratesTried"].size(), 1u);  // silent at its first rate
    for (const char* port : {"COM2", "COM3", "COM4"}) {
        EXPECT_EQ(ports[port]["outcome"], "not-nmea") << port;
        EXPECT_TRUE(ports[port]["rate"].is_null()) << port;
    }
    EXPECT_EQ(ports["COM3"]["ratesTried"].size(), 9u);
    // Each binary receiver's own rate is the last one tried on its port.
    EXPECT_EQ(ports["COM2"]["ratesTried"].back(), 9600);
    EXPECT_EQ(ports["COM4"]["ratesTried"].back(), 4800);
    const auto& report = doc["report"];
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report[report.size() - 3], "No NMEA receiver found on any port");
    EXPECT_EQ(report[report.size() - 2], doc["hints"][0]["text"]);
    EXPECT_EQ(report.back(), doc["hints"][1]["text"]);
}

// A machine whose only serial port is the kernel's console: no port is searched, and the report
// says why each one was left out.
TEST_F(QuickFind, NoUsablePortSaysWhyEachWasLeftOut) {
    Sim().AddPort(1, gpssim::SilentReceiver{});
    Sim().Start();
    struct stat st{};
    ASSERT_EQ(::stat(Sim().SlavePath(1).c_str(), &st), 0);
    const std::string root = prefix + "/root";
    std::filesystem::create_directories(root + "/sys/dev/char");
    std::filesystem::create_directories(root + "/sys/class/tty/console");
    std::filesystem::create_symlink(
        "../../devices/platform/serial8250/tty/ttyS0",
        root + "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
            std::to_string(minor(st.st_rdev)));
    std::ofstream(root + "/sys/class/tty/console/active") << "ttyS0\n";
    const json doc = Run({"--quick", "--json"}, 1);
    EXPECT_EQ(doc["report"],
              json({"Quick search for NMEA data on every usable port at once: none",
                    "COM1: the kernel's console", "No NMEA receiver found on any port"}));
    // The walk says it too, after its own lines.
    EXPECT_EQ(Run({"--json"}, 1)["report"],
              json({"", "Looking for NMEA data output from a GPS .....",
                    "No usable port: COM1 is the kernel's console"}));
}

// A port past COM40 is one the walk never tries, and it says so when it had no other.
TEST_F(QuickFind, WalkWithOnlyAPortPastCom40SaysItStopsAtCom40) {
    Sim().AddPort(45, gpssim::SilentReceiver{});
    Sim().Start();
    EXPECT_EQ(Run({"--json"}, 1)["report"],
              json({"", "Looking for NMEA data output from a GPS .....",
                    "No usable port: COM45 is past COM40, where this search stops (the quick "
                    "search tries every port)"}));
}

// Ctrl-C while every port is being listened to: the search ends as cancelled, and each port
// has the settings it had before and no lock file of the search's left.
TEST_F(QuickFind, CtrlCEndsItWithEveryPortPutBack) {
#ifdef __SANITIZE_THREAD__
    // As in the walk's cancel test: ThreadSanitizer's runtime misses SIGINTs sent at once.
    GTEST_SKIP() << "SIGINT during a search is unreliable under ThreadSanitizer";
#endif
    // Noise at every rate: each rate is given up at once and listened to again for binary
    // frames, some seconds in all.
    for (int n : {1, 2}) Sim().AddPort(n, gpssim::NoiseReceiver{});
    Sim().Start();
    struct Port {
        int fd = -1;
        termios before{};
    } ports[2];
    for (int i = 0; i < 2; ++i) {
        ports[i].fd = ::open(Sim().SlavePath(i + 1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(ports[i].fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(ports[i].fd, &t), 0);
        t.c_lflag |= ICANON | ECHO;
        t.c_cflag |= CSTOPB;
        cfsetspeed(&t, B1200);
        ASSERT_EQ(::tcsetattr(ports[i].fd, TCSANOW, &t), 0);
        ASSERT_EQ(::tcgetattr(ports[i].fd, &ports[i].before), 0);
    }
    const std::string locks = prefix + "/root/run/lock";
    auto lockFiles = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(locks))
            n += e.path().filename().string().rfind("LCK..", 0) == 0;
        return n;
    };

    auto taken = [&] {
        for (const auto& port : ports) {
            termios now{};
            if (::tcgetattr(port.fd, &now) != 0 || (now.c_lflag & ICANON)) return false;
        }
        return lockFiles() == 2;
    };

    auto cli = StartFind({}, {"--quick"});
    // Both ports taken: each has its lock file and the search's raw settings.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!taken() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(taken()) << cli->Err();
    cli->Signal(SIGINT);
    const auto r = cli->Finish(60s);
    EXPECT_EQ(r.exitStatus, 130) << r.out << r.err;
    const auto lines = testsupport::SplitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Cancelled") << r.out;
    EXPECT_EQ(lockFiles(), 0);
    for (auto& port : ports) {
        termios now{};
        ASSERT_EQ(::tcgetattr(port.fd, &now), 0);
        EXPECT_EQ(cfgetospeed(&now), cfgetospeed(&port.before));
        EXPECT_EQ(now.c_cflag, port.before.c_cflag);
        EXPECT_EQ(now.c_lflag, port.before.c_lflag);
        EXPECT_EQ(now.c_iflag, port.before.c_iflag);
        ::close(port.fd);
    }
}

// A Magellan or Garmin search runs the kind's exchange on every port at once, then listens
// there for NMEA: each receiver is named with the walk's found block, and a port where
// neither answered says so.
TEST_F(QuickFind, MagellanAndGarminExchangesRunOnEveryPortAtOnce) {
    struct Case {
        const char* type;
        gpssim::Receiver receiver;
        const char* found;    // the line of the port whose exchange answered
        const char* missed;   // the silent port's exchange line
        std::string kind;
        int rate;
    } cases[] = {
        {"magellan", gpssim::MagellanReceiver{.baud = 19200}, "COM3: Magellan at 19200 Baud",
         "COM1: no Magellan answer at 6 rates", "Magellan", 19200},
        {"garmin", gpssim::GarminReceiver{}, "COM3: Garmin at 9600 Baud",
         "COM1: no Garmin answer at 1 rate", "Garmin", 9600},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.type);
        sim.reset();
        auto r = RunUntilReplied(
            [&] {
                Sim().AddPort(1, gpssim::SilentReceiver{});
                Sim().AddPort(3, c.receiver, testsupport::QuietAtWrongRates);
                Sim().AddPort(4, gpssim::NmeaReceiver{.baud = 9600});
                Sim().Start();
                return StartFind({}, {"--quick", "--all", "--json"}, c.type)->Finish(90s);
            },
            [](const auto& run) {
                const json doc = json::parse(run.out, nullptr, false);
                return !doc.is_discarded() && doc["receivers"].size() == 2u;
            });
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        const json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out;
        ASSERT_EQ(doc["receivers"].size(), 2u) << doc;
        std::set<std::tuple<std::string, std::string, int>> found;
        for (const auto& f : doc["receivers"])
            found.insert({f["type"].get<std::string>(), f["port"].get<std::string>(),
                          f["rate"].get<int>()});
        EXPECT_EQ(found, (std::set<std::tuple<std::string, std::string, int>>{
                             {c.kind, "COM3", c.rate}, {"NMEA", "COM4", 9600}}));
        EXPECT_TRUE(HasLine(doc, c.found)) << doc["report"];
        EXPECT_TRUE(HasLine(doc, c.missed)) << doc["report"];
        EXPECT_TRUE(HasLine(doc, "COM1: silent - not a byte heard"));
        EXPECT_TRUE(HasLine(doc, "NMEA Input found on Com Port : COM4 at 9600 Baud"));
    }
}

}  // namespace
