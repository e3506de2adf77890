// Cancel requests on Windows: Ctrl-C, Ctrl-Break and closing the console.
#include "platform/Backend.h"
#include "platform/win32/Win32Api.h"

#include <wingdi.h>
#include <wincon.h>

#include <fcntl.h>
#include <io.h>
#include <signal.h>

#include <atomic>

#include "platform/EndNotices.h"
#include "platform/TestHooks.h"

namespace plat {

namespace {

std::atomic<void (*)(int)> cancelHandler{nullptr};
std::atomic<bool> requested{false};

void Request() {
    requested = true;
    if (auto handler = cancelHandler.load()) handler(SIGINT);
}

// The system gives a handler of CTRL_CLOSE_EVENT about five seconds before it ends the process
// itself; the handler's own wait ends a little earlier.
constexpr ::DWORD CloseWaitMs = 4500;

// Set once the command has returned and closed its ports. Made before any handler can run.
::HANDLE CommandDone() {
    static const ::HANDLE done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return done;
}

// The system runs this on a thread of its own for each console event.
::BOOL WINAPI ConsoleEvent(::DWORD event) { return OnConsoleEvent(event); }

}  // namespace

bool OnConsoleEvent(unsigned long event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        Request();
        return true;
    case CTRL_CLOSE_EVENT:
        // The process ends as soon as this returns: first let the cancel close the ports.
        // A cancel already under way is waited for, not made a second request, which would
        // end the program at once.
        if (!requested.load()) Request();
        if (::HANDLE done = CommandDone()) ::WaitForSingleObject(done, CloseWaitMs);
        return true;
    default:
        return false;
    }
}

void CommandFinished() {
    if (::HANDLE done = CommandDone()) ::SetEvent(done);
}

bool OpenCancelPipe(int fds[2]) { return ::_pipe(fds, 64, _O_BINARY | _O_NOINHERIT) == 0; }

void CatchCancelRequests(void (*handler)(int)) {
    cancelHandler = handler;
    CommandDone();
    ::SetConsoleCtrlHandler(ConsoleEvent, TRUE);
}

// Console events come on a thread of their own; there is nothing to hold back.
void BlockEndRequests() {}

void ReleaseCancelRequests() {
    ::SetConsoleCtrlHandler(ConsoleEvent, FALSE);
    cancelHandler = nullptr;
}

}  // namespace plat
