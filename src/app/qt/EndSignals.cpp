#include "app/qt/EndSignals.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Platform.h"

namespace qtfe {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> count{0};
std::atomic<int> first{0};
int wakePipe[2] = {-1, -1};

void OnSignal(int sig) {
    // Set before the count, so a second signal on another thread ends with the first's number.
    int none = 0;
    first.compare_exchange_strong(none, sig);
    if (count.fetch_add(1) > 0) {
        plat::RestoreDevicesForExit();
        _exit(128 + first.load());
    }
    const int saved = errno;
    const char c = static_cast<char>(sig);
    [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &c, 1);
    errno = saved;
}

void SetAll(void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    // A second signal while a handler runs waits for it: two passes of the restore at once
    // would each leave a port halfway back.
    sigemptyset(&sa.sa_mask);
    for (int sig : Signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : Signals) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {}

EndSignals::~EndSignals() {
    if (notifier_) SetAll(SIG_DFL);
}

bool EndSignals::Catch() {
    if (notifier_) return true;
    if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    notifier_ = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
    SetAll(OnSignal);
    return true;
}

int EndSignals::Received() { return first.load(); }

void EndSignals::Take() {
    char drained[16];
    while (::read(wakePipe[0], drained, sizeof drained) > 0) {
    }
    // Message boxes and the help window first, so the search they hold up can go on to
    // see that its window has closed.
    QApplication::closeAllWindows();
}

}  // namespace qtfe
