// Faults injected end to end: every search of quorvane-cli against simulated receivers that
// vanish in the middle of each phase, flood the line for a whole search, put NUL, ESC and
// 0xFF into what they report, or get a SIGINT at a random moment. Whatever happens, the
// program ends with its own status (never a crash or a hang), and every port is free and as
// it was afterwards.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "FindFixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildResult;
using testsupport::FindFixture;
using testsupport::SplitLines;

class Faults : public FindFixture {
protected:
    Faults() : FindFixture(QUORVANE_CLI, "other") {}

    std::unique_ptr<testsupport::ChildProcess> Find(const std::string& kind) {
        std::map<std::string, std::string> env{{"WINEPREFIX", prefix},
                                              {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}};
        return std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{QUORVANE_CLI, "find", kind}, env);
    }

    // The program's own ending: found, not found or cancelled; never a signal or a hang.
    static void ExpectOwnEnding(const ChildResult& r) {
        EXPECT_FALSE(r.timedOut) << r.out;
        EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1 || r.exitStatus == 130)
            << r.exitStatus << "\n" << r.err;
    }

    // The port is free again: nobody holds its lock, a new open gets it exclusively.
    void ExpectFree(int com) {
        const std::string slave = Sim().SlavePath(com);
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << slave;
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << slave << " still locked";
        ::close(fd);
        const std::string name = slave.substr(slave.rfind('/') + 1);
        for (const char* dir : {"/root/run/lock/", "/root/var/lock/"})
            EXPECT_FALSE(std::filesystem::exists(prefix + dir + "LCK..pts" + name) ||
                         std::filesystem::exists(prefix + dir + "LCK.." + name))
                << "a lock file of " << slave << " was left behind";
    }

    static termios Settings(const std::string& path) {
        termios t{};
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::tcgetattr(fd, &t);
            ::close(fd);
        }
        return t;
    }
    static bool SameSettings(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
    }
};

// ---- the device vanishes in each phase --------------------------------------------------------

struct VanishCase {
    const char* phase;
    const char* kind;
    gpssim::Receiver receiver;
    std::chrono::milliseconds after;
};

TEST_F(Faults, TheDeviceVanishesInEachPhase) {
    const VanishCase cases[] = {
        // Open's start-up waits: the port goes within the first moments of the first open.
        {"Open's start-up", "other", gpssim::SilentReceiver{}, 30ms},
        {"NMEA listening", "other", gpssim::NoiseReceiver{}, 1500ms},
        {"Magellan exchange", "magellan",
         gpssim::MagellanReceiver{.baud = 4800, .mode = gpssim::MagellanMode::None}, 900ms},
        {"Garmin NAK loop", "garmin", gpssim::GarminReceiver{.fault = gpssim::GarminFault::Reject},
         400ms},
        {"Garmin acknowledgement leaving", "garmin", gpssim::GarminReceiver{.replyDelay = 0ms},
         250ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        sim.reset();
        Sim().AddPort(1, c.receiver, gpssim::PortOptions{.closeAfter = c.after});
        Sim().Start();
        auto r = Find(c.kind)->Finish(180s);
        ExpectOwnEnding(r);
        EXPECT_NE(r.exitStatus, 130);
    }
}

// ---- a flood at line rate for a whole search ----------------------------------------------------

TEST_F(Faults, AFloodAtLineRateForAWholeSearchStaysBounded) {
    // Garbled bytes as fast as every rate of the search carries them.
    Sim().AddPort(1, gpssim::NoiseReceiver{}, gpssim::PortOptions{.noiseBytesPerSecond = 1000000});
    Sim().Start();
    auto cli = Find("other");
    long peakKb = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream status("/proc/" + std::to_string(cli->Pid()) + "/status");
        std::string line;
        bool alive = false;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) {
                peakKb = std::max(peakKb, std::stol(line.substr(6)));
                alive = true;
            }
        if (!alive || cli->WaitForOut("No NMEA data found on Com Port : COM1 at 115200 Baud", 200ms))
            break;
    }
    auto r = cli->Finish(60s);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("No NMEA data found on Com Port : COM1 at 115200 Baud"), std::string::npos)
        << r.out;
    // The whole program, flood and all, stays small.
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 64 * 1024) << peakKb << " kB";
}

// ---- hostile bytes in what a receiver reports -------------------------------------------------

TEST_F(Faults, NulAndEscInVersionsAndDescriptionsAreShownEscaped) {
    const std::string hostile = std::string("A\x1b[2J") + '\xff' + "B";
    struct Case {
        const char* kind;
        gpssim::Receiver receiver;
    };
    const Case cases[] = {
        {"magellan", gpssim::MagellanReceiver{.baud = 115200,
                                              .version = "45,3.43," + hostile + std::string(1, '\0') + "Z"}},
        {"garmin", gpssim::GarminReceiver{.description = hostile, .terminateDescription = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        sim.reset();
        auto [found, r] = RunUntilReplied(
            [&] {
                Sim().AddPort(1, c.receiver, testsupport::QuietAtWrongRates);
                Sim().Start();
                auto cli = Find(c.kind);
                // A find is enough; the NMEA search that follows is not the point here.
                const bool seen = cli->WaitForOut("Found", 90s) || cli->WaitForOut("found", 1s);
                cli->Signal(SIGINT);
                return std::make_pair(seen, cli->Finish(60s));
            },
            [](const auto& run) { return run.first; });
        ExpectOwnEnding(r);
        EXPECT_TRUE(found) << r.out;
        // No byte outside printable ASCII reaches the terminal raw: the output stays plain
        // ASCII whatever the device sends.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\0'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\xff'), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("A\\x1b[2J\\xffB"), std::string::npos) << r.out;
    }
}

// ---- SIGINT at random moments of each search ---------------------------------------------------

TEST_F(Faults, SigintAtRandomMomentsOfEachSearch) {
    std::mt19937 random(std::random_device{}());
    struct Case {
        const char* kind;
        gpssim::Receiver receiver;
    };
    const Case cases[] = {
        {"other", gpssim::NoiseReceiver{}},
        {"magellan", gpssim::MagellanReceiver{.baud = 4800, .mode = gpssim::MagellanMode::None}},
        {"garmin", gpssim::GarminReceiver{.fault = gpssim::GarminFault::Reject}},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            const int ms = std::uniform_int_distribution<int>(50, 4000)(random);
            SCOPED_TRACE(std::string(c.kind) + " interrupted after " + std::to_string(ms) + " ms");
            sim.reset();
            Sim().AddPort(1, c.receiver);
            Sim().Start();
            const termios before = Settings(Sim().SlavePath(1));
            auto cli = Find(c.kind);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            cli->Signal(SIGINT);
            auto r = cli->Finish(60s);
            // A search that ended before the signal came has nothing to cancel.
            if (r.exitStatus != 130) {
                ExpectOwnEnding(r);
                continue;
            }
            const auto lines = SplitLines(r.out);
            std::string last;
            for (const auto& line : lines)
                if (!line.empty()) last = line;
            EXPECT_EQ(last, "Cancelled") << r.out;
            ExpectFree(1);
            EXPECT_TRUE(SameSettings(before, Settings(Sim().SlavePath(1))))
                << "the line settings of COM1 were not put back";
        }
    }
}

}  // namespace
