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
// Two kinds of line: `--line bytes` runs quorvane-cli against gpssim's pseudo-terminals, which
// carry bytes only (as network serial links and adapters that report no line errors);
// `--line errors` runs the program's own quick search in-process on simulated ports whose
// driver counts framing errors, as a real UART's does (tests/support/SimLineReceiver). On
// both, a receiver heard at a wrong rate sends what a UART at that rate decodes of its
// bursts. Without --line both are measured. Each kind ends with the worst time over the nine
// rates and the median over the six common ones (4800 to 115200).
//
// --cases: the receivers lost today (first burst garbled then GN sentences; Ashtech lines
// with binary payloads; UBX+NMEA with cut frames), each for the quick search and the walk;
// a junk port beside a silent one (the quick search's time to its end); and the false finds
// among ports with no NMEA receiver and NMEA receivers at each rate.
//
//   quick_bench [--no-walk] [--kind magellan|garmin] [--line bytes|errors] [--cases]
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "FindFixture.h"
#include "GpsSim.h"
#include "SimLineReceiver.h"
#include "app/search/QuickSearch.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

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

constexpr unsigned CommonRates[] = {4800, 9600, 19200, 38400, 57600, 115200};
// Every run is bounded: a search that has not ended by then is ended and counted as no find.
constexpr auto RunLimit = seconds(180);

