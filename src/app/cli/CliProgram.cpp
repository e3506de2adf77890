#include "app/cli/CliProgram.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "app/system/PortDetails.h"
#include "app/commands/Commands.h"
#include "app/system/PortWatcher.h"
#include "app/commands/Report.h"
#include "app/search/GpsKinds.h"
#include "app/cli/CliJson.h"
#include "app/cli/CliPortInfo.h"
#include "app/cli/CliStatusLine.h"
#include "platform/EndNotices.h"
#include "platform/Platform.h"
#include "platform/PortWatch.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

namespace cli {

namespace {

const char* const Usage =
    "Usage: quorvane-cli COMMAND\n"
    "\n"
    "Commands:\n"
    "  ports [-v] [--json]          list the serial ports COM1..COM255 and their state\n"
    "  find garmin|magellan|other [--json | --emit gpsd|udev]\n"
    "                               search for a GPS receiver of that type\n"
    "  find garmin|magellan|other --quick [--all] [--json]\n"
    "                               search every port at once and name the first\n"
    "                               receiver found (--all: every one)\n"
    "  watch [garmin|magellan|other] [--once] [--json]\n"
    "                               list the serial ports there, then report them as they\n"
    "                               appear and go; with a type, search each new port for\n"
    "                               such a receiver\n"
    "  switch-to-nmea COMn [--save] [--json]\n"
    "                               turn NMEA output on in a u-blox or SiRF receiver heard\n"
    "                               talking its binary protocol on COMn (nothing is sent\n"
    "                               to any other); --save also stores it in the receiver\n"
    "  --help                       show this text\n"
    "  COMMAND --help               show that command's usage and options\n"
    "  --version                    show the version\n"
    "\n"
    "Options:\n"
    "  -v, --verbose                below each port: its Linux device, USB ids, strings and\n"
    "                               driver, and why a port is in use\n"
    "  --json                       one JSON document on standard output instead of the report\n"
    "                               (watch: one JSON object per line)\n"
    "  --once                       watch: end once a receiver was found\n"
    "  --emit gpsd                  find: print /etc/default/gpsd settings for the receiver\n"
    "                               found on a serial port (the report goes to standard error)\n"
    "  --emit udev                  find: print a udev rule naming it /dev/gps0 and keeping\n"
    "                               ModemManager off it; neither is written to any file\n"
    "\n"
    "Report lines go to standard output, status lines and messages to standard error.\n"
    "Every byte of a report line outside 0x20-0x7e other than tab is written as \\xNN\n"
    "(two lowercase hex digits), so the output is plain ASCII.\n"
    "Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGQUIT cancels a search; a second one ends the\n"
    "program at once. Either way every port is put back as it was found.\n"
    "A search whose standard output goes away stops as a cancelled one does.\n"
    "\n"
    "Exit status of find: 0 a receiver was reported, 1 none was found, 128 + the number of\n"
    "the first signal when cancelled (130 SIGINT, 143 SIGTERM, 129 SIGHUP, 131 SIGQUIT),\n"
    "141 standard output was closed. switch-to-nmea exits 0 when the receiver sends NMEA\n"
    "afterwards (or did already), 1 when not, and as find does when cancelled.\n"
    "ports exits 0; a usage error exits 2 (with --json it also writes a JSON document\n"
    "saying so on standard output). watch --once\n"
    "exits as find does; watch without it runs until a signal ends it (128 + its number),\n"
    "and exits 1 when ports cannot be watched here.\n"
    "\n"
    "Environment:\n"
    "  QUORVANE_DEBUG=1             one line on standard error per failed device call\n"
    "  QUORVANE_SYSTEM_ROOT=DIR     read /dev, /proc, /sys and the lock folders below DIR\n";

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

bool StderrIsTerminal() { return plat::IsInteractiveTerminal(stderr); }

// Message boxes of a program without a window: the text goes to standard error and the
// command goes on, as if the user had pressed OK at once.
class TCliFrontEnd : public ui::FrontEnd {
public:
    explicit TCliFrontEnd(TStatusLine& status) : status_(status) {}
    // While a watch sleeps in its sources, a hand-over (a cancel) must wake it.
    void SetWaker(std::function<void()> waker) {
        std::lock_guard<std::mutex> lock(m_);
        waker_ = std::move(waker);
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(m_);
        if (waker_) waker_();
    }
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon) override {
        status_.Suspend();
        WriteErrLines(caption.empty() ? std::string() : caption + ": ", text);
        status_.Resume();
    }

private:
    TStatusLine& status_;
    std::mutex m_;
    std::function<void()> waker_;
};

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C, Ctrl-Break and the console closing on
// Windows). A watcher thread hands the first one's cancel to the UI thread, which runs it at
// its next pump, as a click on "Cancel" would be.
class TCancelWatcher {
public:
    // The commands a cancel goes to; none while there are none yet, or any more.
    void SetCommands(TGpsCommands* commands) { commands_ = commands; }

