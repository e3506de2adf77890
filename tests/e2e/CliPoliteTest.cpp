// quorvane-cli on a machine where other programs use serial ports: it leaves their ports
// alone and every port it searched goes back as it was. Peers are real programs (gpsd) or
// what they leave (UUCP lock files) on pseudo-terminals; the lock folder is private, except
// in the one test that checks the machine's own.
#include <gtest/gtest.h>
#include <termios.h>

#include <atomic>
#include <fstream>

#include "ProgramSupport.h"

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A system root whose proc is the machine's (the programs there are what is looked at) and
// whose lock folder is the test's own.
class PrivateRoot {
public:
    PrivateRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qv-root-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/run/lock");
        std::filesystem::create_directory_symlink("/proc", root_ + "/proc");
    }
    ~PrivateRoot() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& Root() const { return root_; }

private:
    std::string root_;
};

std::vector<std::string> Env(const WinePrefix& prefix, const PrivateRoot& root) {
    return Environment({{"WINEPREFIX", prefix.Root()}, {"QUORVANE_SYSTEM_ROOT", root.Root()},
                        {"QUORVANE_DEBUG", std::nullopt}});
}

bool SameLine(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

bool Opens(pid_t pid, const std::string& path) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code rc;
        if (std::filesystem::read_symlink(e.path(), rc) == path) return true;
    }
    return false;
}

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(CliPolite, APortGpsdHoldsIsInUseAndLeftAlone) {
    Pty gps;
    WinePrefix prefix;
    PrivateRoot root;
    prefix.Map(4, gps.SlavePath());
    const std::string socket = prefix.Root() + "/gpsd.sock";
    const std::string port = std::to_string(20000 + ::getpid() % 20000);
    Process gpsd({"/usr/sbin/gpsd", "-N", "-n", "-S", port, "-F", socket, gps.SlavePath()},
                 Environment({}));
    // Sentences keep gpsd settled on the line as it set it.
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const std::string gga =
            "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
        while (!stop) {
            [[maybe_unused]] ssize_t n = ::write(gps.Master(), gga.data(), gga.size());
            char sink[256];
            while (::read(gps.Master(), sink, sizeof sink) > 0) {
            }
            std::this_thread::sleep_for(100ms);
        }
    });
    ::fcntl(gps.Master(), F_SETFL, ::fcntl(gps.Master(), F_GETFL) | O_NONBLOCK);
    bool opened = false;
    for (int i = 0; i < 100 && !(opened = Opens(gpsd.Pid(), gps.SlavePath())); ++i)
        std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(opened) << "gpsd did not open " << gps.SlavePath();
    std::this_thread::sleep_for(2s);
    termios before{};
    ASSERT_EQ(::tcgetattr(gps.Master(), &before), 0);

    Process ports({QUORVANE_CLI, "ports"}, Env(prefix, root));
    EXPECT_EQ(ports.Finish(), 0);
    EXPECT_EQ(Lines(ports.out), std::vector<std::string>{"COM4  In Use"});
    Process find({QUORVANE_CLI, "find", "other"}, Env(prefix, root));
    EXPECT_EQ(find.Finish(), 1);
    // The search leaves COM4 alone; the one line that names it is the hint after the
    // search's own lines, which tells the user to read from gpsd.
    std::vector<std::string> naming;
    for (const auto& line : Lines(find.out))
        if (line.find("COM4") != std::string::npos) naming.push_back(line);
    ASSERT_EQ(naming.size(), 1u) << find.out;
    EXPECT_EQ(naming[0].rfind("Hint: COM4 is in use, held by gpsd (pid " +
                                  std::to_string(gpsd.Pid()) + ") - gpsd is serving this receiver",
                              0),
              0u)
        << naming[0];

    termios after{};
    ASSERT_EQ(::tcgetattr(gps.Master(), &after), 0);
    EXPECT_TRUE(SameLine(before, after));
    EXPECT_EQ(::waitpid(gpsd.Pid(), nullptr, WNOHANG), 0) << "gpsd ended";
    EXPECT_TRUE(Opens(gpsd.Pid(), gps.SlavePath()));
    stop = true;
    feeder.join();
}

