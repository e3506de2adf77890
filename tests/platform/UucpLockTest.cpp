// The UUCP lock file, in a lock folder of the test's own: what waits at a name we once used
// is never written or taken as our lock, a lock's pid is read whole or not at all, and of two
// programs breaking one stale lock exactly one gets the port. No device is opened: a lock
// only names one.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixPortUse.h"

namespace fs = std::filesystem;
using plat::posix::PortHolder;
using plat::posix::UucpLock;

// A contender can be made to lag between finding the lock stale and taking it away: the
// span in which another program may break the same lock and put its own in place. This
// program's removals and moves of files go through here; only the lock's own name waits.
namespace {
std::atomic<int> lagMicros{0};
void LagIfTheLock(const char* path) {
    const int lag = lagMicros.load();
    if (lag == 0 || !path) return;
    const std::string p = path;
    const std::string name = "/LCK..ttyFAKE0";
    if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0)
        ::usleep(static_cast<useconds_t>(lag));
}
}  // namespace

extern "C" int unlink(const char* path) noexcept {
    static const auto real = reinterpret_cast<int (*)(const char*)>(::dlsym(RTLD_NEXT, "unlink"));
    LagIfTheLock(path);
    return real(path);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static const auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    LagIfTheLock(from);
    return real(from, to);
}

namespace {

// No process has this pid: the kernel's limit is far below it.
constexpr int DeadPid = 0x7ffffff0;

std::string HdbText(int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvane-locks-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "run/lock");
        plat::posix::SetSystemRoot(root.string());
    }
    void TearDown() override {
        plat::posix::SetSystemRoot("/");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // The device is only named, never opened; its lock is LCK..ttyFAKE0.
    std::string Device() const { return (root / "dev/ttyFAKE0").string(); }
    fs::path Lock() const { return root / "run/lock/LCK..ttyFAKE0"; }
    void WriteLock(const std::string& text) const {
        std::ofstream(Lock(), std::ios::binary | std::ios::trunc) << text;
    }
    // Every name in the lock folder but the lock itself.
    std::vector<std::string> Others() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root / "run/lock"))
            if (e.path() != Lock()) names.push_back(e.path().filename().string());
        return names;
    }

    fs::path root;
};

// The temporary file used to be LTMP.<pid>, opened without O_EXCL: a file another user made
// there first was truncated, written and linked into place, theirs to change.
TEST_F(LockFolder, AFileWaitingAtTheOldTemporaryNameIsNeitherWrittenNorUsed) {
    const fs::path planted = root / "run/lock" / ("LTMP." + std::to_string(::getpid()));
    const std::string theirs = "not yours\n";
    std::ofstream(planted) << theirs;
    struct stat plantedStat{};
    ASSERT_EQ(::stat(planted.c_str(), &plantedStat), 0);

    UucpLock lock;
    PortHolder holder;
    ASSERT_TRUE(lock.Acquire(Device(), holder));
    ASSERT_EQ(lock.Path(), Lock().string());
    EXPECT_EQ(ReadFile(Lock()), HdbText(::getpid()));
    EXPECT_EQ(ReadFile(planted), theirs);
    struct stat lockStat{};
    ASSERT_EQ(::stat(Lock().c_str(), &lockStat), 0);
    EXPECT_NE(lockStat.st_ino, plantedStat.st_ino);
    EXPECT_EQ(lockStat.st_nlink, 1u);
    // Nothing of ours is left beside the lock.
    EXPECT_EQ(Others(), std::vector<std::string>{planted.filename().string()});

    lock.Release();
    EXPECT_FALSE(fs::exists(Lock()));
    EXPECT_EQ(ReadFile(planted), theirs);
}