    bool Start() {
        if (!plat::WatchEndRequests()) return false;
        thread_ = std::thread([this] { Watch(); });
        return true;
    }

    // On the UI thread, once the command has returned.
    void Stop() {
        if (!thread_.joinable()) return;
        plat::PostEndNotice(plat::EndNotice::Stop);
        // A cancel the watcher handed over just now waits for the UI thread to run it.
        ui::Application().ServeHandOversUntil([this] { return finished_.load(); });
        thread_.join();
    }

    bool Cancelled() const { return cancelled_.load(); }
    // The signal that cancelled: a search so ended exits with 128 + its number.
    int Signal() const { return plat::FirstEndRequest(); }
    bool OutputLost() const { return outputLost_.load(); }

    // From the UI thread, when a report line could not be written.
    static void LoseOutput() { plat::PostEndNotice(plat::EndNotice::OutputLost); }

private:
    void Watch() {
        for (;;) {
            const plat::EndNotice notice = plat::NextEndNotice();
            if (notice == plat::EndNotice::None || notice == plat::EndNotice::Stop) break;
            // The report has no reader any more: the search stops as on a cancel.
            if (notice == plat::EndNotice::OutputLost) {
                outputLost_ = true;
            } else if (!cancelled_.exchange(true)) {
                // On a terminal the status line may be showing: start from its beginning.
                std::fprintf(stderr, "%squorvane-cli: cancelling (a second signal ends the "
                                     "program at once)\n",
                             StderrIsTerminal() ? "\r\x1b[K" : "");
                std::fflush(stderr);
            }
            // Run by the UI thread, which alone sets and clears the commands.
            ui::Application().Synchronize([this] {
                if (commands_) commands_->Cancel();
            });
        }
        finished_ = true;
        ui::Application().NotifyStateChange();
    }

    TGpsCommands* commands_ = nullptr;  // the UI thread's alone
    std::thread thread_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> outputLost_{false};
    std::atomic<bool> finished_{false};
};

// A report line on standard output. False when standard output has gone away.
bool WriteReportLine(const std::string& line) {
    std::fflush(stdout);
    return plat::WriteWhole(stdout, EscapeLine(line) + "\n");
}

// With -v, the lines of what stands behind a listed port, below its report line.
bool WritePortDetails(const ev::PortListed& port) {
    std::string text;
    const portdetails::PortInfo info =
        portdetails::DescribePort(port.Number, port.Status == psInUse);
    for (const auto& detail : DetailLines(info)) text += detail + "\n";
    std::fflush(stdout);
    return plat::WriteWhole(stdout, text);
}

// What the command's events said, for the exit status and --json.
struct TFindRecord {
    std::optional<ev::ReceiverFound> receiver;  // the first receiver reported
    std::vector<ev::ReceiverFound> every;       // all of them (find --quick --all)
    bool cancelledLine = false;                 // a search wrote its "Cancelled" line
    std::vector<ev::Hint> hints;                // after the searches' own lines
    std::vector<ev::FixStatus> fixes;           // after each NMEA find
    std::vector<SkippedPortHint> skipped;       // In Use ports with a known holder
    std::vector<ev::QuickPortEnded> ports;      // each port's outcome (find --quick)
    bool quickRan = false;                      // the quick search listened to the ports
    std::optional<ev::SwitchEnded> switched;    // switch-to-nmea's outcome

