#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "app/cli/CliCancel.h"

namespace cli {

bool OpenCancelPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void CatchCancelRequests(void (*handler)(int)) {
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// A signal never ends the process behind the program's back.
void CommandFinished() {}

}  // namespace cli
