// Who holds a port, asked at each open, and the exit pass a second signal runs: every port
// put back, however many, with no thread changing one afterwards and nothing taken before it
// is known to the pass. On pseudo-terminals below a private root whose proc is the machine's.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixSerial.h"

namespace fs = std::filesystem;

namespace {

using plat::DWORD;
using plat::DCB;

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~Pty() { close(master); }
};

class PortEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("quorvane-end-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "run/lock");
        fs::create_directory_symlink("/proc", root / "proc");
        plat::posix::SetSystemRoot(root.string());
    }
    void TearDown() override {
        plat::posix::SetSystemRoot("/");
        fs::remove_all(root);
    }
    int LockFiles() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(root / "run/lock"))
            n += e.path().filename().string().rfind("LCK..", 0) == 0;
        return n;
    }
    static std::shared_ptr<plat::KernelObject> Open(const std::string& slave, DWORD& error) {
        error = 0;
        return plat::posix::OpenSerialDevice(slave, "test", error);
    }
    fs::path root;
};

// A process of its own that opens and closes a pseudo-terminal's slave when told (one byte
// on a pipe each way), so it exists from before the first open of the test.
class OtherProgram {
public:
    OtherProgram(const std::string& slave, const std::vector<int>& masters) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Not the maker of the pair: the maker's own descriptors are not looked at.
            for (int m : masters) ::close(m);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            int fd = -1;
            for (char c; ::read(toChild[0], &c, 1) == 1;) {
                if (c == 'o') fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (c == 'c' && fd >= 0) ::close(fd), fd = -1;
                const char ok = fd >= 0 ? 'y' : 'n';
                if (::write(fromChild[1], &ok, 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
    }
    ~OtherProgram() {
        if (to_ >= 0) ::close(to_);
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // True when the program now has the port open.
    bool Tell(char what) {
        char answer = 0;
        return ::write(to_, &what, 1) == 1 && ::read(from_, &answer, 1) == 1 && answer == 'y';
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Our close and our reopen moments later leave a gap in which any program, root's too, may
// open the port; the reopen sees it. A program that has let the port go in that time no
// longer holds it.
TEST_F(PortEnd, AReopenSeesWhoOpenedOrClosedThePortSinceTheClose) {
    Pty pty;
    OtherProgram other(pty.slave, {pty.master});
    DWORD error = 0;
    auto port = Open(pty.slave, error);
    ASSERT_TRUE(port) << error;
    port.reset();
    ASSERT_TRUE(other.Tell('o'));
    EXPECT_FALSE(Open(pty.slave, error)) << "opened next to the program that opened it since";
    EXPECT_EQ(error, static_cast<DWORD>(plat::ERROR_ACCESS_DENIED));
    ASSERT_FALSE(other.Tell('c'));
    port = Open(pty.slave, error);
    EXPECT_TRUE(port) << "still taken as held by the program that closed it: error " << error;
}

// Runs `body` in a process of its own (the pass ends with the process), and returns its exit
// status.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int st = 0;
    if (::waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
    return WEXITSTATUS(st);
}

speed_t Rate(const std::string& slave) {
    const int fd = ::open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(fd, &t);
    ::close(fd);
    return cfgetospeed(&t);
}

bool SetRate(plat::KernelObject& port, DWORD rate) {
    DCB dcb{};
    if (!port.GetState(&dcb)) return false;
    dcb.BaudRate = rate;
    return port.SetState(dcb);
}

// As many ports as the quick search opens at once, well past a table of 32 entries: every one
// is put back and its lock file removed.
TEST_F(PortEnd, ThePassPutsBackEveryPortHoweverMany) {
    constexpr int Ports = 40;
    std::vector<std::unique_ptr<Pty>> ptys;
    for (int i = 0; i < Ports; ++i) ptys.push_back(std::make_unique<Pty>());
    const int status = InChild([&] {
        std::vector<std::shared_ptr<plat::KernelObject>> open;
        for (const auto& p : ptys) {
            DWORD error = 0;
            auto port = Open(p->slave, error);
            if (!port || !SetRate(*port, 19200)) return 10;
            open.push_back(port);
        }
        if (LockFiles() != Ports) return 11;
        plat::RestoreDevicesForExit();
        // Ended here: the ports the pass put back stay its own until the process ends.
        int changed = 0;
        for (const auto& p : ptys) changed += Rate(p->slave) == B19200;
        if (changed) ::_exit(20 + std::min(changed, 40));
        ::_exit(LockFiles() == 0 ? 0 : 12);
    });
    EXPECT_EQ(status, 0) << "10: a port could not be opened and set; 11: not every lock file "
                            "made; 12: lock files left; 20+n: n ports left at the search's rate";
}

// A worker setting a port's rate over and over while the pass runs: once the pass has put the
// port back, it stays back.
TEST_F(PortEnd, NoThreadChangesAPortAfterThePassPutItBack) {
    Pty pty;
    const speed_t found = Rate(pty.slave);
    const int status = InChild([&] {
        DWORD error = 0;
        auto port = Open(pty.slave, error);
        if (!port) return 10;
        std::atomic<int> sets{0};
        std::thread([&] {
            for (int i = 0;; ++i) {
                SetRate(*port, i % 2 ? 19200 : 57600);
                ++sets;
            }
        }).detach();
        while (sets.load() < 100) std::this_thread::yield();
        plat::RestoreDevicesForExit();
        // The worker has every chance to go on; it must not.
        const int at = sets.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (Rate(pty.slave) != found) ::_exit(11);
        ::_exit(sets.load() <= at + 1 ? 0 : 12);
    });
    EXPECT_EQ(status, 0) << "10: no port; 11: the port was changed after the pass; 12: the "
                            "worker went on setting the port";
}

// A port opened once the pass has begun is never touched: no lock file, no exclusive mode.
// (The thread that opens it waits for the end the pass brings.)
TEST_F(PortEnd, APortOpenedAfterThePassBeganIsNotTouched) {
    Pty pty;
    const int status = InChild([&] {
        plat::RestoreDevicesForExit();
        std::atomic<bool> returned{false};
        std::thread([&] {
            DWORD error = 0;
            auto port = Open(pty.slave, error);
            returned = true;
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (returned) return 10;
        if (LockFiles() != 0) return 11;
        const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        int exclusive = 0;
        ::ioctl(fd, TIOCGEXCL, &exclusive);
        ::close(fd);
        return exclusive ? 12 : 0;
    });
    EXPECT_EQ(status, 0) << "10: the open went on after the pass; 11: a lock file was left; 12: "
                            "the port was left in exclusive mode";
}

}  // namespace

// A second change of a port begun while one runs, on the same thread or another, is a fault of
// the caller: the program says so and ends instead of waiting forever. The first change's
// thread stays the one the exit pass waits for.
TEST(PortChangeMisuse, ASecondChangeWhileOneRunsEndsTheProgramWithAnError) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Pty pty;
    const int fd = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    plat::posix::SavedLine saved;
    plat::posix::SaveLine(fd, saved);
    const int slot = plat::posix::RestoreSerialAtExit(fd, saved, "");
    ASSERT_GE(slot, 0);
    EXPECT_DEATH(
        {
            plat::posix::BeginPortChange(slot);
            plat::posix::BeginPortChange(slot);
        },
        "internal error: a second change of a port began while one was running");
    EXPECT_DEATH(
        {
            plat::posix::BeginPortChange(slot);
            std::thread([slot] { plat::posix::BeginPortChange(slot); }).join();
        },
        "internal error: a second change of a port began while one was running");
    // One change after another is no fault.
    for (int i = 0; i < 2; ++i) {
        plat::posix::PortChangeScope change(slot);
    }
    plat::posix::ForgetAtExit(slot);
    ::close(fd);
}