    void Take(const TSearchEvent& event) {
        if (const auto* found = std::get_if<ev::ReceiverFound>(&event)) {
            if (!receiver) receiver = *found;
            every.push_back(*found);
        } else if (std::holds_alternative<ev::Cancelled>(event)) {
            cancelledLine = true;
        } else if (const auto* hint = std::get_if<ev::Hint>(&event)) {
            hints.push_back(*hint);
        } else if (const auto* fix = std::get_if<ev::FixStatus>(&event)) {
            fixes.push_back(*fix);
        } else if (const auto* held = std::get_if<ev::HeldPort>(&event)) {
            skipped.push_back({held->Port.number, held->Port.cause, HeldPortHint(held->Port)});
        } else if (const auto* unported = std::get_if<ev::UnportedDevice>(&event)) {
            skipped.push_back({0, "no port", UnportedHint(unported->Receiver)});
        } else if (const auto* port = std::get_if<ev::QuickPortEnded>(&event)) {
            ports.push_back(*port);
        } else if (std::holds_alternative<ev::QuickStarted>(event)) {
            quickRan = true;
        } else if (const auto* ended = std::get_if<ev::SwitchEnded>(&event)) {
            switched = *ended;
        }
    }
};

// A machine without any serial port gives an empty report; say where we looked.
void ReportNoPorts(const TSearchContext& search) {
    for (int n = 1; n <= MaxComPort; ++n)
        if (search.PortList[n].Exists == 1) return;
    std::fprintf(stderr, "quorvane-cli: %s\n", NoPortsNote().c_str());
    std::fflush(stderr);
}

// A node that has just appeared may still be getting its owner and mode from udev: it is
// tried again for up to 2 s before its state is taken as it is.
TPortEntry AwaitOpenable(int n, const std::atomic<bool>& cancelled) {
    auto& app = ui::Application();
    TPortEntry entry = ProbeComPort(n);
    for (int i = 0; i < 20 && entry.Status != psOK && !cancelled; ++i) {
        app.WaitForWork(100);
        app.RunHandOvers();
        entry = ProbeComPort(n);
    }
    return entry;
}

// --emit: the configuration for a receiver found on a serial port, on standard output. False
// when standard output has gone away.
bool EmitConfiguration(const std::string& what, const TFindRecord& record) {
    const ev::ReceiverFound* found = record.receiver ? &*record.receiver : nullptr;
    if (!found || found->Connection != TConnection::Serial) {
        std::fprintf(stderr, "quorvane-cli: %s\n",
                     found ? "the receiver was found on USB or as a drive, not on a serial "
                             "port: there is no serial configuration to print"
                           : "no receiver found: there is no configuration to print");
        return true;
    }
    const portdetails::PortInfo info = portdetails::DescribePort(found->Number, false);
    const std::string text = what == "gpsd"
                                 ? portdetails::GpsdSettings(info, found->Number, found->Rate)
                                 : portdetails::UdevRule(info, found->Number, found->Rate);
    std::fflush(stdout);
    return plat::WriteWhole(stdout, text);
}

}  // namespace

const char* UsageText() { return Usage; }

