#include "app/cli/CliProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/Unit1.h"
#include "app/cli/CliOutput.h"
#include "platform/Platform.h"
#include "platform/posix/PosixBackend.h"
#include "ui/Application.h"

namespace cli {

namespace {

const char* const Usage =
    "Usage: quorvane-cli COMMAND\n"
    "\n"
    "Commands:\n"
    "  ports                        list the serial ports COM1..COM255 and their state\n"
    "  find garmin|magellan|other   search for a GPS receiver of that type\n"
    "  --help                       show this text\n"
    "  --version                    show the version\n"
    "\n"
    "Report lines go to standard output, status lines and messages to standard error.\n"
    "Every byte of a report line outside 0x20-0x7e other than tab is written as \\xNN\n"
    "(two lowercase hex digits), so the output is plain ASCII.\n"
    "Ctrl-C (SIGINT) or SIGTERM cancels a search; a second one ends the program at once.\n"
    "A search whose standard output goes away stops as a cancelled one does.\n"
    "\n"
    "Exit status of find: 0 a receiver was reported, 1 none was found, 130 cancelled,\n"
    "141 standard output was closed. ports exits 0; a usage error exits 2.\n"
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

// Message boxes of a program without a window: the text goes to standard error and the
// command goes on, as if the user had pressed OK at once.
class CliFrontEnd : public ui::FrontEnd {
public:
    void ShowMessage(const std::string& text, const std::string& caption,
                     ui::MsgIcon) override {
        WriteErrLines(caption.empty() ? std::string() : caption + ": ", text);
    }
};

// SIGINT and SIGTERM. The handler only writes a byte to a pipe; a watcher thread hands the
// cancel to the UI thread, which runs it at its next pump, as a click on "Cancel" would be.
std::atomic<int> signalCount{0};
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    if (signalCount.fetch_add(1) > 0) {
        // Ending at once still leaves every port and USB interface as it was found.
        plat::RestoreDevicesForExit();
        _exit(ExitCancelled);
    }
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
    bool OutputLost() const { return outputLost_.load(); }

    // From the UI thread, when a report line could not be written.
    static void LoseOutput() {
        const char o = 'o';
        [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &o, 1);
    }

private:
    void Watch() {
        for (;;) {
            char c = 0;
            ssize_t n = ::read(signalPipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == 'q') break;
            // 'o': the report has no reader any more; the search stops as on a cancel.
            if (c == 'o') {
                outputLost_ = true;
            } else if (!cancelled_.exchange(true)) {
                std::fprintf(stderr, "quorvane-cli: cancelling (a second signal ends the "
                                     "program at once)\n");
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
    std::atomic<bool> outputLost_{false};
    std::atomic<bool> finished_{false};
};

// The whole of `text` to `fd`, past interruptions; false when the descriptor refuses it (a
// reader that went away). Straight to the descriptor, so a failure is seen at once.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A closed descriptor 0, 1 or 2 would be taken by the next file we open, and a report line
// would go into that: they are kept open on /dev/null.
void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// QUORVANE_SYSTEM_ROOT: a folder standing in for / when the program reads the machine's
// state (/dev, /proc, /sys, the lock folders), for tests and for looking at another tree.
void ApplySystemRoot() {
    const char* root = std::getenv("QUORVANE_SYSTEM_ROOT");
    if (!root || !*root) return;
    plat::posix::SetSystemRoot(root);
    // The device-interface library reads sysfs below its own root; the same one.
    ::setenv("QUORVANE_SYSFS_ROOT", root, 0);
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
    if (cmd == "ports") {
        if (args.size() == 1) a.command = Command::Ports;
        else a.error = "ports takes no argument";
        return a;
    }
    if (cmd == "find") {
        if (args.size() != 2) {
            a.error = "find needs one GPS type: garmin, magellan or other";
            return a;
        }
        const std::string type = Lower(args[1]);
        if (type == "garmin") a.gpsType = 0;
        else if (type == "magellan") a.gpsType = 1;
        else if (type == "other") a.gpsType = 2;
        else {
            a.error = "unknown GPS type '" + args[1] + "' (garmin, magellan or other)";
            return a;
        }
        a.command = Command::Find;
        return a;
    }
    a.error = "unknown command '" + cmd + "'";
    return a;
}

int Run(int argc, char** argv) {
    KeepStandardDescriptors();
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
    ApplySystemRoot();

    // Each report line reaches a reader of the pipe as soon as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    auto& app = ui::Application();
    CliFrontEnd frontEnd;
    app.SetFrontEnd(&frontEnd);
    CreateForms();
    TfmMainform& form = *fmMainform;

    // With SIGPIPE ignored (as many callers leave it), a reader that went away shows only
    // as a failed write; the search then stops instead of running on for minutes unheard.
    bool outputOk = true;
    form.Memo1.Lines.Added.Connect([&form, &outputOk](int index) {
        if (!outputOk) return;
        const std::string line = EscapeLine(form.Memo1.Lines[index]) + "\n";
        if (!WriteAll(1, line)) {
            outputOk = false;
            CancelWatcher::LoseOutput();
        }
    });
    for (ui::TLabel* label : {&form.Label4, &form.Label1, &form.Label3, &form.Label2}) {
        label->Changed.Connect([label] {
            if (!label->Caption().empty()) WriteErrLines("", label->Caption());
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
    if (a.command == Command::Find && watcher.Cancelled()) {
        status = ExitCancelled;
        // A cancel that came while the search could not look (the Garmin USB phase) ends a
        // report that does not say so yet.
        const ui::TStrings& lines = form.Memo1.Lines;
        if (lines.Count() == 0 || lines[lines.Count() - 1] != "Cancelled")
            form.Memo1.Lines.Add("Cancelled");
    }
    if (!outputOk || watcher.OutputLost()) {
        std::fprintf(stderr, "quorvane-cli: standard output was closed; search stopped\n");
        status = ExitOutputLost;
    }
    // Whatever a closing port may still hand over runs while the window still exists.
    form.FormClose(&form);
    DestroyForms();
    app.SetFrontEnd(nullptr);
    return status;
}

}  // namespace cli
