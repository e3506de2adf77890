// Every port a search opened has its line settings back as they were found: after a quick
// search that found its receiver (the Windows build runs this one on its .exe under Wine,
// whose driver keeps a closed port's settings), and after a second signal during a quick
// search of 40 ports, every one of them open and set for the search at once, with no lock
// file left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "FindFixture.h"

using namespace std::chrono_literals;

namespace {

class PutBack : public testsupport::FindFixture {
protected:
    PutBack() : FindFixture(QUORVANE_CLI, "other") {}
};

// What a DCB holds: the rate and the framing.
struct Line {
    speed_t rate;
    tcflag_t framing;
    bool operator==(const Line&) const = default;
};
Line LineOf(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return {cfgetospeed(&t), t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)};
}

TEST_F(PutBack, AQuickSearchLeavesEveryPortAsItFoundIt) {
    Sim().AddPort(1, gpssim::NoiseReceiver{});
    Sim().AddPort(2, gpssim::NmeaReceiver{.baud = 9600});
    Sim().Start();
    int fds[2];
    Line before[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = ::open(Sim().SlavePath(i + 1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fds[i], 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fds[i], &t), 0);
        t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB;
        cfsetspeed(&t, B1200);
        ASSERT_EQ(::tcsetattr(fds[i], TCSANOW, &t), 0);
        before[i] = LineOf(fds[i]);
    }
    const auto r = StartFind({}, {"--quick"})->Finish(120s);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("COM2"), std::string::npos) << r.out;
    for (int i = 0; i < 2; ++i) {
        const Line now = LineOf(fds[i]);
        EXPECT_EQ(now.rate, before[i].rate) << "COM" << i + 1;
        EXPECT_EQ(now.framing, before[i].framing) << "COM" << i + 1;
        ::close(fds[i]);
    }
}

TEST_F(PutBack, ASecondSignalPutsBackEveryOneOf40Ports) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "SIGINT during a search is unreliable under ThreadSanitizer";
#endif
    constexpr int Ports = 40;
    // Silent at every rate: each port stays open and listened to for seconds.
    for (int n = 1; n <= Ports; ++n) Sim().AddPort(n, gpssim::SilentReceiver{});
    Sim().Start();
    struct Port {
        int fd = -1;
        termios before{};
    } ports[Ports];
    for (int i = 0; i < Ports; ++i) {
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
    auto changed = [&] {
        int n = 0;
        for (const auto& port : ports) {
            termios now{};
            n += ::tcgetattr(port.fd, &now) == 0 && !(now.c_lflag & ICANON);
        }
        return n;
    };

    auto cli = StartFind({}, {"--quick"});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while ((changed() < Ports || lockFiles() < Ports) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(changed(), Ports) << cli->Err();
    ASSERT_EQ(lockFiles(), Ports) << cli->Err();
    // Back to back: the second comes while every port is still the search's.
    cli->Signal(SIGINT);
    cli->Signal(SIGTERM);
    const auto r = cli->Finish(60s);

    int putBack = 0;
    for (auto& port : ports) {
        termios now{};
        ASSERT_EQ(::tcgetattr(port.fd, &now), 0);
        putBack += cfgetospeed(&now) == cfgetospeed(&port.before) &&
                   now.c_cflag == port.before.c_cflag && now.c_lflag == port.before.c_lflag &&
                   now.c_iflag == port.before.c_iflag && now.c_oflag == port.before.c_oflag;
        ::close(port.fd);
    }
    std::printf("%d ports open and set at the signals; exit %d; %d of %d put back; %d lock "
                "files left\n",
                Ports, r.exitStatus, putBack, Ports, lockFiles());
    EXPECT_EQ(r.exitStatus, 130) << r.err;
    EXPECT_EQ(putBack, Ports);
    EXPECT_EQ(lockFiles(), 0);
}

}  // namespace