namespace {

const char* const CommandNames[] = {"ports", "find", "watch", "switch-to-nmea"};

bool IsCommand(const std::string& name) {
    return std::find(std::begin(CommandNames), std::end(CommandNames), name) !=
           std::end(CommandNames);
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// The options each command takes, as the usage's option lines begin.
std::vector<std::string> OptionsOf(const std::string& command) {
    if (command == "ports") return {"-v, --verbose", "--json"};
    if (command == "find") return {"--json", "--emit gpsd", "--emit udev"};
    if (command == "watch") return {"--json", "--once"};
    return {"--json"};
}

// The entries of one section of the usage ("Commands:" or "Options:"): each is its first line
// and the lines indented below it.
std::vector<std::string> UsageEntries(const std::string& section) {
    const std::string usage = Usage;
    std::vector<std::string> entries;
    std::size_t at = usage.find("\n" + section + "\n");
    if (at == std::string::npos) return entries;
    at += section.size() + 2;
    while (at < usage.size() && usage[at] != '\n') {
        const std::size_t end = usage.find('\n', at);
        const std::string line = usage.substr(at, end - at + 1);
        if (line.rfind("    ", 0) == 0 && !entries.empty()) entries.back() += line;
        else entries.push_back(line);
        at = end + 1;
    }
    return entries;
}

}  // namespace

std::string CommandUsageText(const std::string& command) {
    std::string text = "Usage:\n";
    for (const auto& entry : UsageEntries("Commands:"))
        if (entry.rfind("  " + command + " ", 0) == 0) text += entry;
    text += "\nOptions:\n";
    for (const auto& entry : UsageEntries("Options:"))
        for (const auto& option : OptionsOf(command))
            if (entry.rfind("  " + option + " ", 0) == 0) text += entry;
    return text + "\nquorvane-cli --help tells every command, the exit statuses and the "
                  "environment.\n";
}

Arguments ParseArguments(const std::vector<std::string>& args) {
    Arguments a;
    if (args.empty()) {
        a.error = "no command given";
        return a;
    }
    const std::string& cmd = args[0];
    if (IsCommand(cmd)) {
        a.subject = cmd;
        // `find --help`, `find other --json --help`: the command's own help, whatever else
        // was given.
        if (std::any_of(args.begin() + 1, args.end(), IsHelp)) {
            a.command = Command::Help;
            return a;
        }
    }
    if (IsHelp(cmd) || cmd == "help") {
        // `help find` is `find --help`.
        if (args.size() == 1) {
            a.command = Command::Help;
        } else if (cmd == "help" && args.size() == 2 && IsCommand(args[1])) {
            a.command = Command::Help;
            a.subject = args[1];
        } else {
            a.error = "unexpected argument '" + args[1] + "'";
        }
        return a;
    }
    if (cmd == "--version") {
        if (args.size() == 1) a.command = Command::Version;
        else a.error = "unexpected argument '" + args[1] + "'";
        return a;
    }
    if (cmd == "switch-to-nmea") {
        std::vector<std::string> operands;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json") a.json = true;
            else if (args[i] == "--save") a.save = true;
            else if (args[i].size() > 1 && args[i][0] == '-') {
                a.error = "unknown option '" + args[i] + "' for " + cmd;
                return a;
            } else operands.push_back(args[i]);
        }
        if (operands.size() > 1) {
            a.error = "unexpected argument '" + operands[1] + "' (switch-to-nmea takes one port)";
            return a;
        }
        if (operands.empty()) {
            a.error = "switch-to-nmea needs one port: COM1..COM255";
            return a;
        }
        const std::string name = Lower(operands[0]);
        int n = 0;
        const bool digits = name.size() > 3 && name.size() <= 6 && name.rfind("com", 0) == 0 &&
                            name.find_first_not_of("0123456789", 3) == std::string::npos;
        if (digits) n = std::atoi(name.c_str() + 3);
        if (!digits || n < 1 || n > MaxComPort) {
            a.error = "unknown port '" + operands[0] + "' (COM1..COM255)";
            return a;
        }
        a.port = n;
        a.command = Command::SwitchToNmea;
        return a;
    }
    if (cmd == "ports" || cmd == "find" || cmd == "watch") {
        std::vector<std::string> operands;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--json") a.json = true;
            else if (cmd == "find" && (args[i] == "--emit" || args[i].rfind("--emit=", 0) == 0)) {
                std::string what = args[i].size() > 6 ? args[i].substr(7) : std::string();
                if (args[i] == "--emit") what = i + 1 < args.size() ? args[++i] : std::string();
                if (what != "gpsd" && what != "udev") {
                    a.error = "--emit needs gpsd or udev";
                    return a;
                }
                a.emit = what;
            }
            else if (cmd == "watch" && args[i] == "--once") a.once = true;
            else if (cmd == "find" && args[i] == "--quick") a.quick = true;
            else if (cmd == "find" && args[i] == "--all") a.all = true;
            else if (cmd == "ports" && (args[i] == "-v" || args[i] == "--verbose")) a.verbose = true;
            else if (args[i].size() > 1 && args[i][0] == '-') {
                a.error = "unknown option '" + args[i] + "' for " + cmd;
                return a;
            } else operands.push_back(args[i]);
        }
        if (cmd == "ports") {
            if (operands.empty()) a.command = Command::Ports;
            else a.error = "unexpected argument '" + operands[0] + "' (ports takes none)";
            return a;
        }
        if (cmd == "watch" && operands.empty()) {
            if (a.once) {
                a.error = "watch --once needs a GPS type: garmin, magellan or other";
                return a;
            }
            a.command = Command::Watch;
            return a;
        }
        if (operands.size() > 1) {
            a.error = "unexpected argument '" + operands[1] + "' (" + cmd +
                      " takes one GPS type: garmin, magellan or other)";
            return a;
        }
        if (operands.empty()) {
            a.error = cmd + " needs one GPS type: garmin, magellan or other";
            return a;
        }
        if (a.json && !a.emit.empty()) {
            a.error = "--emit and --json cannot be used together";
            return a;
        }
        const std::string type = Lower(operands[0]);
        a.gpsKind = GpsKindNamed(type);
        if (!a.gpsKind) {
            a.error = "unknown GPS type '" + operands[0] + "' (garmin, magellan or other)";
            return a;
        }
        if (a.all && !a.quick) {
            a.error = "--all goes with --quick";
            return a;
        }
        a.command = cmd == "watch" ? Command::Watch : Command::Find;
        return a;
    }
    a.error = "unknown command '" + cmd + "'";
    return a;
}


