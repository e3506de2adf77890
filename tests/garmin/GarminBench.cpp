// How much CPU the Garmin reply waits cost. Serial: one unanswered product query on a
// pseudo-terminal whose far side stays silent (the 500 ms window; the whole process, with the
// port's three workers), named through a private Wine prefix. USB: a read request that gets no
// answer on the simulated unit (the 1200 ms limit).
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "app/Unit1.h"
#include "gps/gargps.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"

namespace {

// The process clock adds up the CPU time of every thread, so work done on a port's worker threads
// counts as well as the caller's.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Takes both clocks before and after the run and prints the differences. A true result means an
// answer came, which marks the line "(answered?)" because the wait did not run to its limit.
void Measure(const char* what, const std::function<bool()>& run) {
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = CpuSeconds();
    const bool answered = run();
    const double cpu = CpuSeconds() - cpu0;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    // For example, 5 ms of CPU over a 500 ms wait prints 1.00 %. Several busy threads together
    // could exceed 100 %.
    std::printf("%-38s wall %7.1f ms  cpu %6.2f ms  = %5.2f %% of one core%s\n", what,
                wall * 1e3, cpu * 1e3, 100.0 * cpu / wall, answered ? "  (answered?)" : "");
}

}  // namespace

int main() {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/quorvane-garbench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::string prefix = pattern;
    std::filesystem::create_directories(prefix + "/dosdevices");
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
    // The link gives the terminal's slave side the name com1, and has to exist before the port is
    // opened.
    std::filesystem::create_symlink(::ptsname(master), prefix + "/dosdevices/com1");
    ::setenv("WINEPREFIX", prefix.c_str(), 1);

    CreateForms();
    TCommPort& port = *fmMainform->cp1;
    port.OnDataAvail = nullptr;
    port.SetComNumber(cnCOM1);
    port.SetBaudRate(br9600);
    if (!port.Open()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i) {
        char what[64];
        std::snprintf(what, sizeof what, "serial query, silent line, run %d:", i);
        // An empty product string is the expected outcome here, and gives false.
        Measure(what, [] { return !GetGarminSerialProduct().empty(); });
    }
    port.Close();

    {
        // Locals are destroyed in reverse order, so the scoped backend ends before the simulation
        // it refers to.
        plat::sim::SimBackend sim;
        plat::sim::ScopedBackend use(sim);
        auto unit = plat::sim::SimGarminUsb::Create();
        unit->Register(sim, "/dev/bus/usb/001/002");
        GarminUsbHandle = plat::CreateFile("/dev/bus/usb/001/002",
                                           plat::GENERIC_READ | plat::GENERIC_WRITE, 3,
                                           plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        GarminUsbMode = true;
        Measure("USB read, no answer:", [] {
            GarminUsbArea area{};
            std::int32_t count = 0;
            // Only a result of 2 counts as no answer; any other value marks the line.
            return ReadGarminUsb(count, area) != 2;
        });
        // Closed inside the block, while the simulated backend is still in place.
        CloseGarminUsb();
    }
    DestroyForms();
    ::close(master);
    std::filesystem::remove_all(prefix);
    return 0;
}
