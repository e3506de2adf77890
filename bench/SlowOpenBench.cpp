// How long one probe of COM1..COM255 takes with four ports whose open takes 5 s (Bluetooth
// ports connecting to remote devices that are off), beside two ports that open at once.
//
//   slow_open_bench [ms-per-slow-open]
//
// "unbounded": each slow open is waited out, as an open with no bound is. "bounded": the
// program's opens, each given up after the bound; then a second probe at once, while the
// abandoned opens are still under way. In-process sim ports: the same on every machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/search/SearchContext.h"
#include "platform/BoundedOpen.h"
#include "platform/sim/SimBackend.h"

namespace {

double ProbeSeconds(TSearchContext& search) {
    const auto t0 = std::chrono::steady_clock::now();
    search.ScanComPorts();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Ports(plat::sim::SimBackend& sim, bool bounded, unsigned ms) {
    sim.AddDevice(plat::sim::ComName(1), nullptr);
    sim.AddDevice(plat::sim::ComName(7), nullptr);
    for (int n : {3, 4, 12, 30}) {
        if (bounded) {
            sim.AddSlowDevice(plat::sim::ComName(n), ms);
        } else {
            sim.AddDevice(plat::sim::ComName(n), [ms](plat::DWORD&) -> std::shared_ptr<plat::KernelObject> {
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                return std::make_shared<plat::KernelObject>();
            });
        }
    }
}

std::string Listed(const TSearchContext& search) {
    std::string s;
    for (int n = 1; n <= MaxComPort; ++n)
        if (search.PortList[n].Exists == 1)
            s += " " + ComPortName(n) + "=" + PortStatusText(search.PortList[n].Status);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned ms = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5000;
    std::printf("probe of COM1..COM255, 4 ports taking %u ms to open, 2 opening at once; bound %u ms\n",
                ms, static_cast<unsigned>(plat::OpenBoundMs));
    {
        plat::sim::SimBackend sim;
        plat::sim::ScopedBackend use(sim);
        Ports(sim, false, ms);
        TSearchContext search{nullptr};
        const double s = ProbeSeconds(search);
        std::printf("unbounded opens:       %6.2f s  %s\n", s, Listed(search).c_str());
    }
    {
        plat::sim::SimBackend sim;
        plat::sim::ScopedBackend use(sim);
        Ports(sim, true, ms);
        TSearchContext search{nullptr};
        const double first = ProbeSeconds(search);
        std::printf("bounded opens:         %6.2f s  %s\n", first, Listed(search).c_str());
        const double again = ProbeSeconds(search);
        std::printf("bounded, probed again: %6.2f s  (the slow opens still under way)\n", again);
    }
    std::fflush(stdout);
    // The abandoned opens end on their own threads; the process need not wait for them.
    std::_Exit(0);
}
