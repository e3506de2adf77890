// The Linux COM namespace and the exclusive open, on pseudo-terminals and fake /dev trees.
// Nothing here opens a real device of the machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Platform.h"
#include "ui/Application.h"
#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixPortUse.h"
#include "platform/posix/PosixSerial.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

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

// A private prefix with its own dosdevices folder, and the environment pointed at it.
class PrivatePrefix : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() /
               ("quorvane-com-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "dosdevices");
        setenv("WINEPREFIX", root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("WINEPREFIX");
        plat::posix::SetSystemRoot("/");
        fs::remove_all(root);
    }
    void Map(int n, const fs::path& target) {
        fs::create_symlink(target, root / "dosdevices" / ("com" + std::to_string(n)));
    }
    plat::DWORD OpenError(int n) {
        plat::HANDLE h = plat::CreateFile("\\\\.\\COM" + std::to_string(n),
                                          plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                          plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        if (h == plat::INVALID_HANDLE_VALUE) return plat::GetLastError();
        plat::CloseHandle(h);
        return plat::ERROR_SUCCESS;
    }
    fs::path root;
};

TEST_F(PrivatePrefix, OpenErrorsMapToWindowsCodes) {
    Pty free1, held, free41;
    Map(1, free1.slave);
    Map(3, held.slave);
    Map(41, free41.slave);
    Map(4, root / "nowhere");  // dangling
    std::ofstream(root / "plain.txt") << "x";
    Map(5, root / "plain.txt");
    Map(6, root);  // a directory

    int holder = open(held.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(OpenError(1), plat::ERROR_SUCCESS);
    EXPECT_EQ(OpenError(3), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenError(41), plat::ERROR_SUCCESS);
    EXPECT_EQ(OpenError(4), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenError(5), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(OpenError(6), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(OpenError(2), plat::ERROR_FILE_NOT_FOUND);  // no entry at all
    EXPECT_EQ(OpenError(256), plat::ERROR_FILE_NOT_FOUND);
    close(holder);
    EXPECT_EQ(OpenError(3), plat::ERROR_SUCCESS);
}

TEST_F(PrivatePrefix, AnOpenPortIsHeldExclusivelyUntilClosed) {
    Pty pty;
    Map(2, pty.slave);
    plat::HANDLE h = plat::CreateFile("\\\\.\\COM2", plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                      plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenError(2), plat::ERROR_ACCESS_DENIED);
    // Another program that uses flock is kept out too.
    int other = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) {
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    plat::CloseHandle(h);
    EXPECT_EQ(OpenError(2), plat::ERROR_SUCCESS);
}

TEST_F(PrivatePrefix, WithoutDosDevicesPortsAreNumberedLikeWine) {
    fs::remove_all(root / "dosdevices");
    fs::path sys = root / "sys/class/tty";
    fs::create_directories(root / "dev");
    for (const char* node : {"ttyS0", "ttyS1", "ttyS3", "ttyUSB0", "ttyUSB1", "ttyACM0"})
        std::ofstream(root / "dev" / node) << "";
    for (auto [node, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}}) {
        fs::create_directories(sys / node);
        std::ofstream(sys / node / "type") << type << "\n";
    }
    plat::posix::SetSystemRoot(root.string());
    EXPECT_EQ(plat::posix::DosDevicesFolder(), "");
    // Wine stops at the first missing one: ttyS3, after a gap, comes after Wine's ports.
    const char* expected[] = {"", "ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS3", ""};
    for (int n = 1; n <= 7; ++n) {
        std::string path = plat::posix::ComPortPath(n);
        EXPECT_EQ(path.empty() ? "" : fs::path(path).filename().string(), expected[n]) << n;
    }
    // A UART slot with nothing behind it is no port; the other nodes here are plain files.
    EXPECT_EQ(OpenError(2), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenError(1), plat::ERROR_GEN_FAILURE);
    // A new node shows up in the next lookup.
    std::ofstream(root / "dev" / "ttyACM1") << "";
    fs::last_write_time(root / "dev", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_EQ(fs::path(plat::posix::ComPortPath(6)).filename(), "ttyACM1");
}

// With neither WINEPREFIX nor HOME the folder comes from the user database; the check runs
// as a user it has no entry for, so the real ~/.wine is never read.
TEST_F(PrivatePrefix, NoHomeAndNoPrefixIsNoCrash) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a home";
    plat::posix::SetSystemRoot((root / "empty").string());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("WINEPREFIX");
        unsetenv("HOME");
        if (setresuid(0x7ffffff0, 0x7ffffff0, 0x7ffffff0) != 0) _exit(3);
        const bool ok = plat::posix::DosDevicesFolder().empty() &&
                        plat::posix::ComPortPath(1).empty() &&
                        OpenError(1) == plat::ERROR_FILE_NOT_FOUND;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

}  // namespace

namespace {

using plat::posix::PortHolder;

// Another program with the slave open (and not its master), until it goes.
struct Holder {
    pid_t pid = -1;
    std::error_code ec;
    // `watchedBy`: how the test waits until the descriptor is there: the program's own look
    // (true), or the child's descriptor read directly, so the program looks for the first time
    // afterwards (false).
    explicit Holder(const std::string& slave, bool watchedBy = true) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR | O_NOCTTY, 0);
        char sleepArg[] = "sleep", seconds[] = "60";
        char* argv[] = {sleepArg, seconds, nullptr};
        posix_spawnp(&pid, "sleep", &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // Until its descriptor shows.
        for (int i = 0; i < 500 && slave != "/dev/null"; ++i) {
            if (watchedBy ? plat::posix::FindOpeningProcess(SlaveNumber(slave)).pid == pid
                          : fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0", ec) == slave)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Holder() {
        kill(pid, SIGKILL);
        int st;
        waitpid(pid, &st, 0);
    }
    static dev_t SlaveNumber(const std::string& slave) {
        struct stat st{};
        stat(slave.c_str(), &st);
        return st.st_rdev;
    }
};

// A private root: proc is the machine's (other processes are what is looked at), the lock
// folder and sysfs are the test's own.
class HeldPorts : public PrivatePrefix {
protected:
    void SetUp() override {
        PrivatePrefix::SetUp();
        fs::create_directories(root / "run/lock");
        fs::create_directory_symlink("/proc", root / "proc");
        plat::posix::SetSystemRoot(root.string());
    }
    std::string Lock(const std::string& slave) {
        std::string name = slave.substr(5);  // below /dev
        for (char& c : name)
            if (c == '/') c = '_';
        return (root / "run/lock" / ("LCK.." + name)).string();
    }
    static void WriteLock(const std::string& path, int pid) {
        char text[16];
        std::snprintf(text, sizeof text, "%10d\n", pid);
        std::ofstream(path) << text;
    }
};

TEST_F(HeldPorts, PortsOthersUseAreInUseAndSayWhy) {
    Pty byProcess, byLock, byConsole, exclusive, free, staleLock;
    Map(1, byProcess.slave);
    Map(2, byLock.slave);
    Map(3, byConsole.slave);
    Map(4, exclusive.slave);
    Map(5, free.slave);
    Map(6, staleLock.slave);
    Holder holder(byProcess.slave);
    Holder lockOwner("/dev/null");
    WriteLock(Lock(byLock.slave), lockOwner.pid);
    WriteLock(Lock(staleLock.slave), 0x7ffffff0);  // no such process
    // The console, as sysfs names it.
    const dev_t consoleDev = Holder::SlaveNumber(byConsole.slave);
    fs::create_directories(root / "sys/dev/char");
    fs::create_directories(root / "sys/class/tty/console");
    fs::create_symlink("../../devices/virtual/tty/ttyFAKE0",
                       root / "sys/dev/char" /
                           (std::to_string(major(consoleDev)) + ":" +
                            std::to_string(minor(consoleDev))));
    std::ofstream(root / "sys/class/tty/console/active") << "tty0 ttyFAKE0\n";
    // Another program's exclusive mode, which root would get through.
    int excl = open(exclusive.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(excl, 0);
    ASSERT_EQ(ioctl(excl, TIOCEXCL), 0);

    EXPECT_EQ(OpenError(1), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenError(2), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenError(3), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenError(4), plat::ERROR_ACCESS_DENIED);
    // Our own pair: the maker's slave descriptor does not count.
    int ownSlave = open(free.slave.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_EQ(OpenError(5), plat::ERROR_SUCCESS);
    close(ownSlave);
    EXPECT_EQ(OpenError(6), plat::ERROR_SUCCESS);

    PortHolder p = plat::posix::FindPortHolder(byProcess.slave);
    EXPECT_EQ(p.why, PortHolder::Why::Process);
    EXPECT_EQ(p.pid, holder.pid);
    EXPECT_EQ(p.program, "sleep");
    p = plat::posix::FindPortHolder(byLock.slave);
    EXPECT_EQ(p.why, PortHolder::Why::LockFile);
    EXPECT_EQ(p.pid, lockOwner.pid);
    EXPECT_EQ(p.lockFile, Lock(byLock.slave));
    EXPECT_EQ(plat::posix::FindPortHolder(byConsole.slave).why, PortHolder::Why::Console);
    EXPECT_EQ(plat::posix::FindPortHolder(exclusive.slave).why, PortHolder::Why::Exclusive);
    EXPECT_EQ(plat::posix::FindPortHolder(free.slave).why, PortHolder::Why::None);

    // The holder's exclusive mode stays set.
    int stillExclusive = 0;
    ASSERT_EQ(ioctl(excl, TIOCGEXCL, &stillExclusive), 0);
    EXPECT_TRUE(stillExclusive);
    ioctl(excl, TIOCNXCL);  // the mode outlives the descriptor on a pty kept by its master
    close(excl);
    EXPECT_EQ(OpenError(4), plat::ERROR_SUCCESS);
}

// Stands in for a file system that stopped answering: asking about `path` waits until the
// test lets go (or, should the look never let go of it, for a while).
struct HungFileSystem {
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool released = false;
        std::atomic<int> asked{0};
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    explicit HungFileSystem(const std::string& path) {
        plat::posix::SetAttributeHook([s = shared, path](const std::string& asked) {
            if (asked != path) return;
            ++s->asked;
            std::unique_lock<std::mutex> lock(s->m);
            s->cv.wait_for(lock, std::chrono::seconds(10), [&] { return s->released; });
        });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(shared->m);
        shared->released = true;
        shared->cv.notify_all();
    }
    ~HungFileSystem() {
        Release();
        plat::posix::SetAttributeHook(nullptr);
    }
};

// A process holding a file on a file system that no longer answers holds up nothing: the look
// at other processes never asks a file's own file system about anything outside /dev.
TEST_F(HeldPorts, AFileOnAFileSystemThatStoppedAnsweringHoldsUpNoLook) {
    Pty port;
    Map(1, port.slave);
    const std::string file = (root / "on-a-dead-mount").string();
    std::ofstream(file) << "x";
    Holder stuck(file, false);
    Holder holder(port.slave);
    HungFileSystem hung(file);
    EXPECT_EQ(OpenError(1), plat::ERROR_ACCESS_DENIED);
    PortHolder p = plat::posix::FindPortHolder(port.slave);
    EXPECT_EQ(p.why, PortHolder::Why::Process);
    EXPECT_EQ(p.pid, holder.pid);
    EXPECT_EQ(hung.shared->asked.load(), 0);
}

// Should a device itself not answer, the look is cut short after its bound: the port is left
// alone (we cannot tell who uses it), every later question is answered at once while the look
// stays stuck, and the next look after it ends sees the holder again.
TEST_F(HeldPorts, ALookThatHangsIsCutShortAndThePortLeftAlone) {
    Pty port, other;
    Map(1, port.slave);
    Map(2, other.slave);
    Holder holder(port.slave);
    HungFileSystem hung(port.slave);
    EXPECT_EQ(OpenError(1), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(hung.shared->asked.load(), 1);
    bool cutShort = false;
    EXPECT_EQ(plat::posix::FindOpeningProcess(Holder::SlaveNumber(other.slave), &cutShort).why,
              PortHolder::Why::None);
    EXPECT_TRUE(cutShort);
    EXPECT_EQ(OpenError(2), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(hung.shared->asked.load(), 1);  // no second look was stacked on the stuck one

    hung.Release();
    PortHolder p;
    for (int i = 0; i < 500; ++i) {
        p = plat::posix::FindOpeningProcess(Holder::SlaveNumber(port.slave), &cutShort);
        if (!cutShort) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(cutShort);
    EXPECT_EQ(p.pid, holder.pid);
    EXPECT_EQ(OpenError(2), plat::ERROR_SUCCESS);
}

// Between looks the kernel tells of every open of a port's node: our own reopens ask for no
// new look, and a program that opens the port after the first look is still named.
TEST_F(HeldPorts, OnlyAnotherProgramsOpenAsksForAFreshLook) {
    Pty port;
    Map(1, port.slave);
    EXPECT_EQ(OpenError(1), plat::ERROR_SUCCESS);
    const unsigned long long looks = plat::posix::DescriptorLooks();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(OpenError(1), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::posix::FindPortHolder(port.slave).why, PortHolder::Why::None);
    EXPECT_EQ(plat::posix::DescriptorLooks(), looks);

    {
        Holder holder(port.slave, false);
        EXPECT_EQ(OpenError(1), plat::ERROR_ACCESS_DENIED);
        EXPECT_EQ(plat::posix::FindPortHolder(port.slave).pid, holder.pid);
        EXPECT_GT(plat::posix::DescriptorLooks(), looks);
    }
    // Gone: the port it held is free again at once.
    EXPECT_EQ(OpenError(1), plat::ERROR_SUCCESS);
}

// While we hold a port we hold its lock file; at close the port goes back as it was: the
// settings and lines, not exclusive, not locked.
// The look at other processes' descriptors is kept for a moment between opens; a program that
// starts and takes a port right after this one let it go is still seen.
TEST_F(HeldPorts, APortTakenRightAfterWeLetItGoIsInUse) {
    Pty port;
    Map(1, port.slave);
    EXPECT_EQ(OpenError(1), plat::ERROR_SUCCESS);
    Holder holder(port.slave, false);
    EXPECT_EQ(OpenError(1), plat::ERROR_ACCESS_DENIED);
    EXPECT_EQ(plat::posix::FindPortHolder(port.slave).pid, holder.pid);
}

TEST_F(HeldPorts, AnOpenPortIsLockedAndGoesBackAsItWasFound) {
    Pty pty;
    Map(7, pty.slave);
    termios cooked{};
    ASSERT_EQ(tcgetattr(pty.master, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | PARODD | CSTOPB)) | CS7 | PARENB;
    cfsetspeed(&cooked, B9600);
    ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.master, &before), 0);

    plat::HANDLE h = plat::CreateFile("\\\\.\\COM7", plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                      plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    std::ifstream lock(Lock(pty.slave));
    std::string content((std::istreambuf_iterator<char>(lock)), std::istreambuf_iterator<char>());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", getpid());
    EXPECT_EQ(content, expected);
    plat::DCB dcb{};
    ASSERT_TRUE(plat::GetCommState(h, &dcb));
    dcb.BaudRate = 4800;
    dcb.ByteSize = 8;
    dcb.Parity = plat::NOPARITY;
    ASSERT_TRUE(plat::SetCommState(h, &dcb));
    termios during{};
    ASSERT_EQ(tcgetattr(pty.master, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), B4800);
    plat::CloseHandle(h);

    termios after{};
    ASSERT_EQ(tcgetattr(pty.master, &after), 0);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_FALSE(fs::exists(Lock(pty.slave)));
    int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    int exclusive = 1;
    EXPECT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_FALSE(exclusive);
    close(fd);
}

// Only a terminal is opened at all: a FIFO's reader would wake, /dev/null is no port.
TEST_F(HeldPorts, WhatCannotBeASerialPortIsNeverOpened) {
    const fs::path fifo = root / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Map(8, fifo);
    Map(9, "/dev/null");
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        woke = true;
        if (fd >= 0) close(fd);
    });
    EXPECT_EQ(OpenError(8), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(OpenError(9), plat::ERROR_GEN_FAILURE);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(woke);
    int writer = open(fifo.c_str(), O_WRONLY);  // lets the reader go
    reader.join();
    close(writer);
}

// The root and the UI thread are read while other threads set them.
TEST(SharedState, SystemRootAndUiThreadAreReadUnderTheirLocks) {
    const std::string a = "/tmp/" + std::string(200, 'a') + "/";
    const std::string b = "/tmp/" + std::string(300, 'b') + "/";
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) {
            plat::posix::SetSystemRoot(i % 2 ? a : b);
            ui::Application().SetUIThread(std::this_thread::get_id());
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const std::string r = plat::SystemRoot();
        ASSERT_TRUE(r == a || r == b || r == "/") << r.size();
        (void)ui::Application().IsUIThread();
    }
    stop = true;
    setter.join();
    plat::posix::SetSystemRoot("/");
    ui::Application().SetUIThread(std::this_thread::get_id());
}

// A second signal puts every port back from the signal handler while the search's threads
// go on. A port one of them lets go meanwhile keeps its descriptor until the process ends, so
// the pass never changes a device that got the number next, and no port is taken on after it.
TEST(EndingAtOnce, ThePassKeepsThePortsItPutsBackAndTakesNoNewOne) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(10);
        const int fd = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        if (fd < 0) _exit(11);
        plat::posix::SavedLine saved;
        plat::posix::SaveLine(fd, saved);
        const int slot = plat::posix::RestoreSerialAtExit(fd, saved, "");
        termios t{};
        ::tcgetattr(fd, &t);
        const speed_t found = cfgetospeed(&t);
        cfsetspeed(&t, found == B4800 ? B9600 : B4800);  // what the search set
        ::tcsetattr(fd, TCSANOW, &t);
        plat::RestoreDevicesForExit();
        ::tcgetattr(fd, &t);
        if (cfgetospeed(&t) != found) _exit(12);
        // Both wait for the end of the process the pass is about to bring.
        std::atomic<int> returned{0};
        std::thread([&] {
            plat::posix::ForgetAtExit(slot);
            ++returned;
        }).detach();
        std::thread([&] {
            plat::posix::RestoreSerialAtExit(fd, saved, "");
            ++returned;
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        _exit(returned.load() == 0 ? 0 : 13);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0) << "10-11: no pty; 12: the port was not put back; 13: the pass's "
                                     "port was let go, or a new one taken on, after the pass";
}

}  // namespace
