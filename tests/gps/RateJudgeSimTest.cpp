// The rate judge on what simulated receivers send through a pseudo-terminal, read as the quick
// search reads a port: the bytes as they come, and the line's idle gaps between bursts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "GpsSim.h"
#include "gps/NmeaRateJudge.h"

namespace {

using std::chrono::milliseconds;
using Verdict = TNmeaRateJudge::Verdict;

// Listens on the slave at `speed` until the judge decides or `limit` passes; a look that finds
// nothing new after bytes (50 ms) is the line idle between bursts.
TNmeaRateJudge Listen(const std::string& path, speed_t speed, milliseconds limit) {
    TNmeaRateJudge judge;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return judge;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, speed);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIFLUSH);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool heardSinceIdle = false;
    while (judge.Result() == Verdict::Undecided && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 0) {
            if (heardSinceIdle) judge.LineIdle();
            heardSinceIdle = false;
            continue;
        }
        std::uint8_t buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) continue;
        judge.Feed(buffer, static_cast<std::size_t>(got));
        heardSinceIdle = true;
    }
    ::close(fd);
    return judge;
}

TEST(RateJudgeOnSimulatedReceivers, FindsWhatRealReceiversSendAndGivesUpWrongRates) {
    gpssim::Simulator sim;
    sim.AddPort(1, gpssim::NmeaReceiver{.baud = 9600, .ubx = true, .ubxRawBytes = 1600});
    sim.AddPort(2, gpssim::NmeaReceiver{.baud = 115200, .survey = true, .channelStatus = true,
                                        .period = milliseconds(300)});
    sim.AddPort(3, gpssim::NmeaReceiver{.baud = 38400, .checksums = false, .period = milliseconds(300)});
    sim.Start();

    // A 1608-byte frame in every burst, more than 1.2 s of the line: stepped over.
    const auto ubx = Listen(sim.SlavePath(1), B9600, milliseconds(10000));
    EXPECT_EQ(ubx.Result(), Verdict::Nmea);
    const auto survey = Listen(sim.SlavePath(2), B115200, milliseconds(10000));
    EXPECT_EQ(survey.Result(), Verdict::Nmea);
    const auto unchecked = Listen(sim.SlavePath(3), B38400, milliseconds(10000));
    EXPECT_EQ(unchecked.Result(), Verdict::Nmea);
    EXPECT_EQ(unchecked.CheckedSentences(), 0);

    // At a wrong rate the simulator sends framing debris: ruled out after the first idle gap,
    // or, should a chance frame start cover the debris, once that frame fails (10 s of debris
    // at the most).
    const auto wrong = Listen(sim.SlavePath(1), B4800, milliseconds(20000));
    EXPECT_EQ(wrong.Result(), Verdict::NotText);
}

}  // namespace
