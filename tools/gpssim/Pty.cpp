#include "Internal.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace gpssim {

namespace {
std::runtime_error SysError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

PtyPair OpenPty() {
    PtyPair p;
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.master < 0) throw SysError("posix_openpt");
    char name[128];
    if (grantpt(p.master) != 0 || unlockpt(p.master) != 0 ||
        ptsname_r(p.master, name, sizeof name) != 0) {
        auto err = SysError("pseudo-terminal setup");
        close(p.master);
        throw err;
    }
    p.path = name;
    p.slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.slave < 0) {
        auto err = SysError("open " + p.path);
        close(p.master);
        throw err;
    }
    // A real serial line neither echoes nor edits: without this the program's own bytes
    // would come back to it and line editing would eat control bytes.
    termios t{};
    if (tcgetattr(p.slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(p.slave, TCSANOW, &t);
    }
    return p;
}

}  // namespace gpssim
