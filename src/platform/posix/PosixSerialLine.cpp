// Line settings through termios2, which takes any bit rate (BOTHER) besides the Bnnn codes.
// Kept apart: <asm/termbits.h> cannot share a translation unit with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "platform/posix/PosixSerial.h"

namespace plat::posix {

namespace {

struct RateCode {
    DWORD rate;
    tcflag_t code;
};

// The rates a Bnnn code names. Others (14400, 56000, 128000, 256000...) go as BOTHER with
// the number itself; the code is preferred where there is one so that programs reading the
// settings with the old interface see a rate they know.
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

DWORD RateOfCode(tcflag_t code) {
    for (const auto& r : kRates)
        if (r.code == code) return r.rate;
    return 0;
}

}  // namespace

bool ReadSerialLine(int fd, SerialLine& line) {
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;
    const tcflag_t code = t.c_cflag & CBAUD;
    line.baud = code == BOTHER || t.c_ospeed != 0 ? t.c_ospeed : RateOfCode(code);
    switch (t.c_cflag & CSIZE) {
        case CS5: line.byteSize = 5; break;
        case CS6: line.byteSize = 6; break;
        case CS7: line.byteSize = 7; break;
        default: line.byteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
        line.parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        line.parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        line.parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    line.stopBits = (t.c_cflag & CSTOPB) ? TWOSTOPBITS : ONESTOPBIT;
    line.ctsFlow = (t.c_cflag & CRTSCTS) != 0;
    line.outX = (t.c_iflag & IXON) != 0;
    line.inX = (t.c_iflag & IXOFF) != 0;
    line.parityCheck = (t.c_iflag & INPCK) != 0;
    return true;
}

std::uint32_t SerialControlFlags(std::uint32_t cflag, const SerialLine& line, bool& refused) {
    tcflag_t c = cflag;
    c &= ~CRTSCTS;
    c |= CLOCAL | CREAD;
    switch (line.byteSize) {
        case 5: c = (c & ~CSIZE) | CS5; break;
        case 6: c = (c & ~CSIZE) | CS6; break;
        case 7: c = (c & ~CSIZE) | CS7; break;
        case 8: c = (c & ~CSIZE) | CS8; break;
        default: refused = true; break;  // 4 bits and the like: the terminal has no such size
    }
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    switch (line.parity) {
        case NOPARITY: c &= ~parityBits; break;
        case ODDPARITY: c = (c & ~parityBits) | PARENB | PARODD; break;
        case EVENPARITY: c = (c & ~parityBits) | PARENB; break;
        case MARKPARITY: c = (c & ~parityBits) | PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: c = (c & ~parityBits) | PARENB | CMSPAR; break;
        default: refused = true; break;
    }
    switch (line.stopBits) {
        case ONESTOPBIT: c &= ~CSTOPB; break;
        case ONE5STOPBITS:  // the nearest the terminal has
        case TWOSTOPBITS: c |= CSTOPB; break;
        default: refused = true; break;
    }
    return c;
}

bool WriteSerialLine(int fd, const SerialLine& line, bool& refused) {
    refused = false;
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0) return false;

    // Raw: every byte as it came, nothing added or taken out, no signals, no echo. A break
    // is not turned into a NUL byte (the error counters report it); bytes with parity or
    // framing errors are passed on, not dropped or marked.
    t.c_iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   INPCK | IGNPAR | IMAXBEL | IUCLC | IUTF8);
    t.c_iflag |= IGNBRK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    // Reads never wait: the descriptor is non-blocking and callers ask only for what is there.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    t.c_cflag = SerialControlFlags(t.c_cflag, line, refused);
    if (line.baud == 0) {
        refused = true;  // a rate of 0 would hang the line up
    } else {
        tcflag_t code = BOTHER;
        for (const auto& r : kRates)
            if (r.rate == line.baud) code = r.code;
        // Input at the output rate (CIBAUD 0).
        t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= code;
        t.c_ospeed = line.baud;
        t.c_ispeed = line.baud;
    }
    if (::ioctl(fd, TCSETS2, &t) != 0) return false;
    return !refused;
}

static_assert(sizeof(termios2) <= sizeof(SavedLine::termios));

void SaveLine(int fd, SavedLine& saved) {
    struct termios2 t {};
    saved.haveTermios = ::ioctl(fd, TCGETS2, &t) == 0;
    if (saved.haveTermios) __builtin_memcpy(saved.termios, &t, sizeof t);
    saved.haveModem = ::ioctl(fd, TIOCMGET, &saved.modemLines) == 0;
}

void RestoreLine(int fd, const SavedLine& saved) {
    if (saved.haveTermios) {
        ::ioctl(fd, TCFLSH, TCOFLUSH);
        struct termios2 t {};
        __builtin_memcpy(&t, saved.termios, sizeof t);
        ::ioctl(fd, TCSETS2, &t);
    }
    if (saved.haveModem) {
        // Only the lines we drive; the others are the peer's.
        int raise = saved.modemLines & (TIOCM_DTR | TIOCM_RTS);
        int drop = ~saved.modemLines & (TIOCM_DTR | TIOCM_RTS);
        if (raise) ::ioctl(fd, TIOCMBIS, &raise);
        if (drop) ::ioctl(fd, TIOCMBIC, &drop);
    }
}

bool FlushSerial(int fd, bool input, bool output) {
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
    return ::ioctl(fd, TCFLSH, which) == 0;
}

}  // namespace plat::posix
