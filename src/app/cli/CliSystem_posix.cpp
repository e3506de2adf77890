/*
 * Prepares the process on a POSIX system: holds descriptors 0 to 2 open, passes an alternative
 * system root from the environment on to the platform code, and reads the terminal's width.
 */
#include "app/cli/CliSystem.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/PosixBackend.h"

namespace cli {

void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() returns the lowest free number, so going up from 0 it normally lands on fd
        // itself; otherwise it is copied there and the spare closed.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void ApplySystemRoot() {
    const char* root = std::getenv("QUORVANE_SYSTEM_ROOT");
    if (!root || !*root) return;
    plat::posix::SetSystemRoot(root);
    // The device-interface library reads sysfs below its own root; the same one.
    ::setenv("QUORVANE_SYSFS_ROOT", root, 0);
}

int TerminalColumns(std::FILE* out) {
    struct winsize ws{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace cli
