#include "app/cli/CliProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/Unit1.h"
#include "app/cli/CliJson.h"
#include "app/cli/CliOutput.h"
#include "app/cli/CliPortInfo.h"
#include "app/cli/CliStatusLine.h"
#include "ui/Application.h"

namespace cli {

namespace {

const char* const Usage =
    "Usage: quorvane-cli COMMAND\n"
    "\n"
    "Commands:\n"
    "  ports [-v] [--json]          list the serial ports COM1..COM255 and their state\n"
    "  find garmin|magellan|other [--json]\n"
    "                               search for a GPS receiver of that type\n"
    "  --help                       show this text\n"
    "  --version                    show the version\n"
    "\n"
    "Options:\n"
    "  -v, --verbose                below each port: its Linux device, USB ids, strings and\n"
    "                               driver, and why a port is in use\n"
    "  --json                       one JSON document on standard output instead of the report\n"
    "\n"
    "Report lines go to standard output, status lines and messages to standard error.\n"
    "Control bytes in report lines are written as \\xNN (two lowercase hex digits).\n"
    "Ctrl-C (SIGINT) or SIGTERM cancels a search; a second one ends the program at once.\n"
    "\n"
    "Exit status of find: 0 a receiver was reported, 1 none was found, 130 cancelled.\n"
    "ports exits 0; a usage error exits 2.\n";

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

void WriteErrLines(const std::string& prefix, const std::string& text) {
    std::string line;
    auto flush = [&] {
        std::fprintf(stderr, "%s%s\n", prefix.c_str(), EscapeLine(line).c_str());
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            flush();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty() || text.empty()) flush();
    std::fflush(stderr);
}

bool StderrIsTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && !(term && std::string(term) == "dumb");
}

// Message boxes of a program without a window: the text goes to standard error and the
// command goes on, as if the user had pressed OK at once.
class CliFrontEnd : public ui::FrontEnd {
public:
    explicit CliFrontEnd(StatusLine& status) : status_(status) {}
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon) override {
        status_.Suspend();
        WriteErrLines(caption.empty() ? std::string() : caption + ": ", text);
        status_.Resume();
    }

private:
    StatusLine& status_;
};

// SIGINT and SIGTERM. The handler only writes a byte to a pipe; a watcher thread hands the
// cancel to the UI thread, which runs it at its next pump, as a click on "Cancel" would be.
std::atomic<int> signalCount{0};
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    if (signalCount.fetch_add(1) > 0) _exit(ExitCancelled);
    const int saved = errno;
    const char c = 'c';
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
    errno = saved;
}

class CancelWatcher {
public:
    bool Start() {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0) return false;
        thread_ = std::thread([this] { Watch(); });
        struct sigaction sa{};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        return true;
    }

    // On the UI thread, once the command has returned.
    void Stop() {
        if (!thread_.joinable()) return;
        const char q = 'q';
        [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &q, 1);
        // A cancel the watcher handed over just now waits for the UI thread to run it.
        ui::Application().ServeHandOversUntil([this] { return finished_.load(); });
        thread_.join();
    }

    bool Cancelled() const { return cancelled_.load(); }

private:
    void Watch() {
        for (;;) {
            char c = 0;
            ssize_t n = ::read(signalPipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == 'q') break;
            if (!cancelled_.exchange(true)) {
                // On a terminal the status line may be showing: start from its beginning.
                std::fprintf(stderr, "%squorvane-cli: cancelling (a second signal ends the "
                                     "program at once)\n",
                             StderrIsTerminal() ? "\r\x1b[K" : "");
                std::fflush(stderr);
            }
            ui::Application().Synchronize([] {
                if (fmMainform) fmMainform->bCancelClick(&fmMainform->bCancel);
            });
        }
        finished_ = true;
        ui::Application().NotifyStateChange();
    }

    std::thread thread_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finished_{false};
};

const char* const GpsTypeNames[] = {"garmin", "magellan", "other"};