bool Common(unsigned rate) {
    return std::find(std::begin(CommonRates), std::end(CommonRates), rate) != std::end(CommonRates);
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One find on a fresh private prefix whose eight ports are set up by `add`.
template <class Add>
Run Find(bool quick, Add add, std::vector<std::pair<std::string, unsigned>>* every = nullptr) {
    const std::string prefix = MakeTempDir("quick-bench");
    MakePrivateRoot(prefix);
    Run r;
    {
        gpssim::Simulator gps(prefix + "/dosdevices");
        add(gps);
        gps.Start();
        std::vector<std::string> args{QUORVANE_CLI, "find", "other", "--json"};
        if (quick) args.push_back("--quick");
        if (every) args.push_back("--all");
        const auto start = steady_clock::now();
        ChildProcess find(args, {{"WINEPREFIX", prefix}, {"QUORVANE_SYSTEM_ROOT", prefix + "/root"}});
        const ChildResult result = find.Finish(RunLimit);
        r.seconds = duration<double>(steady_clock::now() - start).count();
        r.found = result.exitStatus == 0;
        const auto doc = nlohmann::json::parse(result.out, nullptr, false);
        if (!doc.is_discarded() && doc["receiver"].is_object()) {
            r.port = doc["receiver"]["port"].get<std::string>();
            r.rate = doc["receiver"]["rate"].get<unsigned>();
        }
        if (every && !doc.is_discarded() && doc["receivers"].is_array())
            for (const auto& one : doc["receivers"])
                every->emplace_back(one["port"].get<std::string>(), one["rate"].get<unsigned>());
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

// ---- the line that counts framing errors: the quick search in-process ----

// What an in-process port has at its far end.
struct Far {
    int port;
    gpssim::Receiver receiver;
    unsigned baud = 9600;  // for noise and junk, which have no rate of their own
};

// The quick search (all: every find) over ports 1..8 of a fresh simulated backend; `receivers`
// drive theirs, the rest are silent. Time to the first find, or to the end.
Run QuickInProcess(const std::vector<Far>& far, bool all,
                   std::vector<std::pair<std::string, unsigned>>* every = nullptr) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::vector<std::shared_ptr<plat::sim::SimSerialPeer>> peers;
    for (int n = 1; n <= 8; ++n) peers.push_back(plat::sim::AddSimSerialPort(sim, n));
    std::vector<std::unique_ptr<SimLineReceiver>> line;
    for (const auto& f : far) {
        if (std::holds_alternative<gpssim::SilentReceiver>(f.receiver)) continue;
        line.push_back(std::make_unique<SimLineReceiver>(peers[f.port - 1], f.receiver,
                                                         SimLineReceiver::Options{.baud = f.baud}));
    }
    std::atomic<bool> cancelled{false};
    const auto start = steady_clock::now();
    Run r;
    bool timed = false;
    QuickSearch(TGpsKind::Nmea, {1, 2, 3, 4, 5, 6, 7, 8}, all, cancelled,
                [&] {
                    if (steady_clock::now() - start > RunLimit) cancelled = true;
                },
                [&](const TQuickPortResult& res) {
                    if (res.Event.Result != TQuickOutcome::Found) return;
                    const std::string port = "COM" + std::to_string(res.Event.Number);
                    if (every) every->emplace_back(port, res.Event.Rate);
                    if (r.found) return;
                    r.found = true;
                    r.port = port;
                    r.rate = res.Event.Rate;
                    r.seconds = duration<double>(steady_clock::now() - start).count();
                    timed = true;
                });
    if (!timed) r.seconds = duration<double>(steady_clock::now() - start).count();
    return r;
}

std::vector<Far> EightInProcess(int receiverPort, const gpssim::Receiver& receiver) {
    std::vector<Far> far;
    for (int n = 1; n <= 8; ++n) {
        if (n == receiverPort) far.push_back({n, receiver});
        else if (n % 2) far.push_back({n, gpssim::SilentReceiver{}});
        else far.push_back({n, gpssim::NoiseReceiver{}});
    }
    return far;
}

void PrintRun(const char* line, int p, unsigned rate, const Run& q, const char* walkText = nullptr) {
    std::printf("%-7s %-3d %-7u %-10.2f %-5s %-6s %-7u%s%s%s\n", line, p, rate, q.seconds,
                q.found ? "yes" : "NO", q.port.c_str(), q.rate,
                walkText ? "  walk " : "", walkText ? walkText : "",
                q.found && (q.port != "COM" + std::to_string(p) || q.rate != rate) ? "  WRONG" : "");
}

void Summary(const char* line, const std::vector<std::pair<unsigned, double>>& times) {
    double worst = 0;
    std::vector<double> common;
    for (auto [rate, t] : times) {
        worst = std::max(worst, t);
        if (Common(rate)) common.push_back(t);
    }
    std::printf("%s line: worst over nine rates %.2f s, median over the six common rates %.2f s\n\n",
                line, worst, Median(common));
}

void ErrorsLine() {
    std::printf("line    P   rate    quick (s)  found port   rate\n");
    std::vector<std::pair<unsigned, double>> times;
    for (int p : {1, 8}) {
        for (unsigned rate : Rates) {
            const Run q = QuickInProcess(EightInProcess(p, gpssim::NmeaReceiver{.baud = rate}), false);
            PrintRun("errors", p, rate, q);
            std::fflush(stdout);
            times.emplace_back(rate, q.seconds);
        }
    }
    Summary("errors", times);
}

// ---- --cases ----

struct LostCase {
    const char* name;
    gpssim::NmeaReceiver receiver;
};

void Cases(bool walk) {
    const LostCase lost[] = {
        {"garble-first + GN at 9600", gpssim::NmeaReceiver{.baud = 9600, .talker = "GN", .garbleFirst = true}},
        {"ashtech at 9600", gpssim::NmeaReceiver{.baud = 9600, .ashtech = true}},
        {"ubx cut frames at 9600", gpssim::NmeaReceiver{.baud = 9600, .ubx = true, .cutFrames = true}},
    };
    std::printf("Lost receivers (COM1, beside a silent COM2; bytes line unless said)\n");
    std::printf("%-28s %-16s %-7s %-10s %s\n", "case", "search", "found", "time (s)", "port/rate");
    const auto row = [](const char* name, const char* search, const Run& r) {
        std::printf("%-28s %-16s %-7s %-10.2f %s\n", name, search, r.found ? "yes" : "NO", r.seconds,
                    r.found ? (r.port + " at " + std::to_string(r.rate)).c_str() : "-");
        std::fflush(stdout);
    };
    for (const auto& c : lost) {
        const auto two = [&](gpssim::Simulator& gps) {
            gps.AddPort(1, c.receiver);
            gps.AddPort(2, gpssim::SilentReceiver{});
        };
        row(c.name, "quick", Find(true, two));
        if (walk) row(c.name, "walk", Find(false, two));
        std::vector<Far> far{{1, c.receiver}};
        row(c.name, "quick (errors)", QuickInProcess(far, false));
    }

    std::printf("\nJunk port (B5 62 01 07 over and over) beside a silent port, no receiver\n");
    const Run junk = Find(true, [](gpssim::Simulator& gps) {
        gps.AddPort(1, gpssim::NoiseReceiver{.pattern = gpssim::kJunkPattern});
        gps.AddPort(2, gpssim::SilentReceiver{});
    });
    std::printf("bytes line:  quick search ended after %.2f s, %s\n", junk.seconds,
                junk.found ? ("FOUND " + junk.port + " at " + std::to_string(junk.rate) + " (false)").c_str()
                           : "no find");
    const Run junkErr = QuickInProcess({{1, gpssim::NoiseReceiver{.pattern = gpssim::kJunkPattern}, 9600}}, false);
    std::printf("errors line: quick search ended after %.2f s, %s\n", junkErr.seconds,
                junkErr.found ? ("FOUND " + junkErr.port + " at " + std::to_string(junkErr.rate) + " (false)").c_str()
                              : "no find");

    // Seven ports without NMEA: silent, noise, junk and receivers in binary modes.
    std::printf("\nFalse finds (quick --all): ports 1-7 silent, noise, junk, ubx 9600, sirf 38400,\n"
                "rtcm3 115200, ubx 460800; port 8 none, then an NMEA receiver at each rate\n");
    const auto sevenBytes = [](gpssim::Simulator& gps) {
        gps.AddPort(1, gpssim::SilentReceiver{});
        gps.AddPort(2, gpssim::NoiseReceiver{});
        gps.AddPort(3, gpssim::NoiseReceiver{.pattern = gpssim::kJunkPattern});
        gps.AddPort(4, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600});
        gps.AddPort(5, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Sirf, .baud = 38400});
        gps.AddPort(6, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Rtcm3, .baud = 115200});
        gps.AddPort(7, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 460800});
    };
    const std::vector<Far> sevenErrors = {
        {2, gpssim::NoiseReceiver{}, 9600},
        {3, gpssim::NoiseReceiver{.pattern = gpssim::kJunkPattern}, 9600},
        {4, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600}},
        {5, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Sirf, .baud = 38400}},
        {6, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Rtcm3, .baud = 115200}},
        {7, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 460800}},
    };
    std::vector<unsigned> nmeaRates{0};
    nmeaRates.insert(nmeaRates.end(), std::begin(Rates), std::end(Rates));
    std::size_t falseBytes = 0, falseErrors = 0, runs = 0;
    std::printf("%-9s %-24s %-24s\n", "port 8", "bytes: finds (false)", "errors: finds (false)");
    for (unsigned rate : nmeaRates) {
        const auto isFalse = [rate](const std::pair<std::string, unsigned>& f) {
            return !(rate && f.first == "COM8" && f.second == rate);
        };
        std::vector<std::pair<std::string, unsigned>> bytesFinds, errorFinds;
        Find(true,
             [&](gpssim::Simulator& gps) {
                 sevenBytes(gps);
                 if (rate) gps.AddPort(8, gpssim::NmeaReceiver{.baud = rate});
                 else gps.AddPort(8, gpssim::SilentReceiver{});
             },
             &bytesFinds);
        std::vector<Far> far = sevenErrors;
        if (rate) far.push_back({8, gpssim::NmeaReceiver{.baud = rate}});
        QuickInProcess(far, true, &errorFinds);
        const auto fb = static_cast<std::size_t>(std::count_if(bytesFinds.begin(), bytesFinds.end(), isFalse));
        const auto fe = static_cast<std::size_t>(std::count_if(errorFinds.begin(), errorFinds.end(), isFalse));
        falseBytes += fb;
        falseErrors += fe;
        ++runs;
        const auto list = [](const std::vector<std::pair<std::string, unsigned>>& finds, std::size_t f) {
            std::string text = std::to_string(finds.size()) + " (" + std::to_string(f) + ")";
            for (const auto& one : finds) text += " " + one.first + "@" + std::to_string(one.second);
            return text;
        };
        std::printf("%-9s %-24s %-24s\n", rate ? std::to_string(rate).c_str() : "none",
                    list(bytesFinds, fb).c_str(), list(errorFinds, fe).c_str());
        std::fflush(stdout);
    }
    std::printf("false finds over %zu runs: bytes line %zu, errors line %zu\n", runs, falseBytes, falseErrors);
}

}  // namespace

