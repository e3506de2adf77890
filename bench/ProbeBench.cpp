// How long one probe of COM1..COM255 takes, and how much CPU a one-second WaitMs burns.
//
//   quorvane-bench [probes]
//
// The first figure uses this machine's own COM namespace exactly as the program sees it
// (Wine's dosdevices folder when there is one, else /dev/ttyS*, ttyUSB*, ttyACM*): it opens
// the real serial devices, which is what a probe costs here. The second uses a private Wine
// prefix mapping four pseudo-terminals, the same on every machine.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forms/Unit1.h"
#include "platform/Numbers.h"
#include "platform/posix/PosixBackend.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

namespace {

// The port list the probes fill; no port is talked through.
TSearchContext Search{nullptr};

struct Figures {
    double minMs = 0, meanMs = 0, maxMs = 0;
};

Figures TimeProbes(int count) {
    Search.ScanComPorts();  // warm-up: caches, the device list
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        Search.ScanComPorts();
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    Figures f;
    f.minMs = *std::min_element(ms.begin(), ms.end());
    f.maxMs = *std::max_element(ms.begin(), ms.end());
    for (double v : ms) f.meanMs += v;
    f.meanMs /= static_cast<double>(ms.size());
    return f;
}

std::string Found() {
    std::string list;
    int n = 0;
    for (int i = 1; i <= MaxComPort; ++i) {
        if (Search.PortList[i].Exists != 1) continue;
        if (n++ < 8) list += " " + ComPortName(i) + "=" + PortStatusText(Search.PortList[i].Status);
    }
    if (n > 8) list += " ...";
    return std::to_string(n) + " port(s)" + list;
}

void PrintProbe(const char* title, const Figures& f, int count) {
    std::printf("%s\n", title);
    std::printf("  %s\n", Found().c_str());
    std::printf("  %d probes: min %.2f ms, mean %.2f ms, max %.2f ms per probe of 255 ports\n",
                count, f.minMs, f.meanMs, f.maxMs);
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int Run(int probes) {
    std::printf("quorvane-bench: port probe and wait figures\n\n");

    // 1. This machine, as the program sees it.
    const std::string folder = plat::posix::DosDevicesFolder();
    std::string where = folder.empty() ? "/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* (no Wine "
                                         "dosdevices folder)"
                                       : folder;
    Figures host = TimeProbes(probes);
    PrintProbe(("Host COM namespace: " + where).c_str(), host, probes);
    const bool hostHasPorts = [] {
        for (int i = 1; i <= MaxComPort; ++i)
            if (Search.PortList[i].Exists == 1) return true;
        return false;
    }();

    // 2. A private prefix of four pseudo-terminals.
    std::string prefix = (std::filesystem::temp_directory_path() / "qv-bench-XXXXXX").string();
    Figures ptys{};
    std::vector<int> masters;
    if (::mkdtemp(prefix.data())) {
        std::filesystem::create_directory(prefix + "/dosdevices");
        for (int n = 1; n <= 4; ++n) {
            int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) break;
            masters.push_back(m);
            std::filesystem::create_symlink(::ptsname(m),
                                            prefix + "/dosdevices/com" + std::to_string(n));
        }
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        ptys = TimeProbes(probes);
        std::printf("\n");
        PrintProbe(("Private Wine prefix with 4 pseudo-terminals: " + prefix).c_str(), ptys,
                   probes);
        ::unsetenv("WINEPREFIX");
        for (int m : masters) ::close(m);
        std::error_code ec;
        std::filesystem::remove_all(prefix, ec);
    }

    // 3. The CPU a waiting UI thread uses.
    std::printf("\nWaitMs(1000), UI thread idle:\n");
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        const double cpu0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        WaitMs(1000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double pct = 100.0 * (CpuSeconds() - cpu0) / wall;
        worst = std::max(worst, pct);
        std::printf("  wall %.1f ms, CPU %.3f%%\n", wall * 1000.0, pct);
    }

    std::printf("\nGoals:\n");
    std::printf("  probe under 20 ms with no serial hardware: pseudo-terminal prefix %.2f ms %s",
                ptys.meanMs, ptys.meanMs < 20 ? "(met)" : "(NOT met)");
    std::printf("; host %.2f ms %s\n", host.meanMs,
                hostHasPorts ? "(has serial devices: for information)"
                             : host.meanMs < 20 ? "(met)" : "(NOT met)");
    std::printf("  WaitMs under 2%% CPU: worst %.3f%% %s\n", worst,
                worst < 2.0 ? "(met)" : "(NOT met)");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int probes = 20;
    if (argc > 1) {
        const auto n = plat::ParseNumber<int>(argv[1], 1, 100000);
        if (!n) {
            std::fprintf(stderr, "usage: quorvane-bench [PROBES]\n"
                                 "  PROBES: probes per figure, a whole number from 1 to 100000 "
                                 "(default 20)\n");
            return 2;
        }
        probes = *n;
    }
    try {
        return Run(probes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvane-bench: %s\n", e.what());
        return 1;
    }
}
