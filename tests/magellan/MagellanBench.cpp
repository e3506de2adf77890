// How much CPU one unanswered Magellan exchange costs: the whole process (the UI thread's
// reply wait and the port's three workers) over the 2000 ms the exchange waits. The port is a
// pseudo-terminal whose far side stays silent, named through a private Wine prefix; a second
// figure has the port closed, so only the wait itself runs.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/Unit1.h"
#include "gps/maggps.h"

namespace {

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Measure(const char* what) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    const std::string version = GetMagellanVersion();
    const double cpu = CpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::printf("%-34s wall %7.1f ms  cpu %6.2f ms  = %5.2f %% of one core%s\n", what,
                wall * 1e3, cpu * 1e3, 100.0 * cpu / wall,
                version.empty() ? "" : "  (answered?)");
}

}  // namespace

int main() {
    char pattern[] = "/tmp/quorvane-magbench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string prefix = pattern;
    std::filesystem::create_directories(prefix + "/dosdevices");
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
    std::filesystem::create_symlink(::ptsname(master), prefix + "/dosdevices/com1");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);

    CreateForms();
    TCommPort& port = *fmMainform->cp1;
    port.OnDataAvail = nullptr;
    port.SetComNumber(cnCOM1);
    port.SetBaudRate(br4800);

    Measure("closed port:");
    if (!port.Open()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i) {
        char what[64];
        std::snprintf(what, sizeof what, "open port, silent line, run %d:", i);
        Measure(what);
    }
    port.Close();
    DestroyForms();
    ::close(master);
    std::filesystem::remove_all(prefix);
    return 0;
}
