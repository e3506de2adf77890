// How soon `quorvane-cli find other --quick` names a receiver, beside the walk of "Find GPS".
// Eight ports: one NMEA receiver on port P at rate R, sending one burst a second; the other
// ports alternately silent and noisy. Every R is measured for P = 1 and P = 8.
//
// The walk's times are measured where they are short (P = 1, every R) and for one port with
// no receiver (its six full windows); for P = 8 the walk's time is the sum of seven such
// ports and its P = 1 time, since it tries ports one after the other and spends the same
// fixed windows on each.
//
// With --kind magellan or garmin, the receiver is of that kind, at each rate its exchange is
// tried at, and the time measured is to the found line: the quick search's own next to the
// time one port's exchanges take (the walk of that port alone), and the walk over the eight.
//
//   quick_bench [--no-walk] [--kind magellan|garmin]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FindFixture.h"
#include "GpsSim.h"

using namespace std::chrono;
using namespace testsupport;

namespace {

constexpr unsigned Rates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
// The walk tries these alone; a receiver at a faster rate is the quick search's only.
bool WalkRate(unsigned rate) { return rate <= 115200; }

struct Run {
    double seconds = 0;
    bool found = false;
    std::string port;
    unsigned rate = 0;
};

// One find on a fresh private prefix whose eight ports are set up by `add`.
template <class Add>
Run Find(bool quick, Add add) {
    const std::string prefix = MakeTempDir("quick-bench");
    MakePrivateRoot(prefix);
    Run r;
    {
        gpssim::Simulator gps(prefix + "/dosdevices");
        add(gps);
        gps.Start();
        std::vector<std::string> args{QUORVANE_CLI, "find", "other", "--json"};
        if (quick) args.push_back("--quick");
        const auto start = steady_clock::now();
        ChildProcess find(args, {{"WINEPREFIX", prefix}, {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
        const ChildResult result = find.Finish(seconds(600));
        r.seconds = duration<double>(steady_clock::now() - start).count();
        r.found = result.exitStatus == 0;
        const auto doc = nlohmann::json::parse(result.out, nullptr, false);
        if (!doc.is_discarded() && doc["receiver"].is_object()) {
            r.port = doc["receiver"]["port"].get<std::string>();
            r.rate = doc["receiver"]["rate"].get<unsigned>();
        }
    }
    RemoveTree(prefix);
    return r;
}

void AddEight(gpssim::Simulator& gps, int receiverPort, unsigned rate) {
    for (int n = 1; n <= 8; ++n) {
        if (n == receiverPort) gps.AddPort(n, gpssim::NmeaReceiver{.baud = rate});
        else if (n % 2) gps.AddPort(n, gpssim::SilentReceiver{});
        else gps.AddPort(n, gpssim::NoiseReceiver{});
    }
}

// Seconds from the start of `find TYPE [--quick]` to the first line holding `needle` (the
// program is ended there), on a fresh private prefix whose ports are set up by `add`; < 0
// when it never came.
template <class Add>
double UntilLine(const std::string& type, bool quick, const std::string& needle, Add add) {
    const std::string prefix = MakeTempDir("quick-bench");
    MakePrivateRoot(prefix);
    double took = -1;
    {
        gpssim::Simulator gps(prefix + "/dosdevices");
        add(gps);
        gps.Start();
        std::vector<std::string> args{QUORVANE_CLI, "find", type};
        if (quick) args.push_back("--quick");
        const auto start = steady_clock::now();
        ChildProcess find(args, {{"WINEPREFIX", prefix}, {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
        if (find.WaitForOut(needle, minutes(5)))
            took = duration<double>(steady_clock::now() - start).count();
        find.Signal(SIGTERM);
        find.Finish(seconds(60));
    }
    RemoveTree(prefix);
    return took;
}

// A Magellan or Garmin receiver at each rate of its exchange, on port 1 and port 8 of eight.
int ExchangeKinds(const std::string& type, bool walk) {
    const bool magellan = type == "magellan";
    const std::vector<unsigned> rates =
        magellan ? std::vector<unsigned>{115200, 57600, 38400, 19200, 9600, 4800}
                 : std::vector<unsigned>{9600};
    const std::string kind = magellan ? "Magellan" : "Garmin";
    const auto receiver = [&](unsigned rate) -> gpssim::Receiver {
        if (magellan) return gpssim::MagellanReceiver{.baud = rate};
        return gpssim::GarminReceiver{.baud = rate};
    };
    // The walk's time for a port whose exchange never answers: up to its last miss line.
    double emptyPort = 0;
    if (walk) {
        const std::string lastMiss = magellan ? "None found on Com Port : COM1 at 4800 Baud"
                                              : "None found on Com Port : COM1";
        emptyPort = UntilLine(type, false, lastMiss,
                              [](gpssim::Simulator& gps) { gps.AddPort(1, gpssim::SilentReceiver{}); });
        std::printf("walk: the %s exchanges of one port without a receiver: %.1f s\n\n", kind.c_str(),
                    emptyPort);
    }
    std::printf("%-3s %-7s %-11s %-16s %-16s %s\n", "P", "rate", "quick (s)", "one port (s)",
                "walk of 8 (s)", "quick/one port");
    double worstOver = 0, worstQuick = 0, worstWalk = 0;
    for (int p : {1, 8}) {
        for (unsigned rate : rates) {
            const std::string port = "COM" + std::to_string(p);
            const auto eight = [&](gpssim::Simulator& gps) {
                for (int n = 1; n <= 8; ++n) {
                    if (n == p) gps.AddPort(n, receiver(rate));
                    else if (n % 2) gps.AddPort(n, gpssim::SilentReceiver{});
                    else gps.AddPort(n, gpssim::NoiseReceiver{});
                }
            };
            const double q = UntilLine(type, true, port + ": " + kind + " at " + std::to_string(rate) + " Baud", eight);
            const std::string walkLine = kind + " GPS found on Com Port : ";
            const double one = UntilLine(type, false, walkLine + "COM1",
                                         [&](gpssim::Simulator& gps) { gps.AddPort(1, receiver(rate)); });
            double w = 0;
            if (walk) w = p == 1 ? UntilLine(type, false, walkLine + port, eight) : 7 * emptyPort + one;
            worstQuick = std::max(worstQuick, q);
            worstWalk = std::max(worstWalk, w);
            worstOver = std::max(worstOver, q - one);
            char walkText[32] = "-";
            if (walk) std::snprintf(walkText, sizeof walkText, "%.1f%s", w, p == 1 ? "" : " (sum)");
            std::printf("%-3d %-7u %-11.2f %-16.2f %-16s %+.2f s\n", p, rate, q, one, walkText, q - one);
        }
    }
    std::printf("\nworst case: quick %.2f s (at most %.2f s over one port's exchanges)", worstQuick,
                worstOver);
    if (walk) std::printf(", walk %.1f s, ratio %.0fx", worstWalk, worstWalk / worstQuick);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool walk = true;
    std::string kind = "other";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-walk") == 0) walk = false;
        else if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) kind = argv[++i];
    }
    if (kind != "other") return ExchangeKinds(kind, walk);
    double emptyPort = 0;
    if (walk) {
        emptyPort = Find(false, [](gpssim::Simulator& gps) { gps.AddPort(1, gpssim::SilentReceiver{}); }).seconds;
        std::printf("walk over one port without a receiver: %.1f s\n\n", emptyPort);
    }
    std::printf("%-3s %-7s %-14s %-14s %-8s %s\n", "P", "rate", "quick (s)", "walk (s)", "ratio",
                "found");
    double worstQuick = 0, worstWalk = 0;
    std::map<unsigned, double> walkAtOne;
    for (int p : {1, 8}) {
        for (unsigned rate : Rates) {
            const Run q = Find(true, [&](gpssim::Simulator& gps) { AddEight(gps, p, rate); });
            double w = 0;
            const char* how = "";
            const bool walks = walk && WalkRate(rate);
            if (walks) {
                if (p == 1) {
                    w = Find(false, [&](gpssim::Simulator& gps) { AddEight(gps, p, rate); }).seconds;
                    walkAtOne[rate] = w;
                } else {
                    // Seven ports' full windows, then the receiver's port as at P = 1.
                    w = 7 * emptyPort + walkAtOne[rate];
                    how = " (sum)";
                }
            }
            worstQuick = std::max(worstQuick, q.seconds);
            worstWalk = std::max(worstWalk, w);
            char walkText[32] = "-";
            if (walks) std::snprintf(walkText, sizeof walkText, "%.1f%s", w, how);
            else if (walk) std::snprintf(walkText, sizeof walkText, "not found");
            char ratio[16] = "-";
            if (walks && q.seconds > 0) std::snprintf(ratio, sizeof ratio, "%.0fx", w / q.seconds);
            std::printf("%-3d %-7u %-14.2f %-14s %-8s %s %s at %u%s\n", p, rate, q.seconds, walkText,
                        ratio, q.found ? "yes" : "NO", q.port.c_str(), q.rate,
                        q.found && (q.port != "COM" + std::to_string(p) || q.rate != rate) ? "  WRONG" : "");
        }
    }
    std::printf("\nworst case: quick %.2f s", worstQuick);
    if (walk) std::printf(", walk %.1f s, ratio %.0fx", worstWalk, worstWalk / worstQuick);
    std::printf("\n");
    return 0;
}