// A lock's pid is the whole text (spaces and the newline around it allowed) or the binary int
// of old UUCP; anything else is no pid, like an unreadable lock, and the lock is stale.
TEST_F(LockFolder, ALockWithoutAWholePidIsStale) {
    const int live = static_cast<int>(::getppid());  // alive, and not us
    std::string binary(sizeof(int), '\0');
    std::memcpy(binary.data(), &live, sizeof live);
    struct Case {
        const char* what;
        std::string text;
        bool held;
    };
    const Case cases[] = {
        {"HDB text", HdbText(live), true},
        {"bare digits", std::to_string(live), true},
        {"binary int", binary, true},
        {"dead pid", HdbText(DeadPid), false},
        {"digits then junk", std::to_string(live) + "junk\n", false},
        {"junk then digits", "pid " + std::to_string(live) + "\n", false},
        {"beyond int", "99999999999999999999\n", false},
        {"negative", "-" + std::to_string(live) + "\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        WriteLock(c.text);
        UucpLock lock;
        PortHolder holder;
        EXPECT_EQ(lock.Acquire(Device(), holder), !c.held) << c.what;
        if (c.held) {
            EXPECT_EQ(holder.why, PortHolder::Why::LockFile) << c.what;
            EXPECT_EQ(holder.pid, live) << c.what;
            EXPECT_EQ(ReadFile(Lock()), c.text) << c.what;
        } else {
            EXPECT_EQ(lock.Path(), Lock().string()) << c.what;
            EXPECT_EQ(ReadFile(Lock()), HdbText(::getpid())) << c.what;
        }
        EXPECT_TRUE(Others().empty()) << c.what;
    }
}

struct Outcome {
    int acquired = 0;  // Acquire's answer
    int locked = 0;    // it made the lock file
    int holderPid = 0;
};

// One contender: waits for the start, tries once, reports, and ends without giving the lock
// back, so that the file left names the winner.
[[noreturn]] void Contend(int start, int report, const std::string& device, int lag) {
    lagMicros = lag;
    char go;
    [[maybe_unused]] ssize_t r = ::read(start, &go, 1);  // returns at the start (end of file)
    auto* lock = new UucpLock;
    PortHolder holder;
    Outcome o;
    o.acquired = lock->Acquire(device, holder);
    o.locked = !lock->Path().empty();
    o.holderPid = holder.pid;
    [[maybe_unused]] ssize_t w = ::write(report, &o, sizeof o);
    ::_exit(0);
}

// Two programs find the same stale lock at the same moment, round after round: exactly one of
// them gets the port, the other is told that one holds it, and the lock names the winner.
// Every other round both lag before they take the stale lock away, the second longer, so
// that both have seen it stale when the first puts its own lock in place.
TEST_F(LockFolder, OfTwoProgramsBreakingOneStaleLockExactlyOneWins) {
    constexpr int Rounds = 200;
    for (int round = 0; round < Rounds; ++round) {
        const int lags[2] = {round % 2 ? 2000 : 0, round % 2 ? 6000 : 0};
        WriteLock(HdbText(DeadPid));
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t pids[2];
        int reports[2];
        for (int i = 0; i < 2; ++i) {
            int report[2];
            ASSERT_EQ(::pipe(report), 0);
            pids[i] = ::fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                ::close(start[1]);
                ::close(report[0]);
                Contend(start[0], report[1], Device(), lags[i]);
            }
            ::close(report[1]);
            reports[i] = report[0];
        }
        ::close(start[0]);
        ::close(start[1]);  // both go
        Outcome outcome[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(::read(reports[i], &outcome[i], sizeof outcome[i]),
                      static_cast<ssize_t>(sizeof outcome[i]));
            ::close(reports[i]);
        }
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const int winners = outcome[0].locked + outcome[1].locked;
        ASSERT_EQ(winners, 1) << "round " << round;
        const int w = outcome[0].locked ? 0 : 1;
        const Outcome& winner = outcome[w];
        const Outcome& loser = outcome[1 - w];
        EXPECT_TRUE(winner.acquired) << "round " << round;
        EXPECT_FALSE(loser.acquired) << "round " << round;
        EXPECT_EQ(loser.holderPid, pids[w]) << "round " << round;
        ASSERT_EQ(ReadFile(Lock()), HdbText(pids[w])) << "round " << round;
        ASSERT_TRUE(Others().empty()) << "round " << round;
    }
}

}  // namespace