// A live UUCP lock of another program (minicom, say) keeps us out; a stale one does not.
TEST(CliPolite, LockFilesOfOtherProgramsAreHonoured) {
    Pty locked, stale;
    WinePrefix prefix;
    PrivateRoot root;
    prefix.Map(1, locked.SlavePath());
    prefix.Map(2, stale.SlavePath());
    auto lockOf = [&](const Pty& p) {
        return root.Root() + "/run/lock/LCK.." + p.SlavePath().substr(5).replace(3, 1, "_");
    };
    char live[16], dead[16];
    std::snprintf(live, sizeof live, "%10d\n", static_cast<int>(::getpid()));
    std::snprintf(dead, sizeof dead, "%10d\n", 0x7ffffff0);
    std::ofstream(lockOf(locked)) << live;
    std::ofstream(lockOf(stale)) << dead;
    Process ports({QUORVANE_CLI, "ports"}, Env(prefix, root));
    EXPECT_EQ(ports.Finish(), 0);
    EXPECT_EQ(Lines(ports.out), (std::vector<std::string>{"COM1  In Use", "COM2  OK"}));
    EXPECT_TRUE(std::filesystem::exists(lockOf(locked)));
}

// A terminal in cooked mode at 9600 7E1 has exactly those settings again after a cancelled
// search, and a FIFO named as a port is never opened, so its reader never wakes.
TEST(CliPolite, ACancelledSearchPutsTheLineBackAndAFifoIsNeverOpened) {
    Pty line;
    WinePrefix prefix;
    PrivateRoot root;
    prefix.Map(1, line.SlavePath());
    const std::string fifo = prefix.Root() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    prefix.Map(2, fifo);
    // Set and read on the slave side, where a program using the port sets them.
    const int slave = ::open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios cooked{};
    ASSERT_EQ(::tcgetattr(slave, &cooked), 0);
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_iflag |= ICRNL;
    cooked.c_oflag |= OPOST;
    cooked.c_cflag = (cooked.c_cflag & ~(CSIZE | PARODD | CSTOPB)) | CS7 | PARENB;
    cfsetspeed(&cooked, B9600);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &cooked), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        int fd = ::open(fifo.c_str(), O_RDONLY);
        woke = true;
        if (fd >= 0) ::close(fd);
    });

    Process ports({QUORVANE_CLI, "ports"}, Env(prefix, root));
    EXPECT_EQ(ports.Finish(), 0);
    EXPECT_EQ(Lines(ports.out), (std::vector<std::string>{"COM1  OK", "COM2  General Failure"}));

    Process find({QUORVANE_CLI, "find", "magellan"}, Env(prefix, root));
    ASSERT_TRUE(find.ReadUntil(
        [](const std::string&, const std::string& err) {
            return err.find("Com Port : COM1") != std::string::npos;
        },
        30s))
        << find.err;
    termios during{};
    for (int i = 0; i < 50; ++i) {
        ::tcgetattr(slave, &during);
        if (!SameLine(before, during)) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(SameLine(before, during)) << "the search never set the line";
    find.Signal(SIGTERM);
    EXPECT_EQ(find.Finish(30s), 143);
    EXPECT_EQ(Lines(find.out).back(), "Cancelled");
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    ::close(slave);
    EXPECT_TRUE(SameLine(before, after));
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_TRUE(after.c_lflag & ICANON);
    // The pty driver keeps 8 bits and no parity whatever it is told, so 7E1 reads back as
    // the driver holds it; what the driver keeps is what must come back.

    EXPECT_FALSE(woke);
    int writer = ::open(fifo.c_str(), O_WRONLY);
    reader.join();
    ::close(writer);
}

