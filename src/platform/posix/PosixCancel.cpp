// Cancel requests on Linux: SIGINT, SIGTERM, SIGHUP and SIGQUIT.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/EndNotices.h"
#include "platform/Platform.h"

namespace plat {

namespace {

// What a user or the system sends to end a program: Ctrl-C, kill's default, the terminal
// going away, Ctrl-\. Each ends a search the same way.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : EndingSignals) sigaddset(&set, sig);
    return set;
}

}  // namespace

void BlockEndRequests() {
    const sigset_t ending = EndingSet();
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
}

bool OpenCancelPipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) == 0) return true;
    // Nothing will take the requests: held back since main() began, they would never end
    // the program. They keep their default actions instead.
    const sigset_t ending = EndingSet();
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
    return false;
}

void CatchCancelRequests(void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    // A second signal while a handler runs waits for it: two passes of the restore at once
    // would each leave a port halfway back.
    sigemptyset(&sa.sa_mask);
    for (int sig : EndingSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : EndingSignals) ::sigaction(sig, &sa, nullptr);
    // One thread alone takes the requests. Spread over the search's threads, two signals sent
    // back to back would run their handlers at once, and the later one could be taken for the
    // first; on one thread the system hands them over one at a time (of those pending
    // together, the lowest number first: their order of arrival is not kept by the system).
    // Threads started from here on inherit the blocked set; the taker unblocks it for itself.
    // Threads started before (by a library) are kept out by BlockEndRequests in main().
    ::pthread_sigmask(SIG_BLOCK, &sa.sa_mask, nullptr);
    static bool taking = false;
    if (!taking) {
        taking = true;
        std::thread([] {
            const sigset_t ending = EndingSet();
            ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
            for (;;) ::pause();
        }).detach();
    }
    // A reader of the report that went away (`| head`) shows as a failed write, which stops
    // the search and puts every port back; the default action would end the program with
    // the port still open, changed and locked.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

void ReleaseCancelRequests() {
    for (int sig : EndingSignals) ::signal(sig, SIG_DFL);
    const sigset_t ending = EndingSet();
    ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
}

// A signal never ends the process behind the program's back.
void CommandFinished() {}

}  // namespace plat
