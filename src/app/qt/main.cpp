// quorvane: the desktop window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/forms/WindowProgram.h"
#include "app/qt/EndSignals.h"
#include "app/qt/HelpWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtFrontEnd.h"
#include "platform/EndNotices.h"

namespace {

const char* const NoDisplayHelp =
    "The same commands work without a window:\n"
    "  quorvane-cli ports                      list the COM ports and their state\n"
    "  quorvane-cli find garmin|magellan|other search for a GPS receiver\n";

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
                     NoDisplayHelp);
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
    if (!HasEnv("DISPLAY") && !HasEnv("WAYLAND_DISPLAY") && !HasEnv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quorvane: there is no display to open the window on "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set).\n\n%s",
                     NoDisplayHelp);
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
