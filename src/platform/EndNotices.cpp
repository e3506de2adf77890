// End requests turned into notices: the handler only counts, remembers the first and queues a
// byte on a pipe, which is all a signal handler may do; the program reads the pipe when it
// can. The same on Linux and Windows, whose C runtime has the same pipe calls.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/EndNotices.h"
#include "platform/Platform.h"

namespace plat {

namespace {

std::atomic<int> requests{0};
std::atomic<int> first{0};
int queue[2] = {-1, -1};

void OnEndRequest(int sig) {
    // Set before the count, so a second request on another thread ends with the first's
    // number.
    int none = 0;
    first.compare_exchange_strong(none, sig);
    if (requests.fetch_add(1) > 0) {
        // Ending at once still leaves every port and USB interface as it was found.
        RestoreDevicesForExit();
        _exit(128 + first.load());
    }
    PostEndNotice(EndNotice::Cancel);
}

}  // namespace

bool WatchEndRequests() {
    if (queue[0] < 0 && !OpenCancelPipe(queue)) return false;
    CatchCancelRequests(OnEndRequest);
    return true;
}

int FirstEndRequest() { return first.load(); }

void PostEndNotice(EndNotice notice) {
    const int saved = errno;
    const char c = static_cast<char>(notice);
    [[maybe_unused]] auto n = ::write(queue[1], &c, 1);
    errno = saved;
}

EndNotice NextEndNotice() {
    for (;;) {
        char c = 0;
        const auto n = ::read(queue[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return EndNotice::None;
        return static_cast<EndNotice>(c);
    }
}

int EndNoticeDescriptor() { return queue[0]; }

bool WriteWhole(std::FILE* out, const std::string& text) {
    const int fd = fileno(out);
    std::size_t done = 0;
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool IsInteractiveTerminal(std::FILE* out) {
    const char* term = std::getenv("TERM");
    return ::isatty(fileno(out)) == 1 && !(term && std::string(term) == "dumb");
}

}  // namespace plat
