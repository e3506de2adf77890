// quorvane: the desktop window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/qt/EndSignals.h"
#include "app/qt/HelpWindow.h"
#include "app/qt/MainWindow.h"
#include "app/qt/QtFrontEnd.h"
#include "ui/Application.h"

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

}  // namespace

int main(int argc, char** argv) {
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
    endSignals.Catch();

    auto& application = ui::Application();
    application.SetUIThread(std::this_thread::get_id());
    qtfe::QtFrontEnd frontEnd;
    application.SetFrontEnd(&frontEnd);

    CreateForms();
    int status = 0;
    {
        qtfe::MainWindow window(*fmMainform);
        qtfe::HelpWindow help(*Form2, &window);
        frontEnd.SetMainWidget(&window);
        frontEnd.RegisterModal(*Form2, [&help] { help.ShowModal(); });

        window.PlaceOnScreen();
        window.show();
        // Ends when the window is closed; a command running then returns first, since the
        // loop that exec() runs is the one the command was started from.
        status = QApplication::exec();

        frontEnd.UnregisterModal(*Form2);
        // From here on message boxes go to standard error: there is no window to own them.
        application.SetFrontEnd(nullptr);
        DestroyForms();
    }
    if (const int sig = qtfe::EndSignals::Received()) status = 128 + sig;
    return status;
}
