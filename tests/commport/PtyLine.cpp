// Kept apart: termios2 (<asm/termbits.h>) cannot share a translation unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "TestSupport.h"

namespace cptest {

// Callers must check valid before the other fields: it is set only after the ioctl has succeeded.
PtyLine ReadPtyLine(int fd) {
    PtyLine line;
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return line;
    line.valid = true;
    line.baud = t.c_ospeed;
    switch (t.c_cflag & CSIZE) {
        case CS5: line.dataBits = 5; break;
        case CS6: line.dataBits = 6; break;
        case CS7: line.dataBits = 7; break;
        default: line.dataBits = 8; break;
    }
    // PARENB is tested first because the other two parity bits only count when it is set. PARENB,
    // PARODD and CMSPAR together read as 'M'; without PARODD they read as 'S'.
    if (!(t.c_cflag & PARENB))
        line.parity = 'N';
    else if (t.c_cflag & CMSPAR)
        line.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        line.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    line.raw = !(t.c_lflag & (ICANON | ECHO)) && !(t.c_oflag & OPOST);
    return line;
}

// Changes only the flags named here and writes the rest back as read, speed included. If the
// settings cannot be read, the terminal is left alone.
void MakeRaw(int fd) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8;
    ::ioctl(fd, TCSETS2, &t);
}

}  // namespace cptest
