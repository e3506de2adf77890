// Kept apart: <asm/termbits.h> cannot share a translation unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <stdexcept>
#include <sys/ioctl.h>

namespace gpssim::test {

void SetCustomBaud(int fd, unsigned baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) throw std::runtime_error("TCGETS2 failed");
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &t) != 0) throw std::runtime_error("TCSETS2 failed");
}

}  // namespace gpssim::test
