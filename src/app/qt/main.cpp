// quorvane: the desktop window.
#include <QApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/forms/WindowProgram.h"
#include "app/qt/EndSignals.h"
#include "app/qt/HelpWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtFrontEnd.h"
#include "platform/EndNotices.h"

namespace {

// The command-line program as the user can run it: beside this one, by the path this one was
// started with (build/bin/quorvane-cli after a build, which is not on the PATH), else by name.
std::string CliCommand(const char* argv0) {
    const std::string self = argv0 ? argv0 : "";
    const auto slash = self.rfind('/');
    if (slash != std::string::npos) {
        std::string beside = self.substr(0, slash + 1) + "quorvane-cli";
        if (::access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "quorvane-cli";
}

// What the window's controls do, as commands that need no display: each command on a line
// of its own, ready to copy, and what it does below it.
std::string WithoutWindowHelp(const std::string& cli) {
    const std::pair<const char*, const char*> rows[] = {
        {"ports [-v]", "list the COM ports and their state (\"Show Com Ports\")"},
        {"find garmin|magellan|other", "search for a GPS receiver (\"Find GPS\")"},
        {"find other --quick", "search every port at once (\"All ports at once\")"},
        {"watch [garmin|magellan|other]", "report ports as they appear and go"},
        {"switch-to-nmea COMn", "turn NMEA on in a u-blox or SiRF receiver"},
        {"--help", "every command and option"},
    };
    std::string text = "The same commands work without a window:\n";
    for (const auto& [command, what] : rows)
        text += "  " + cli + " " + command + "\n      " + what + "\n";
    return text;
}

std::string NoDisplayHelp;

bool HasEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool startingQt = false;
QtMessageHandler defaultHandler = nullptr;

// Qt ends the process with abort() when it cannot reach the display; say what happened and
// what to use instead.
void MessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (type == QtFatalMsg && startingQt) {
        std::fprintf(stderr, "quorvane: cannot open a window: %s\n\n%s", qPrintable(msg),
                     NoDisplayHelp.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (defaultHandler) defaultHandler(type, context, msg);
}

// The forms drawn with Qt's widgets.
class QtWindows : public ProgramWindows {
public:
    QtWindows(TfmMainform& main, TForm2& help, qtfe::QtFrontEnd& frontEnd)
        : window_(main), help_(help, &window_) {
        frontEnd.SetMainWidget(&window_);
    }
    int Run() override {
        window_.PlaceOnScreen();
        window_.show();
        // Ends when the window is closed; a command running then returns first, since the
        // loop that exec() runs is the one the command was started from.
        return QApplication::exec();
    }
    void ShowHelp() override { help_.ShowModal(); }

private:
    qtfe::MainWindow window_;
    qtfe::HelpWindow help_;
};

}  // namespace

int main(int argc, char** argv) {
    // Before QApplication starts its event-queue thread, which would otherwise take the
    // signals that end the program beside the thread made to take them.
    plat::BlockEndRequests();
    NoDisplayHelp = WithoutWindowHelp(CliCommand(argc > 0 ? argv[0] : nullptr));
    // Answered before any display is looked for, so they work on a machine without one.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quorvane %s\n", QUORVANE_VERSION);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: quorvane [Qt options]\n"
                    "Opens the Quorvane window: \"Show Com Ports\" lists the serial ports, "
                    "\"Find GPS\"\nsearches for a receiver of the type picked.\n\n"
                    "  --help      show this text\n"
                    "  --version   show the version\n\n%s",
                    NoDisplayHelp.c_str());
        return 0;
    }
    if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quorvane: there is no display to open the window on "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n\n%s",
                     NoDisplayHelp.c_str());
        return 1;
    }

    defaultHandler = qInstallMessageHandler(MessageHandler);
    startingQt = true;
    QApplication app(argc, argv);
    startingQt = false;
    QApplication::setApplicationName(QStringLiteral("Quorvane"));

    // SIGINT, SIGTERM, SIGHUP and SIGQUIT close the window, and with it a running search,
    // instead of ending the program with a port left changed and locked.
    qtfe::EndSignals endSignals;
    if (!endSignals.Catch()) plat::ReleaseCancelRequests();

    qtfe::QtFrontEnd frontEnd;
    int status = RunWindowProgram(frontEnd, [&frontEnd](TfmMainform& main, TForm2& help) {
        return std::make_unique<QtWindows>(main, help, frontEnd);
    });
    if (const int sig = qtfe::EndSignals::Received()) status = 128 + sig;
    return status;
}