// SIGPIPE ignored and the reader gone after the first line: the search stops within seconds
// and says so with its status, instead of running on for minutes unheard.
TEST(CliPolite, AClosedStandardOutputStopsTheSearch) {
    Pty silent;
    WinePrefix prefix;
    PrivateRoot root;
    prefix.Map(1, silent.SlavePath());
    std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" find other",
                                     QUORVANE_CLI};
    Process find(argv, Env(prefix, root));
    ASSERT_TRUE(find.ReadUntil([](const std::string& out,
                                  const std::string&) { return !out.empty(); },
                               30s));
    const auto start = std::chrono::steady_clock::now();
    find.CloseOut();
    const int status = find.Finish(60s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_LT(took, 20s);  // the search of one silent port alone takes half a minute
    EXPECT_NE(find.err.find("standard output was closed"), std::string::npos) << find.err;
}

// With standard output and error closed at start, nothing the program opens takes their
// place (a status line written into the signal pipe would read as a cancel).
TEST(CliPolite, ClosedStandardDescriptorsAreNotReused) {
    WinePrefix prefix;
    PrivateRoot root;
    Process find({QUORVANE_CLI, "find", "other"}, Env(prefix, root), {}, {1, 2});
    EXPECT_EQ(find.Finish(), 1);
}

// QUORVANE_DEBUG=1: one line per failed device call with the Linux reason behind the code.
TEST(CliPolite, DebugTraceNamesTheDeviceAndTheErrno) {
    Pty held;
    held.Hold();
    WinePrefix prefix;
    PrivateRoot root;
    prefix.Map(3, prefix.Root() + "/gone");
    prefix.Map(5, held.SlavePath());
    auto env = Env(prefix, root);
    {
        Process ports({QUORVANE_CLI, "ports"}, env);
        EXPECT_EQ(ports.Finish(), 0);
        EXPECT_EQ(ports.err, "");
    }
    env.push_back("QUORVANE_DEBUG=1");
    Process ports({QUORVANE_CLI, "ports"}, env);
    EXPECT_EQ(ports.Finish(), 0);
    EXPECT_EQ(Lines(ports.out), std::vector<std::string>{"COM5  In Use"});
    const auto err = Lines(ports.err);
    ASSERT_EQ(err.size(), 2u) << ports.err;
    EXPECT_EQ(err[0], "COM3 -> " + prefix.DosDevices() + "/com3: stat: ENOENT (No such file or "
                      "directory) -> 2");
    EXPECT_EQ(err[1], "COM5 -> " + held.SlavePath() +
                          ": flock: EAGAIN (Resource temporarily unavailable) -> 5");
}

// The machine's own lock folder, as root: the lock appears while the port is searched and is
// gone afterwards. Only a pseudo-terminal, whose lock name (LCK..pts_N) no real port has.
TEST(CliPoliteRealLockFolder, PtyLockIsTakenAndGivenBackInRunLock) {
    if (::geteuid() != 0 || ::access("/run/lock", W_OK) != 0)
        GTEST_SKIP() << "needs root and a writable /run/lock";
    Pty silent;
    WinePrefix prefix;
    prefix.Map(1, silent.SlavePath());
    const std::string lock = "/run/lock/LCK.." + silent.SlavePath().substr(5).replace(3, 1, "_");
    ASSERT_FALSE(std::filesystem::exists(lock));
    Process find({QUORVANE_CLI, "find", "other"},
                 Environment({{"WINEPREFIX", prefix.Root()}, {"QUORVANE_SYSTEM_ROOT", std::nullopt}}));
    ASSERT_TRUE(find.ReadUntil(
        [](const std::string&, const std::string& err) {
            return err.find("Com Port : COM1") != std::string::npos;
        },
        30s));
    bool seen = false;
    for (int i = 0; i < 100 && !(seen = std::filesystem::exists(lock)); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(seen);
    if (seen) {
        std::ifstream in(lock);
        int pid = 0;
        in >> pid;
        EXPECT_EQ(pid, find.Pid());
    }
    find.Signal(SIGTERM);
    EXPECT_EQ(find.Finish(30s), 143);
    EXPECT_FALSE(std::filesystem::exists(lock));
}
