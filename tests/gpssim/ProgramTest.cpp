// The gpssim program as other tests drive it: start, "ready", ports, log file, signals.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace gpssim {
namespace {

using std::chrono::milliseconds;
using test::Slave;

// Nothing here is released on its own: the test closes both pipe ends and reaps the process with
// WaitExit.
struct Child {
    pid_t pid = -1;
    int out = -1;  // stdout
    int err = -1;  // stderr
};

// program is taken by value because argv needs writable characters, and for the same reason args
// are copied; both live until posix_spawn returns.
Child Spawn(const std::vector<std::string>& args, std::string program = GPSSIM_PROGRAM) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from holding the original pipe ends. The copies made by dup2
    // on 1 and 2 do not carry the flag, so they stay open in it.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child c;
    int rc = posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to let go of the write ends, or a read from the pipe would not reach end of
    // file when the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    c.out = outPipe[0];
    c.err = errPipe[0];
    return c;
}

// Reads a pipe until `done` or end of file or timeout.
std::string ReadPipe(int fd, const std::function<bool(const std::string&)>& done, milliseconds timeout) {
    std::string got;
    auto end = Clock::now() + timeout;
    while (!(done && done(got))) {
        // Rounded up, so that a last fraction of a millisecond is still waited for; rounding down
        // would give 0 and stop early.
        auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline test, which decides whether
        // to stop.
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[1024];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Waits for the child's exit without polling in a loop; -1 when it did not end in time.
int WaitExit(pid_t pid, milliseconds timeout) {
    // A pidfd becomes readable when its process ends, so one poll with a timeout covers the whole
    // wait.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(timeout.count()));
        close(pidfd);
        if (r <= 0) {
            // A child that overstays is killed and then reaped, so that no process or zombie is
            // left behind.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // Follows the shell's convention: death by SIGTERM, signal 15, gives 143. An expected 0 thus
    // means the program ended by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty string, so the caller's searches find nothing in it.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(GpsSimProgram, ServesPortsUntilSigtermAndCleansUp) {
    test::TempDir dir;
    const std::string dosdevices = dir.path() + "/dosdevices";
    const std::string log = dir.path() + "/sim.log";
    Child c = Spawn({"--dosdevices", dosdevices, "--log", log, "--port", "5:magellan:baud=9600:mode=space",
                     "--port=2:silent", "--port", "3:nmea:file=GPSmap-76S.log"});
    std::string out = ReadPipe(c.out, [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
                               milliseconds(5000));
    ASSERT_NE(out.find("ready\n"), std::string::npos) << out << ReadPipe(c.err, nullptr, milliseconds(100));

    // One "COMn /dev/pts/K" line per port in the order given, each matching its entry.
    std::istringstream lines(out);
    std::vector<std::string> coms;
    std::string name, path;
    while (lines >> name && name != "ready") {
        lines >> path;
        coms.push_back(name);
        char buf[256] = {};
        std::string link = dosdevices + "/" + std::string("com") + name.substr(3);
        ASSERT_GT(readlink(link.c_str(), buf, sizeof buf - 1), 0) << link;
        EXPECT_EQ(std::string(buf), path);
    }
    EXPECT_EQ(coms, (std::vector<std::string>{"COM5", "COM2", "COM3"}));

    {
        Slave port(dosdevices + "/com5", B9600);
        port.Write("$PMGNCMD,VERSION*28\r\n");
        std::string reply = port.ReadUntil([](const std::string& s) { return s.find('\n') != std::string::npos; },
                                           milliseconds(2000));
        EXPECT_EQ(reply, " $PMGNVER,45,3.43,MERIDIAN GOLD*53\r\n");
    }
    // The log is flushed line by line, so it can be read while the program runs.
    std::string text = FileText(log);
    EXPECT_NE(text.find("COM5 rx 24 50 4D 47 4E 43 4D 44 2C 56 45 52 53 49 4F 4E 2A 32 38 0D 0A\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("COM5 event version-request\n"), std::string::npos);
    EXPECT_NE(text.find("COM5 tx 20 24 50 4D 47 4E"), std::string::npos);

    kill(c.pid, SIGTERM);
    // 0 rather than 143 shows the signal was handled instead of killing the program.
    EXPECT_EQ(WaitExit(c.pid, milliseconds(5000)), 0);
    struct stat st {};
    for (const char* com : {"com5", "com2", "com3"}) EXPECT_NE(lstat((dosdevices + "/" + com).c_str(), &st), 0) << com;
    close(c.out);
    close(c.err);
}

TEST(GpsSimProgram, WithoutDosdevicesPrintsPtyPathsAndStopsOnSigint) {
    Child c = Spawn({"--port", "7:garmin"});
    std::string out = ReadPipe(c.out, [](const std::string& s) { return s.find("ready\n") != std::string::npos; },
                               milliseconds(5000));
    ASSERT_EQ(out.rfind("COM7 /dev/pts/", 0), 0u) << out;
    // "COM7 " is five characters. In "COM7 /dev/pts/4\n" the line feed is at 15, so 15 - 5 = 10
    // characters make up the path.
    std::string path = out.substr(5, out.find('\n') - 5);
    {
        Slave port(path, B9600);
        port.Write(GarminFrame(0xFE, ""));
        EXPECT_EQ(ParseGarminFrames(port.ReadUntil(
                      [](const std::string& s) { return ParseGarminFrames(s).size() >= 2; }, milliseconds(2000)))
                      .size(),
                  2u);
    }
    kill(c.pid, SIGINT);
    EXPECT_EQ(WaitExit(c.pid, milliseconds(5000)), 0);
    close(c.out);
    close(c.err);
}

TEST(GpsSimProgram, DiesWithItsParentAndCleansUp) {
    test::TempDir dir;
    const std::string link = dir.path() + "/dosdevices/com1";
    // The shell starts gpssim in the background and exits a little later.
    const std::string script = std::string("'") + GPSSIM_PROGRAM + "' --die-with-parent --dosdevices '" + dir.path() +
                               "/dosdevices' --port 1:silent & sleep 1";
    // The sleep keeps the shell alive for a second, time for gpssim to print its port. The pid
    // here is the shell's, so the exit status below is the shell's too.
    Child c = Spawn({"-c", script}, "/bin/sh");
    // End of file once the shell and gpssim have both gone.
    std::string out = ReadPipe(c.out, nullptr, milliseconds(5000));
    EXPECT_EQ(out.rfind("COM1 /dev/pts/", 0), 0u) << out;
    EXPECT_EQ(WaitExit(c.pid, milliseconds(5000)), 0);
    struct stat st {};
    EXPECT_NE(lstat(link.c_str(), &st), 0);
    close(c.out);
    close(c.err);
}

TEST(GpsSimProgram, BadOptionsExitWithStatusTwo) {
    // Covers no port at all, a missing value, an unknown kind, bad numbers and escapes, an absent
    // capture, a port given twice and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--port"},
        {"--port", "3:gps"},
        {"--port", "3:nmea:baud=fast"},
        {"--port", "3:nmea:close-after=nan"},
        {"--port", R"(3:garmin:desc=\x-1)"},
        {"--port", "3:nmea:file=/no/such/capture.log"},
        {"--port", "3:silent", "--port", "3:silent"},
        {"--bogus"},
    };
    for (const auto& args : cases) {
        Child c = Spawn(args);
        // Read to the end before waiting, so the child cannot block on a full pipe.
        std::string err = ReadPipe(c.err, nullptr, milliseconds(5000));
        // back() on an empty list is undefined, so the case without arguments prints an empty
        // name.
        EXPECT_EQ(WaitExit(c.pid, milliseconds(5000)), 2) << (args.empty() ? "" : args.back());
        EXPECT_EQ(err.rfind("gpssim: ", 0), 0u) << err;
        EXPECT_NE(err.find("usage: gpssim"), std::string::npos) << err;
        close(c.out);
        close(c.err);
    }
}

}  // namespace
}  // namespace gpssim
