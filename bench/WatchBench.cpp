// What `quorvane-cli watch other` costs and how soon it answers: its CPU while nothing happens
// (it sleeps in the sources' descriptors), and, for a simulated NMEA receiver whose comN link
// appears in the watched dosdevices folder, the time to the arrival line and to the find.
//
//   watch_bench [ROUNDS]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "FindFixture.h"
#include "GpsSim.h"
#include "platform/Numbers.h"

using namespace std::chrono;
using namespace testsupport;

namespace {

// User and system time of a process so far, in seconds.
double CpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? plat::ParseNumber<int>(argv[1], 1, 100).value_or(5) : 5;
    const std::string prefix = MakeTempDir("watch-bench");
    std::filesystem::create_directories(prefix + "/dosdevices");
    MakePrivateRoot(prefix);

    gpssim::Simulator gps;
    for (int round = 1; round <= rounds; ++round)
        gps.AddPort(2 + round, gpssim::NmeaReceiver{.baud = 4800});
    gps.Start();
    ChildProcess watch({QUORVANE_CLI, "watch", "other", "--json"},
                       {{"WINEPREFIX", prefix}, {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
    if (!watch.WaitForOut("\"event\":\"watching\"", seconds(20))) {
        std::fprintf(stderr, "the watch did not start: %s\n", watch.Err().c_str());
        return 1;
    }

    const double idleSeconds = 10;
    const double before = CpuSeconds(watch.Pid());
    std::this_thread::sleep_for(duration<double>(idleSeconds));
    const double idle = CpuSeconds(watch.Pid()) - before;
    std::printf("idle watch: %.3f s CPU in %.0f s = %.3f %% of one core\n", idle, idleSeconds,
                100.0 * idle / idleSeconds);

    std::printf("\n%-6s %-6s %-22s %-22s\n", "round", "port", "link -> arrival line",
                "link -> found line");
    for (int round = 1; round <= rounds; ++round) {
        // A port of its own each round, so each round's lines are told apart.
        const int n = 2 + round;
        const std::string port = "\"port\":\"COM" + std::to_string(n) + "\"";
        const auto start = steady_clock::now();
        std::filesystem::create_symlink(gps.SlavePath(n),
                                        prefix + "/dosdevices/com" + std::to_string(n));
        watch.WaitForOut("\"event\":\"arrived\",\"source\":\"dosdevices\"," + port, seconds(20));
        const auto arrival = steady_clock::now();
        watch.WaitForOut("\"event\":\"found\",\"type\":\"other\"," + port, seconds(30));
        const auto find = steady_clock::now();
        std::printf("%-6d COM%-3d %-22.0f %-22.0f\n", round, n, Ms(arrival - start),
                    Ms(find - start));
    }
    watch.Signal(SIGINT);
    watch.Finish(seconds(10));
    RemoveTree(prefix);
    return 0;
}