namespace {

// One command of the program without a window: the commands, the report of their events,
// and what standard output, standard error and the exit status make of both.
class TCliSession {
public:
    TCliSession(const Arguments& a, TCancelWatcher& watcher, TCliFrontEnd& frontEnd,
               TStatusLine& status)
        : a_(a), watcher_(watcher), frontEnd_(frontEnd), status_(status) {
        // The report first: a port's report line is out before its details.
        commands_.Events().Connect([this](const TSearchEvent& e) { report_.Render(e); });
        commands_.Events().Connect([this](const TSearchEvent& e) { Take(e); });
        report_.LineAdded.Connect([this](const std::string& line) { ReportLine(line); });
        report_.StatusChanged.Connect([this](int label, const std::string& caption) {
            status_.LabelChanged(label, caption);
        });
        report_.MessageShown.Connect([](const ev::Message& m) {
            ui::Application().MessageBox(m.Text, m.Caption, m.Icon);
        });
        watcher_.SetCommands(&commands_);
    }
    ~TCliSession() {
        // Whatever a closing port may still hand over runs while the report still exists.
        commands_.Close();
        watcher_.SetCommands(nullptr);
    }
    TCliSession(const TCliSession&) = delete;
    TCliSession& operator=(const TCliSession&) = delete;

    // Runs the command; returns the exit status.
    int Run();

private:
    void ReportLine(const std::string& line);
    void Take(const TSearchEvent& event);
    int RunWatch();
    // `watch`: text as it is (JSON lines) or a report line, escaped; nothing once output was
    // lost.
    void WatchWrite(const std::string& text, bool reportLine);
    void LoseOutput() {
        outputOk_ = false;
        TCancelWatcher::LoseOutput();
    }