int main(int argc, char** argv) {
    bool walk = true;
    bool cases = false;
    std::string kind = "other";
    std::vector<std::string> lines;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-walk") == 0) walk = false;
        else if (std::strcmp(argv[i], "--cases") == 0) cases = true;
        else if (std::strcmp(argv[i], "--kind") == 0 && i + 1 < argc) kind = argv[++i];
        else if (std::strcmp(argv[i], "--line") == 0 && i + 1 < argc) lines.push_back(argv[++i]);
        else {
            std::fprintf(stderr, "usage: quick_bench [--no-walk] [--kind magellan|garmin] "
                                 "[--line bytes|errors] [--cases]\n");
            return 2;
        }
    }
    for (const auto& line : lines) {
        if (line != "bytes" && line != "errors") {
            std::fprintf(stderr, "quick_bench: --line takes bytes or errors\n");
            return 2;
        }
    }
    if (kind != "other") return ExchangeKinds(kind, walk);
    if (cases) {
        Cases(walk);
        return 0;
    }
    if (lines.empty()) lines = {"bytes", "errors"};
    const bool bytesLine = std::find(lines.begin(), lines.end(), "bytes") != lines.end();
    const bool errorsLine = std::find(lines.begin(), lines.end(), "errors") != lines.end();
    if (errorsLine) ErrorsLine();
    if (!bytesLine) return 0;
    double emptyPort = 0;
    if (walk) {
        emptyPort = Find(false, [](gpssim::Simulator& gps) { gps.AddPort(1, gpssim::SilentReceiver{}); }).seconds;
        std::printf("walk over one port without a receiver: %.1f s\n\n", emptyPort);
    }
    std::printf("line    P   rate    quick (s)  found port   rate\n");
    std::vector<std::pair<unsigned, double>> times;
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
            char ratio[48] = "";
            if (walk) std::snprintf(ratio, sizeof ratio, "%s%s", walkText,
                                    walks && q.seconds > 0
                                        ? (" (" + std::to_string(static_cast<int>(w / q.seconds + 0.5)) + "x)").c_str()
                                        : "");
            PrintRun("bytes", p, rate, q, walk ? ratio : nullptr);
            std::fflush(stdout);
            times.emplace_back(rate, q.seconds);
        }
    }
    Summary("bytes", times);
    std::printf("worst case: quick %.2f s", worstQuick);
    if (walk) std::printf(", walk %.1f s, ratio %.0fx", worstWalk, worstWalk / worstQuick);
    std::printf("\n");
    return 0;
}
