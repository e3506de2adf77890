/*
 * Gives tests a pseudo-terminal to stand in for a serial device, a throwaway Wine prefix whose
 * links name such devices, and ways to wait for events, threads and time. A test keeps the master
 * end and hands out the slave's path, directly or through a link. Waits that need events delivered
 * run the application's message loop on the calling thread; the others only sleep and look again.
 * Every time limit is in milliseconds on one steady clock.
 */
#include "TestSupport.h"

#include "commport/CommPort.h"
#include "ui/Application.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace cptest {

// The handlers are cleared before Close, so events raised while closing find none to call.
void CloseWithoutHandlers(TCustomCommPort& port) {
    for (auto* slot : {&port.OnOpen, &port.OnClose, &port.OnCTSSignal, &port.OnDSRSignal,
                       &port.OnDTRSignal, &port.OnRLSDSignal, &port.OnTxEmptySignal,
                       &port.OnRxDSignal, &port.OnTxDSignal, &port.OnBreakSignal,
                       &port.OnRingSignal})
        *slot = nullptr;
    port.OnDataAvail = nullptr;
    port.OnErrorSignal = nullptr;
    port.Close();
}

// Messages are processed at least once, even with ms at 0, and done runs on the calling thread
// between rounds.
bool PumpUntil(const std::function<bool()>& done, int ms) {
    const double start = NowMs();
    auto& app = ui::Application();
    for (;;) {
        app.ProcessMessages();
        if (done()) return true;
        const double left = ms - MsSince(start);
        // The added 1 keeps a remainder such as 0.4 ms from truncating to a zero wait.
        if (left <= 0) return done();
        // Hand-overs and arriving bytes wake this; other conditions are looked at often.
        app.WaitForWork(static_cast<std::uint32_t>(left < 10 ? left + 1 : 10));
    }
}

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname");
    slave_ = name;
    // Raw before the component opens it, so nothing the test writes early is echoed or cooked.
    int fd = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("slave");
    MakeRaw(fd);
    ::close(fd);
}

Pty::~Pty() { CloseMaster(); }

// Resetting to -1 lets a test close the master early and the destructor run afterwards without a
// second close.
void Pty::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

// The master is non-blocking, so a write may take only part of the bytes or none; the loop resumes
// at done.
void Pty::Write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// May return fewer bytes than count on timeout, or more: with count 3 and 10 bytes waiting, one
// read can take all 10.
std::string Pty::Read(std::size_t count, int ms) {
    std::string got;
    const double start = NowMs();
    while (got.size() < count) {
        const double left = ms - MsSince(start);
        if (left <= 0) break;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(master_, buf, sizeof buf);
        // With the slave closed, poll reports a hang-up at once, so the 5 ms pause on no
        // descriptor keeps this loop from spinning.
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EIO) break;
        else if (n <= 0) {
            // No slave open right now (EIO): look again shortly.
            pollfd none{-1, 0, 0};
            ::poll(&none, 1, 5);
        }
    }
    return got;
}

WinePrefix::WinePrefix() {
    char templ[] = "/tmp/commport-test-XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    dir_ = templ;
    std::filesystem::create_directory(dir_ + "/dosdevices");
    // The flag tells a variable that was unset from one set to an empty string, so the destructor
    // can restore either.
    if (const char* old = std::getenv("WINEPREFIX")) {
        saved_ = old;
        hadSaved_ = true;
    }
    ::setenv("WINEPREFIX", dir_.c_str(), 1);
}

WinePrefix::~WinePrefix() {
    if (hadSaved_) ::setenv("WINEPREFIX", saved_.c_str(), 1);
    else ::unsetenv("WINEPREFIX");
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void WinePrefix::Link(int n, const std::string& target) {
    std::filesystem::create_symlink(target, dir_ + "/dosdevices/com" + std::to_string(n));
}

int ThreadCount() {
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++count;
        ::closedir(d);
    }
    return count;
}

// Allows about 2 seconds (400 rounds of 5 ms) for threads to start or end, then returns the last
// count even if it differs.
int ThreadCountOnce(int expected) {
    int count = ThreadCount();
    for (int i = 0; i < 400 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = ThreadCount();
    }
    return count;
}

// Settled means two equal counts 20 ms apart.
int SettledThreadCount() {
    int last = ThreadCount();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int count = ThreadCount();
        if (count == last) break;
        last = count;
    }
    return last;
}

// Only watches the queue and processes nothing, so what it finds is still waiting on return.
bool HandOverQueued(int ms) {
    const double start = NowMs();
    while (ui::Application().QueuedHandOvers() == 0) {
        if (MsSince(start) > ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sums user and system time over all threads of the process.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double MsSince(double startMs) { return NowMs() - startMs; }

}  // namespace cptest
