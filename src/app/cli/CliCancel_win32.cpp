#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>

#include <atomic>

#include "app/cli/CliCancel.h"

namespace cli {

namespace {

std::atomic<void (*)(int)> cancelHandler{nullptr};

// The system runs this on a thread of its own for each console event.
BOOL WINAPI ConsoleEvent(DWORD event) { return OnConsoleEvent(event); }

}  // namespace

bool OnConsoleEvent(unsigned long event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (auto handler = cancelHandler.load()) handler(SIGINT);
        return true;
    default:
        return false;
    }
}

void CommandFinished() {}

bool OpenCancelPipe(int fds[2]) { return ::_pipe(fds, 64, _O_BINARY | _O_NOINHERIT) == 0; }

void CatchCancelRequests(void (*handler)(int)) {
    cancelHandler = handler;
    ::SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

}  // namespace cli