// A report line on standard output; with -v, a port line gets the lines of what stands
// behind the port below it.
void WriteReportLine(const std::string& line, bool verbose) {
    std::string text = EscapeLine(line) + "\n";
    int n = 0;
    if (verbose && std::sscanf(line.c_str(), "COM%d  ", &n) == 1 && n >= 1 && n <= MaxComPort &&
        PortList[n].Exists == 1 && line == ComPortName(n) + "  " + PortStatusText(PortList[n].Status)) {
        const PortInfo info = DescribePort(n, PortList[n].Status == psInUse, DetailRoot());
        for (const auto& detail : DetailLines(info)) text += detail + "\n";
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// A machine without any serial port gives an empty report; say where we looked.
void ReportNoPorts() {
    for (int n = 1; n <= MaxComPort; ++n)
        if (PortList[n].Exists == 1) return;
    std::fprintf(stderr, "quorvane-cli: %s\n", NoPortsNote().c_str());
    std::fflush(stderr);
}

}  // namespace

const char* UsageText() { return Usage; }

Arguments ParseArguments(const std::vector<std::string>& args) {
    Arguments a;
    if (args.empty()) {
        a.error = "no command given";
        return a;
    }
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        if (args.size() == 1) a.command = Command::Help;
        else a.error = "unexpected argument '" + args[1] + "'";
        return a;
    }
    if (cmd == "--version") {
        if (args.size() == 1) a.command = Command::Version;
        else a.error = "unexpected argument '" + args[1] + "'";
        return a;
    }
    if (cmd == "ports" || cmd == "find") {
        std::vector<std::string> operands;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json") a.json = true;
            else if (cmd == "ports" && (args[i] == "-v" || args[i] == "--verbose")) a.verbose = true;
            else if (args[i].size() > 1 && args[i][0] == '-') {
                a.error = "unknown option '" + args[i] + "' for " + cmd;
                return a;
            } else operands.push_back(args[i]);
        }
        if (cmd == "ports") {
            if (operands.empty()) a.command = Command::Ports;
            else a.error = "ports takes no argument";
            return a;
        }
        if (operands.size() != 1) {
            a.error = "find needs one GPS type: garmin, magellan or other";
            return a;
        }
        const std::string type = Lower(operands[0]);
        if (type == "garmin") a.gpsType = 0;
        else if (type == "magellan") a.gpsType = 1;
        else if (type == "other") a.gpsType = 2;
        else {
            a.error = "unknown GPS type '" + operands[0] + "' (garmin, magellan or other)";
            return a;
        }
        a.command = Command::Find;
        return a;
    }
    a.error = "unknown command '" + cmd + "'";
    return a;
}

int Run(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Arguments a = ParseArguments(args);
    switch (a.command) {
        case Command::UsageError:
            std::fprintf(stderr, "quorvane-cli: %s\n\n%s", a.error.c_str(), Usage);
            return ExitUsage;
        case Command::Help:
            std::fputs(Usage, stdout);
            return 0;
        case Command::Version:
            std::printf("quorvane-cli %s\n", QUORVANE_VERSION);
            return 0;
        case Command::Ports:
        case Command::Find:
            break;
    }

    // First of all, so that an early Ctrl-C is a cancel too, not the default ending.
    CancelWatcher watcher;
    watcher.Start();

    // Each report line reaches a reader of the pipe as soon as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto& app = ui::Application();
    StatusLine statusLine(stderr, StderrIsTerminal());
    CliFrontEnd frontEnd(statusLine);
    app.SetFrontEnd(&frontEnd);
    CreateForms();
    TfmMainform& form = *fmMainform;

    std::vector<std::string> report;  // for --json
    form.Memo1.Lines.Added.Connect([&form, &a, &statusLine, &report](int index) {
        const std::string& line = form.Memo1.Lines[index];
        statusLine.ReportLine(line);
        if (a.json) {
            report.push_back(line);
            return;
        }
        statusLine.Suspend();
        WriteReportLine(line, a.verbose);
        statusLine.Resume();
    });
    const std::pair<ui::TLabel*, int> labels[] = {
        {&form.Label4, 4}, {&form.Label1, 1}, {&form.Label3, 3}, {&form.Label2, 2}};
    for (auto [label, number] : labels) {
        label->Changed.Connect([label, number, &statusLine] {
            statusLine.LabelChanged(number, label->Caption());
        });
    }

    int status = 0;
    if (a.command == Command::Ports) {
        // The probe pumps nothing and cannot be cancelled; it is over in a moment anyway.
        form.bStart.Click();
    } else if (!watcher.Cancelled()) {
        // A cancel that comes later than this test is handed over and runs inside the
        // command, after the command cleared the flag, so it is not lost.
        form.cGpsType.SetItemIndex(a.gpsType);
        form.bFindGps.Click();
        status = form.ReceiverReported() ? ExitFound : ExitNotFound;
    }

    watcher.Stop();
    if (a.command == Command::Find && watcher.Cancelled()) status = ExitCancelled;
    statusLine.Finish();
    // A find that found something or was cancelled may have ended before any probe.
    if (a.command == Command::Ports || (!form.ReceiverReported() && !watcher.Cancelled()))
        ReportNoPorts();
    if (a.json) {
        const std::string doc =
            a.command == Command::Ports
                ? PortsDocument()
                : FindDocument(GpsTypeNames[a.gpsType], report, form.ReceiverReported(),
                               watcher.Cancelled());
        std::fwrite(doc.data(), 1, doc.size(), stdout);
        std::fflush(stdout);
    }
    // Whatever a closing port may still hand over runs while the window still exists.
    form.FormClose(&form);
    DestroyForms();
    app.SetFrontEnd(nullptr);
    return status;
}

}  // namespace cli
