// The terminal and the standard descriptors on Linux.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"

namespace plat {

// Fills closed descriptors from 0 upward: open() returns the lowest free number, so it normally
// lands on fd itself.
void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Were null equal to fd, the close below would shut it again.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Gives 0 when the ioctl fails, as on a pipe, or the width is zero.
int TerminalColumns(std::FILE* out) {
    struct winsize ws{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 0;
}

}  // namespace plat
