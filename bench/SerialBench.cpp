// Figures of the serial component and of a whole NMEA search, each beside its goal:
//
//   quorvane-serial-bench [megabytes]
//
// 1. Throughput from a pseudo-terminal peer to a data-available handler, against a plain
//    read() loop on the same kind of pty (goal: no byte lost, at least 1 MB/s).
// 2. CPU of one idle open port over 10 s (goal: under 1 % of one core).
// 3. The time of an Open + Close pair.
// 4. One NMEA search finding a receiver on COM1: CPU share, peak memory, and how long after
//    the start of the third sentence the find is reported (goals: under 2 %, under 10 MB,
//    within 200 ms).
// Every port is a pseudo-terminal of a private Wine prefix: no real device is opened.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "app/forms/Unit1.h"
#include "commport/CommPort.h"
#include "platform/Numbers.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double PeakMegabytes() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A pseudo-terminal pair: the master is the peer's end.
struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("cannot make a pseudo-terminal");
        slave = ::ptsname(master);
    }
    ~Pty() { ::close(master); }
};

// COM1 of a private Wine prefix is the slave of `pty`.
class Prefix {
public:
    explicit Prefix(const Pty& pty) : dir_(testsupport::MakeTempDir("serial-bench")) {
        std::filesystem::create_directories(dir_ + "/dosdevices");
        std::filesystem::create_symlink(pty.slave, dir_ + "/dosdevices/com1");
        ::setenv("WINEPREFIX", dir_.c_str(), 1);
    }
    ~Prefix() { testsupport::RemoveTree(dir_); }

private:
    std::string dir_;
};

unsigned char PatternByte(std::size_t i) { return static_cast<unsigned char>((i * 7 + i / 251) & 0xFF); }

// Writes `total` pattern bytes into the master as fast as the pty takes them.
std::thread Feeder(int fd, std::size_t total) {
    return std::thread([fd, total] {
        std::string block(4096, '\0');
        for (std::size_t sent = 0; sent < total;) {
            const std::size_t n = std::min(block.size(), total - sent);
            for (std::size_t k = 0; k < n; ++k) block[k] = static_cast<char>(PatternByte(sent + k));
            const ssize_t w = ::write(fd, block.data(), n);
            if (w > 0) sent += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EINTR && errno != EAGAIN) return;
        }
    });
}

void Goal(const char* text, bool met) { std::printf("    goal %s: %s\n", text, met ? "met" : "NOT MET"); }

void Throughput(std::size_t megabytes) {
    const std::size_t total = megabytes << 20;
    std::printf("1. throughput, %zu MB from a pty peer\n", megabytes);
    {
        // The plain read() loop.
        Pty pty;
        const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(fd, TCSANOW, &t);
        const auto start = Clock::now();
        std::thread feeder = Feeder(pty.master, total);
        std::size_t got = 0, wrong = 0;
        char buf[4096];
        while (got < total) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; ++k)
                if (static_cast<unsigned char>(buf[k]) != PatternByte(got + static_cast<std::size_t>(k))) ++wrong;
            got += static_cast<std::size_t>(n);
        }
        const double s = Seconds(start);
        feeder.join();
        ::close(fd);
        std::printf("    plain read() loop:        %8.2f MB/s, %zu of %zu bytes, %zu wrong\n",
                    static_cast<double>(got) / s / 1048576.0, got, total, wrong);
    }
    {
        Pty pty;
        Prefix prefix(pty);
        TCommPort port(nullptr);
        port.SetComNumber(cnCOM1);
        port.SetBaudRate(br115200);
        std::size_t got = 0, wrong = 0;
        port.OnDataAvail = [&](ui::TObject*, std::int32_t) {
            char buf[4096];
            for (std::uint32_t n; (n = port.ReadBuf(buf, sizeof buf)) > 0;) {
                for (std::uint32_t k = 0; k < n; ++k)
                    if (static_cast<unsigned char>(buf[k]) != PatternByte(got + k)) ++wrong;
                got += n;
            }
        };
        if (!port.Open()) throw std::runtime_error("the component did not open COM1");
        const auto start = Clock::now();
        std::thread feeder = Feeder(pty.master, total);
        const auto limit = start + std::chrono::seconds(120);
        ui::Application().ServeHandOversUntil([&] { return got >= total || Clock::now() > limit; });
        while (got < total && Clock::now() < limit) WaitMs(10);
        const double s = Seconds(start);
        feeder.join();
        port.Close();
        const double rate = static_cast<double>(got) / s / 1048576.0;
        std::printf("    component, OnDataAvail:   %8.2f MB/s, %zu of %zu bytes, %zu wrong\n", rate,
                    got, total, wrong);
        Goal("no byte lost, at least 1 MB/s", got == total && wrong == 0 && rate >= 1.0);
    }
}

