// What opening ports costs on a machine with many processes. Before each open the program
// asks who else has the device open, which may mean a look through every other process's
// open descriptors; this prints the CPU of a whole search beside 50 and beside 550 idle
// processes, for the walk (one port, a receiver that never matches: six full windows) and
// for the quick search (eight ports at once).
//
//   open_cost_bench [PROGRAM]     PROGRAM: another quorvane-cli to measure
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FindFixture.h"
#include "GpsSim.h"

using namespace std::chrono;
using namespace testsupport;

namespace {

double ChildrenCpu() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Idle processes, each with a few descriptors open, as a desktop's are.
class Idlers {
public:
    explicit Idlers(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (int k = 0; k < 8; ++k) ::dup(2);
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Idlers() {
        for (pid_t p : pids_) ::kill(p, SIGKILL);
        for (pid_t p : pids_) ::waitpid(p, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

// CPU seconds and wall seconds of one find.
std::string program;

std::pair<double, double> Search(bool quick) {
    const std::string prefix = MakeTempDir("open-cost");
    MakePrivateRoot(prefix);
    // The program looks at the machine's processes: its private root gets the real /proc.
    std::filesystem::remove_all(prefix + "/root/proc");
    std::filesystem::create_directory_symlink("/proc", prefix + "/root/proc");
    std::pair<double, double> r;
    {
        gpssim::Simulator gps(prefix + "/dosdevices");
        const int ports = quick ? 8 : 1;
        for (int n = 1; n <= ports; ++n) gps.AddPort(n, gpssim::NoiseReceiver{});
        gps.Start();
        std::vector<std::string> args{QUORVANE_CLI, "find", "other"};
        if (quick) args.push_back("--quick");
        const double before = ChildrenCpu();
        const auto start = steady_clock::now();
        if (!program.empty()) args[0] = program;
        ChildProcess find(args, {{"WINEPREFIX", prefix}, {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
        find.Finish(seconds(120));
        r = {ChildrenCpu() - before, duration<double>(steady_clock::now() - start).count()};
    }
    RemoveTree(prefix);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) program = argv[1];
    // A search's CPU is a few tenths of a second; one run varies by more than the difference
    // sought, so each figure is the median of three.
    constexpr int Runs = 3;
    std::printf("%-8s %-8s %-10s %-24s %-14s %s\n", "search", "idlers", "wall (s)",
                "CPU of each run (s)", "% of one core", "(median)");
    for (bool quick : {false, true}) {
        double median[2] = {};
        int k = 0;
        for (int idlers : {50, 550}) {
            Idlers idle(idlers);
            std::vector<std::pair<double, double>> runs;
            for (int i = 0; i < Runs; ++i) runs.push_back(Search(quick));
            std::vector<std::pair<double, double>> sorted = runs;
            std::sort(sorted.begin(), sorted.end());
            const auto [cpu, wall] = sorted[Runs / 2];
            char each[64] = "";
            for (const auto& r : runs)
                std::snprintf(each + std::strlen(each), sizeof each - std::strlen(each), "%.3f ",
                              r.first);
            median[k++] = 100.0 * cpu / wall;
            std::printf("%-8s %-8d %-10.1f %-24s %.2f\n", quick ? "quick" : "walk", idlers, wall,
                        each, median[k - 1]);
        }
        std::printf("%-8s change from 50 to 550 idle processes: %+.2f points of one core\n\n",
                    quick ? "quick" : "walk", median[1] - median[0]);
    }
    return 0;
}