    const Arguments& a_;
    TCancelWatcher& watcher_;
    TCliFrontEnd& frontEnd_;
    TStatusLine& status_;
    // With SIGPIPE ignored (as many callers leave it), a reader that went away shows only
    // as a failed write; the search then stops instead of running on for minutes unheard.
    bool outputOk_ = true;
    std::vector<std::string> lines_;  // the report, for --json
    // Ports a watch's search found gone and said so: the watch's own line for their going
    // would say it twice.
    std::set<int> goneTold_;
    TFindRecord record_;
    // The report outlives the commands, whose port may still tell something as it closes.
    TReport report_;
    TGpsCommands commands_;
};

void TCliSession::ReportLine(const std::string& line) {
    if (a_.json) {
        lines_.push_back(line);
        return;
    }
    // Standard output is for the configuration alone.
    if (!a_.emit.empty()) {
        status_.Suspend();
        WriteErrLines("", line);
        status_.Resume();
        return;
    }
    if (!outputOk_) return;
    status_.Suspend();
    if (!WriteReportLine(line)) LoseOutput();
    status_.Resume();
}

void TCliSession::Take(const TSearchEvent& event) {
    status_.SearchEvent(event);
    record_.Take(event);
    if (const auto* gone = std::get_if<ev::PortGone>(&event)) goneTold_.insert(gone->Number);
    const auto* port = std::get_if<ev::PortListed>(&event);
    if (port && a_.verbose && !a_.json && outputOk_) {
        status_.Suspend();
        if (!WritePortDetails(*port)) LoseOutput();
        status_.Resume();
    }
}

void TCliSession::WatchWrite(const std::string& text, bool reportLine) {
    if (!outputOk_) return;
    status_.Suspend();
    if (!(reportLine ? WriteReportLine(text) : plat::WriteWhole(stdout, text))) LoseOutput();
    status_.Resume();
}

// `watch`: sleeps in the system's sources of port changes, writes a line for each, and with a
// type searches each new port alone. Returns the exit status; a cancel is the caller's.
int TCliSession::RunWatch() {
    std::string error;
    const std::unique_ptr<plat::PortWatch> watch = plat::OpenPortWatch(&error);
    if (!watch) {
        std::fprintf(stderr, "quorvane-cli: cannot watch for ports: %s\n", error.c_str());
        return ExitNotFound;
    }
    frontEnd_.SetWaker([&watch] { watch->Interrupt(); });
    const std::string type = a_.gpsKind ? GpsKindEntry(*a_.gpsKind).Name : "";
    std::string sources;
    for (const auto& source : watch->Sources()) sources += (sources.empty() ? "" : ", ") + source;
    // What is there already, then the watching line: the watch was opened first, so nothing
    // that comes meanwhile is lost, and every change is told after that line.
    for (int n = 1; n <= MaxComPort && outputOk_; ++n) {
        const TPortEntry entry = ProbeComPort(n);
        if (entry.Exists != 1) continue;
        plat::PortChange port;
        port.Number = n;
        port.Device = portdetails::DescribePort(n, entry.Status == psInUse).device;
        port.Source = "probe";
        if (a_.json)
            WatchWrite(PortChangeLine(true, n, port.Device, port.Source, entry.Status, false, true),
                       false);
        else
            WatchWrite(WatchChangeText(port, entry, true), true);
    }
    if (a_.json) WatchWrite(WatchStartLine(watch->Sources(), type), false);
    const std::string waiting = "Waiting for a port to appear (" + sources + ")";
    status_.LabelChanged(4, waiting);

    auto& app = ui::Application();
    const std::atomic<bool>& cancelled = commands_.Context().CancelRequested;
    int status = ExitNotFound;
    TVanishingPorts vanishing;
    bool done = false;
    while (!done && outputOk_) {
        app.RunHandOvers();
        if (cancelled) break;
        const std::vector<plat::PortChange> changes = watch->Wait();
        // A source that failed is said once; the watch tries it again by itself.
        if (const std::string trouble = watch->TakeTrouble(); !trouble.empty()) {
            status_.Suspend();
            std::fprintf(stderr, "quorvane-cli: watching for ports: %s\n", trouble.c_str());
            std::fflush(stderr);
            status_.Resume();
        }
        app.RunHandOvers();
        for (const auto& change : changes) {
            if (cancelled || !outputOk_) break;
            TPortEntry entry{0, psNone};
            if (change.Arrived && change.Number > 0) entry = AwaitOpenable(change.Number, cancelled);
            const bool goneTold = change.Number > 0 && goneTold_.erase(change.Number) > 0;
            if (a_.json)
                WatchWrite(PortChangeLine(change.Arrived, change.Number, change.Device,
                                          change.Source, entry.Status, change.GarminUsb),
                           false);
            else if (change.Arrived || !goneTold)
                WatchWrite(WatchChangeText(change, entry), true);
            const auto vanished = vanishing.Vanished(change, TVanishingPorts::Clock::now(),
                                                     [] { return ProcessRuns("brltty"); });
            const std::string hint = vanished ? VanishedHint(*vanished) : "";
            if (!hint.empty())
                WatchWrite(a_.json ? WatchHintLine(change.Number, change.Device, "brltty", hint)
                                   : hint,
                           !a_.json);
            // A Garmin USB receiver is searched over USB, and only when Garmin was asked for.
            const bool garminUsb =
                change.Arrived && change.GarminUsb && a_.gpsKind == TGpsKind::Garmin;
            if (!garminUsb &&
                (!change.Arrived || change.Number == 0 || entry.Status != psOK || !a_.gpsKind))
                continue;
            // A cancel that came while the port was being tried ends the watch here: the
            // search would clear it.
            if (cancelled) break;
            // Each search's lines are written out as they come: a watch that runs for days
            // keeps none of them.
            lines_.clear();
            record_ = {};
            const bool found = garminUsb ? commands_.SearchNewGarminUsb()
                                         : commands_.SearchNewPort(change.Number,
                                                                   *a_.gpsKind);
            if (a_.json)
                WatchWrite(WatchSearchLine(type, change.Number, lines_,
                                           record_.receiver ? &*record_.receiver : nullptr,
                                           commands_.CancelRequested(), record_.hints,
                                           record_.fixes),
                           false);
            if (found && a_.once) {
                status = ExitFound;
                done = true;
                break;
            }
            status_.LabelChanged(4, waiting);
        }
    }
    status_.LabelChanged(4, "");
    frontEnd_.SetWaker(nullptr);
    return status;
}

int TCliSession::Run() {
    int status = 0;
    if (a_.command == Command::Watch) {
        status = RunWatch();
    } else if (a_.command == Command::Ports) {
        // The probe pumps nothing and cannot be cancelled; it is over in a moment anyway.
        commands_.ShowComPorts();
        // With -v, the receivers plugged in that have no port, after the ports.
        if (a_.verbose && !a_.json)
            for (const auto& line : UnportedLines())
                if (outputOk_ && !WriteReportLine(line)) LoseOutput();
    } else if (a_.command == Command::SwitchToNmea) {
        // A cancel that comes later than this test is handed over and runs inside the
        // command, as for find.
        if (!watcher_.Cancelled())
            status = commands_.SwitchToNmea(a_.port, a_.save) ? ExitFound : ExitNotFound;
    } else if (!watcher_.Cancelled()) {
        // A cancel that comes later than this test is handed over and runs inside the
        // command, after the command cleared the flag, so it is not lost.
        commands_.FindGps(a_.gpsKind, a_.quick, a_.all);
        status = commands_.ReceiverReported() ? ExitFound : ExitNotFound;
    }

    watcher_.Stop();
    const bool find = a_.command == Command::Find || a_.command == Command::SwitchToNmea;
    if (find && watcher_.Cancelled()) {
        status = ExitSignalBase + watcher_.Signal();
        // A cancel that came while the search could not look (the Garmin USB phase) ends a
        // report that does not say so yet.
        if (!record_.cancelledLine) ReportLine("Cancelled");
    }
    // A watch runs until it is ended, unless it was to stop at a find.
    if (a_.command == Command::Watch && watcher_.Cancelled() && status != ExitFound)
        status = ExitSignalBase + watcher_.Signal();
    status_.Finish();
    // A find that found something or was cancelled may have ended before any probe.
    if (a_.command == Command::Ports ||
        (a_.command == Command::Find && !commands_.ReceiverReported() && !watcher_.Cancelled()))
        ReportNoPorts(commands_.Context());
    if (a_.json && outputOk_ && a_.command != Command::Watch) {
        const std::string doc =
            a_.command == Command::Ports ? PortsDocument(commands_.Context().PortList)
            : a_.command == Command::SwitchToNmea
                ? SwitchDocument(a_.port, lines_,
                                 record_.switched ? &*record_.switched : nullptr,
                                 watcher_.Cancelled())
                : FindDocument(GpsKindEntry(*a_.gpsKind).Name, lines_,
                               record_.receiver ? &*record_.receiver : nullptr,
                               watcher_.Cancelled(), record_.hints, record_.fixes,
                               a_.all ? &record_.every : nullptr, record_.skipped,
                               record_.quickRan ? &record_.ports : nullptr);
        std::fflush(stdout);
        if (!plat::WriteWhole(stdout, doc)) outputOk_ = false;
    }
    if (!a_.emit.empty() && outputOk_ && find && !watcher_.Cancelled())
        if (!EmitConfiguration(a_.emit, record_)) outputOk_ = false;
    if (!outputOk_ || watcher_.OutputLost()) {
        std::fprintf(stderr, "quorvane-cli: standard output was closed; search stopped\n");
        status = ExitOutputLost;
    }
    return status;
}

}  // namespace

