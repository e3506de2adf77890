// Kept apart: <asm/termbits.h> cannot share a translation unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "Internal.h"

namespace gpssim {

namespace {
// Maps a Bnnn code, already masked with CBAUD, to its rate in bits per second. A code outside the
// table, BOTHER among them, gives 0, which callers take as no known rate.
unsigned LegacyRate(tcflag_t code) {
    switch (code) {
        case B50: return 50;
        case B75: return 75;
        case B110: return 110;
        case B134: return 134;
        case B150: return 150;
        case B200: return 200;
        case B300: return 300;
        case B600: return 600;
        case B1200: return 1200;
        case B1800: return 1800;
        case B2400: return 2400;
        case B4800: return 4800;
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        case B460800: return 460800;
        case B500000: return 500000;
        case B576000: return 576000;
        case B921600: return 921600;
        case B1000000: return 1000000;
        default: return 0;
    }
}
}  // namespace

// Asks for the termios2 form first because it carries the speeds as plain numbers, so a rate
// without a Bnnn code can be read too. When both requests fail, the result goes back with its
// defaults untouched.
LineSettings ReadLineSettings(int masterFd) {
    LineSettings ls;
    struct termios2 t2 {};
    tcflag_t cflag = 0;
    if (ioctl(masterFd, TCGETS2, &t2) == 0) {
        cflag = t2.c_cflag;
        ls.outputBaud = t2.c_ospeed;
        ls.inputBaud = t2.c_ispeed;
        // Older kernels leave the speed fields alone for Bnnn codes: decode those.
        if (ls.outputBaud == 0 && (cflag & CBAUD) != BOTHER) ls.outputBaud = LegacyRate(cflag & CBAUD);
        ls.valid = true;
    } else {
        // This form yields the output rate alone, and only for rates that have a code.
        struct termios t {};
        if (ioctl(masterFd, TCGETS, &t) != 0) return ls;
        cflag = t.c_cflag;
        ls.outputBaud = LegacyRate(cflag & CBAUD);
        ls.valid = true;
    }
    if ((cflag & CBAUD) == B0) ls.outputBaud = 0;  // hung up: no line at all
    // An input rate of 0 stands for "same as output", the form Is8N1At() and ToString() expect:
    // 4800 in and 4800 out become 4800 and 0.
    if (ls.inputBaud == ls.outputBaud) ls.inputBaud = 0;
    switch (cflag & CSIZE) {
        case CS5: ls.dataBits = 5; break;
        case CS6: ls.dataBits = 6; break;
        case CS7: ls.dataBits = 7; break;
        default: ls.dataBits = 8; break;
    }
    // CMSPAR turns the odd/even choice into mark/space, so PARODD means 'M' with it and 'O'
    // without it.
    if (!(cflag & PARENB)) ls.parity = 'N';
    else if (cflag & CMSPAR) ls.parity = (cflag & PARODD) ? 'M' : 'S';
    else ls.parity = (cflag & PARODD) ? 'O' : 'E';
    ls.stopBits = (cflag & CSTOPB) ? 2 : 1;
    return ls;
}

}  // namespace gpssim
