// The Linux COM namespace and the exclusive open, on pseudo-terminals and fake /dev trees.
// Nothing here opens a real device of the machine.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Platform.h"
#include "platform/posix/PosixBackend.h"

namespace fs = std::filesystem;

namespace {

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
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
    // ttyS3 comes after a gap and is not numbered, as Wine stops at the first missing one.
    const char* expected[] = {"", "ttyS0", "ttyS1", "ttyUSB0", "ttyUSB1", "ttyACM0", ""};
    for (int n = 1; n <= 6; ++n) {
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

TEST_F(PrivatePrefix, NoHomeAndNoPrefixIsNoCrash) {
    unsetenv("WINEPREFIX");
    const char* home = getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("HOME");
    plat::posix::SetSystemRoot((root / "empty").string());
    EXPECT_EQ(plat::posix::ComPortPath(1), "");
    EXPECT_EQ(OpenError(1), plat::ERROR_FILE_NOT_FOUND);
    if (home) setenv("HOME", saved.c_str(), 1);
}

}  // namespace
