// A port watch whose sources fail: it says so once, pauses, opens them again, and says when
// it watches again; a caller going round Wait() meanwhile gets nothing, never a stream of
// empty returns. The failure is made by lowering the descriptor limit below what poll() is
// asked to watch, in a process of its own.
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Platform.h"
#include "platform/PortWatch.h"
#include "platform/posix/PosixBackend.h"

namespace fs = std::filesystem;

namespace {

TEST(PortWatchTrouble, AFailedSourceIsToldOnceThenWatchedAgain) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtimes need descriptors of their own, which this test takes away:
    // they then report faults of their own making.
    GTEST_SKIP() << "needs a process whose every descriptor is its own";
#endif
    const fs::path prefix = fs::temp_directory_path() / ("quorvane-watch-" + std::to_string(getpid()));
    fs::remove_all(prefix);
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "root/dev");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        plat::posix::SetSystemRoot((prefix / "root").string());
        std::string error;
        auto watch = plat::OpenPortWatch(&error);
        if (!watch) ::_exit(10);
        rlimit was{};
        ::getrlimit(RLIMIT_NOFILE, &was);
        rlimit few = was;
        few.rlim_cur = 2;
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(11);
        // Each Wait() is interrupted beforehand, so its pause ends at once.
        watch->Interrupt();
        if (!watch->Wait().empty()) ::_exit(12);
        const std::string first = watch->TakeTrouble();
        if (first.find("poll: ") != 0 || first.find("trying again") == std::string::npos) ::_exit(13);
        if (!watch->TakeTrouble().empty()) ::_exit(14);
        // Still failing (its sources cannot even be opened): nothing more is said.
        watch->Interrupt();
        if (!watch->Wait().empty()) ::_exit(15);
        if (!watch->TakeTrouble().empty()) ::_exit(16);
        ::setrlimit(RLIMIT_NOFILE, &was);
        watch->Interrupt();
        if (!watch->Wait().empty()) ::_exit(17);
        if (watch->TakeTrouble().find("watching again (") != 0) ::_exit(18);
        if (watch->Sources().empty()) ::_exit(19);
        ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    fs::remove_all(prefix);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0)
        << "10: no watch; 11: no limit; 12/15/17: changes from nowhere; 13: the failure not "
           "told; 14/16: told twice; 18: recovery not told; 19: no source after recovery";
}

}  // namespace
