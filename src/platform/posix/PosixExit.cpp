// What a process that ends at once (a second Ctrl-C) still owes the machine: every port put
// back as it was and its lock file removed, every USB interface given back to its kernel
// driver. The table is filled and read without locks or allocation, so a signal handler may
// walk it.
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/posix/PosixSerial.h"

namespace plat {

namespace posix {

namespace {

enum : int { Free = 0, Filling = 1, Serial = 2, Usb = 3 };

struct ExitEntry {
    std::atomic<int> kind{Free};
    int fd = -1;
    SavedLine saved;
    unsigned interface = 0;
    char lockFile[PATH_MAX] = {};
};

ExitEntry exitTable[32];

int Claim() {
    for (int i = 0; i < static_cast<int>(std::size(exitTable)); ++i) {
        int expected = Free;
        if (exitTable[i].kind.compare_exchange_strong(expected, Filling)) return i;
    }
    return -1;
}

}  // namespace

int RestoreSerialAtExit(int fd, const SavedLine& saved, const std::string& lockFile) {
    const int slot = Claim();
    if (slot < 0) return -1;
    ExitEntry& e = exitTable[slot];
    e.fd = fd;
    e.saved = saved;
    e.lockFile[0] = '\0';
    if (lockFile.size() < sizeof e.lockFile)
        std::memcpy(e.lockFile, lockFile.c_str(), lockFile.size() + 1);
    e.kind.store(Serial);
    return slot;
}

int ReattachUsbAtExit(int fd, unsigned interface) {
    const int slot = Claim();
    if (slot < 0) return -1;
    ExitEntry& e = exitTable[slot];
    e.fd = fd;
    e.interface = interface;
    e.kind.store(Usb);
    return slot;
}

void ForgetAtExit(int slot) {
    if (slot >= 0 && slot < static_cast<int>(std::size(exitTable)))
        exitTable[slot].kind.store(Free);
}

}  // namespace posix

void RestoreDevicesForExit() {
    // One pass only. The handlers of the ending signals block each other on their own thread,
    // but another thread may take a signal meanwhile: its pass would find the entries this one
    // has claimed already and end the process while a port is still halfway back. It waits
    // for this pass to end the process instead.
    static std::atomic<bool> started{false};
    if (started.exchange(true)) {
        for (;;) ::pause();
    }
    for (auto& e : posix::exitTable) {
        const int kind = e.kind.exchange(posix::Free);
        if (kind == posix::Serial) {
            posix::RestoreLine(e.fd, e.saved);
            ::ioctl(e.fd, TIOCNXCL);
            if (e.lockFile[0]) ::unlink(e.lockFile);
        } else if (kind == posix::Usb) {
            ::ioctl(e.fd, USBDEVFS_RELEASEINTERFACE, &e.interface);
            usbdevfs_ioctl command{};
            command.ifno = static_cast<int>(e.interface);
            command.ioctl_code = USBDEVFS_CONNECT;
            ::ioctl(e.fd, USBDEVFS_IOCTL, &command);
        } else if (kind == posix::Filling) {
            e.kind.store(posix::Filling);  // not ours to touch yet
        }
    }
}

}  // namespace plat
