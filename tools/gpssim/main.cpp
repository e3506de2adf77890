// gpssim: simulated GPS receivers on pseudo-terminals, for tests and demonstrations.
#include "GpsSim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: gpssim [--dosdevices DIR] [--log FILE] [--log-times] [--die-with-parent]\n"
    "              --port PORT [--port PORT]...\n"
    "  PORT is N:KIND[:key=value]... with KIND one of nmea, silent, noise, magellan, garmin\n"
    "  e.g. --port 3:nmea:baud=4800:file=GPSmap-76S.log --port 2:garmin:fault=reject\n"
    "  Prints 'COMn /dev/pts/K' per port, then 'ready'; runs until SIGINT or SIGTERM.\n"
    "  See tools/gpssim/README.md for every option.\n";

// Exit status 2 covers everything rejected before the simulator starts: bad arguments, a log file
// that can't be opened, a port that AddPort refuses. Later failures return 1, so a calling script
// can tell the two apart.
int Usage(const std::string& message) {
    std::cerr << "gpssim: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

// Arguments are parsed in full before anything is opened or added, so a bad option late in the
// line leaves no log file or port behind. After that the order matters: ports and log sink, signal
// mask, Start, the port list, then a wait that ends in Stop.
int main(int argc, char** argv) {
    // Read first, so that the later comparison can show whether the parent has exited in the
    // meantime.
    const pid_t parent = getppid();
    std::string dosdevices, logPath;
    bool logTimes = false;
    bool dieWithParent = false;
    std::vector<gpssim::PortSpec> specs;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Accepts both spellings: "--port=3:nmea" yields the text after the '=', while "--port"
        // "3:nmea" takes the next argument and advances i, so the loop does not parse the value as
        // an option.
        auto value = [&](const std::string& name, std::string& out) {
            if (a.rfind(name + "=", 0) == 0) {
                out = a.substr(name.size() + 1);
                return true;
            }
            if (a == name) {
                if (i + 1 >= argc) throw std::invalid_argument(name + " needs a value");
                out = argv[++i];
                return true;
            }
            return false;
        };
        try {
            std::string v;
            if (a == "-h" || a == "--help") {
                std::cout << kUsage;
                return 0;
            } else if (a == "--log-times") {
                logTimes = true;
            } else if (a == "--die-with-parent") {
                dieWithParent = true;
            } else if (value("--dosdevices", v)) {
                dosdevices = v;
            } else if (value("--log", v)) {
                logPath = v;
            } else if (value("--port", v)) {
                specs.push_back(gpssim::ParsePortSpec(v));
            } else {
                return Usage("unknown argument '" + a + "'");
            }
        } catch (const std::invalid_argument& e) {
            return Usage(e.what());
        }
    }
    if (specs.empty()) return Usage("no --port given");

    std::FILE* log = nullptr;
    if (!logPath.empty()) {
        // Mode "w" empties an existing log on every run.
        log = std::fopen(logPath.c_str(), "w");
        if (!log) return Usage("cannot write " + logPath + ": " + std::strerror(errno));
    }

    gpssim::Simulator sim(dosdevices);
    try {
        // The receiver is moved out of each spec, so specs no longer holds usable receivers after
        // this loop.
        for (auto& s : specs) sim.AddPort(s.com, std::move(s.receiver), s.options);
    } catch (const std::exception& e) {
        return Usage(e.what());
    }
    // Zero point for --log-times; it precedes Start, so startup time is included in the stamps.
    const auto t0 = gpssim::Clock::now();
    if (log) {
        sim.SetLogSink([log, logTimes, t0](const std::string& line) {
            if (logTimes) {
                double s = std::chrono::duration<double>(gpssim::Clock::now() - t0).count();
                std::fprintf(log, "%.3f ", s);
            }
            std::fputs(line.c_str(), log);
            std::fputc('\n', log);
            // Flushed per line so a test can read the log while the simulator is still running.
            std::fflush(log);
        });
    }

    // Blocked before the simulator's thread exists, so it inherits the mask and the signals
    // are only ever taken through the signalfd below.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    // Writing to a pipe whose reader has gone then fails with EPIPE instead of killing the process
    // before Stop can run.
    std::signal(SIGPIPE, SIG_IGN);
    // A test that dies without stopping us must not leave ports and symlinks behind: the
    // parent's death arrives as SIGTERM through the same signalfd.
    if (dieWithParent) {
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            std::cerr << "gpssim: prctl: " << std::strerror(errno) << "\n";
            return 1;
        }
        // The death signal covers only a parent that exits after prctl. If it exited earlier, this
        // process has already been reparented: say 500 was saved and getppid now returns 1.
        if (getppid() != parent) return 0;  // gone before we could watch it
    }
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC);
    if (sfd < 0) {
        std::cerr << "gpssim: signalfd: " << std::strerror(errno) << "\n";
        return 1;
    }

    try {
        sim.Start();
    } catch (const std::exception& e) {
        std::cerr << "gpssim: " << e.what() << "\n";
        return 1;
    }
    for (int com : sim.Ports()) std::printf("COM%d %s\n", com, sim.SlavePath(com).c_str());
    std::printf("ready\n");
    // Stdout is fully buffered when it is a pipe, so without this a caller waiting for "ready"
    // would wait forever.
    std::fflush(stdout);

    pollfd p{sfd, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        signalfd_siginfo info;
        // Either signal means stop, so info is not inspected; anything but a complete record goes
        // back to poll.
        if (read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) break;
    }
    // Stop comes before fclose because the log sink writes to this FILE. SIGINT and SIGTERM are
    // still blocked here, so a second Ctrl-C can't cut the shutdown short.
    sim.Stop();
    close(sfd);
    if (log) std::fclose(log);
    return 0;
}