int Run(int argc, char** argv) {
    plat::KeepStandardDescriptors();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const Arguments a = ParseArguments(args);
    switch (a.command) {
        case Command::UsageError: {
            // One line for what was wrong, and where the rest is told.
            const std::string help =
                "quorvane-cli " + (a.subject.empty() ? std::string() : a.subject + " ") + "--help";
            std::fprintf(stderr, "quorvane-cli: %s\nTry '%s'.\n", a.error.c_str(), help.c_str());
            // A script that asked for JSON reads standard output for it.
            if (std::find(args.begin(), args.end(), "--json") != args.end())
                plat::WriteWhole(stdout, UsageErrorDocument(a.subject, a.error, help));
            return ExitUsage;
        }
        case Command::Help:
            if (a.subject.empty()) std::fputs(Usage, stdout);
            else std::fputs(CommandUsageText(a.subject).c_str(), stdout);
            return 0;
        case Command::Version:
            std::printf("quorvane-cli %s\n", QUORVANE_VERSION);
            return 0;
        case Command::Ports:
        case Command::Find:
        case Command::Watch:
        case Command::SwitchToNmea:
            break;
    }

    // First of all, so that an early Ctrl-C is a cancel too, not the default ending.
    TCancelWatcher watcher;
    watcher.Start();
    // Each report line reaches a reader of the pipe as soon as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto& app = ui::Application();
    TStatusLine statusLine(stderr, StderrIsTerminal());
    TCliFrontEnd frontEnd(statusLine);
    app.SetFrontEnd(&frontEnd);
    int status = 0;
    {
        TCliSession session(a, watcher, frontEnd, statusLine);
        status = session.Run();
    }
    app.SetFrontEnd(nullptr);
    plat::CommandFinished();
    return status;
}

}  // namespace cli
