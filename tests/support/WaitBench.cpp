/*
 * Gives a benchmark a serial line on which nothing answers, and weighs a call's CPU time against
 * its wall time. The constructor sets WINEPREFIX as its last step, once the port is in place, so
 * Wine programs started afterwards inherit it. The destructor closes the terminal and deletes the
 * directory, but leaves the variable set.
 */
#include "WaitBench.h"

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "ChildProcess.h"

namespace testsupport {

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

SilentPortPrefix::SilentPortPrefix() : prefix_(MakeTempDir("bench")) {
    std::filesystem::create_directories(prefix_ + "/dosdevices");
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("cannot make a pseudo-terminal");
    std::filesystem::create_symlink(::ptsname(master_), prefix_ + "/dosdevices/com1");
    ::setenv("WINEPREFIX", prefix_.c_str(), 1);
}

SilentPortPrefix::~SilentPortPrefix() {
    if (master_ >= 0) ::close(master_);
    RemoveTree(prefix_);
}

void MeasureWait(const std::string& what, const std::function<bool()>& call) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    const bool answered = call();
    const double cpu = CpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // The process clock adds up all threads, so the share can pass 100 %. A call of 2000 ms that
    // burns 10 ms prints 0.50 %.
    std::printf("%-38s wall %7.1f ms  cpu %6.2f ms  = %5.2f %% of one core%s\n", what.c_str(),
                wall * 1e3, cpu * 1e3, 100.0 * cpu / wall, answered ? "  (answered?)" : "");
}

}  // namespace testsupport