void IdlePort() {
    Pty pty;
    Prefix prefix(pty);
    TCommPort port(nullptr);
    port.SetComNumber(cnCOM1);
    port.OnDataAvail = [](ui::TObject*, std::int32_t) {};
    if (!port.Open()) throw std::runtime_error("the component did not open COM1");
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    WaitMs(10000);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = Seconds(start);
    port.Close();
    const double share = 100.0 * cpu / wall;
    std::printf("2. one idle open port: cpu %.1f ms over %.2f s = %.3f %% of one core\n",
                cpu * 1e3, wall, share);
    Goal("under 1 %", share < 1.0);
}

void OpenClose() {
    Pty pty;
    Prefix prefix(pty);
    TCommPort port(nullptr);
    port.SetComNumber(cnCOM1);
    port.Open();
    port.Close();  // warm-up
    const int pairs = 50;
    double minMs = 1e9, maxMs = 0, sum = 0;
    for (int i = 0; i < pairs; ++i) {
        const auto start = Clock::now();
        port.Open();
        port.Close();
        const double ms = Seconds(start) * 1e3;
        minMs = std::min(minMs, ms);
        maxMs = std::max(maxMs, ms);
        sum += ms;
    }
    std::printf("3. Open + Close pair on a pty (%d pairs): mean %.2f ms, min %.2f ms, max %.2f ms\n",
                pairs, sum / pairs, minMs, maxMs);
}

struct SilentFrontEnd : ui::FrontEnd {
    void ShowMessage(const std::string&, const std::string&, ui::MsgIcon) override {}
};

void NmeaSearch() {
    Pty pty;
    Prefix prefix(pty);
    SilentFrontEnd frontEnd;
    ui::Application().SetFrontEnd(&frontEnd);
    CreateForms();
    // The receiver starts talking once the search listens at 4800 baud (its second open of
    // the port; the first one only purges): a sentence every 300 ms.
    std::atomic<int> opens{0};
    std::atomic<bool> stop{false};
    Clock::time_point thirdStart{};
    std::atomic<bool> thirdSent{false};
    fmMainform->cp1->OnOpen = [&](ui::TObject*) { ++opens; };
    std::thread receiver([&] {
        while (opens < 2 && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string sentence =
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
        for (int k = 0; !stop && k < 40; ++k) {
            if (k == 2) {
                thirdStart = Clock::now();
                thirdSent = true;
            }
            (void)!::write(pty.master, sentence.data(), sentence.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const auto start = Clock::now();
    const double cpu0 = CpuSeconds();
    fmMainform->FindNmeaGps();
    const auto found = Clock::now();
    const double cpu = CpuSeconds() - cpu0;
    const double wall = Seconds(start);
    stop = true;
    receiver.join();
    bool reported = false;
    for (int i = 0; i < fmMainform->Memo1.Lines.Count(); ++i)
        if (fmMainform->Memo1.Lines[i] == "NMEA Input found on Com Port : COM1 at 4800 Baud") reported = true;
    const double latencyMs =
        thirdSent ? std::chrono::duration<double, std::milli>(found - thirdStart).count() : -1;
    const double share = 100.0 * cpu / wall;
    const double peak = PeakMegabytes();
    std::printf("4. NMEA search, receiver on COM1 at 4800 baud: %s\n",
                reported ? "found" : "NOT FOUND");
    std::printf("    wall %.2f s, cpu %.1f ms = %.2f %% of one core, peak memory %.1f MB (whole bench process)\n",
                wall, cpu * 1e3, share, peak);
    std::printf("    find reported %.0f ms after the third sentence started\n", latencyMs);
    Goal("cpu under 2 %", share < 2.0);
    Goal("peak memory under 10 MB", peak < 10.0);
    Goal("find within 200 ms of the third sentence start", reported && latencyMs >= 0 && latencyMs <= 200);
    DestroyForms();
    ui::Application().SetFrontEnd(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t megabytes = 16;
    if (argc > 1) {
        const auto n = plat::ParseNumber<std::size_t>(argv[1], 1, 1024);
        if (!n) {
            std::fprintf(stderr,
                         "usage: quorvane-serial-bench [MEGABYTES]\n"
                         "  MEGABYTES: the throughput run's size, a whole number from 1 to 1024 "
                         "(default 16)\n");
            return 2;
        }
        megabytes = *n;
    }
    try {
        // The search runs first, so that its peak memory is its own.
        NmeaSearch();
        Throughput(megabytes);
        IdlePort();
        OpenClose();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-serial-bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
