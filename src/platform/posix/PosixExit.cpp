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

// An entry's life: Free, Filling while its owner writes it, Serial or Usb while the device is
// open, Free again when the owner lets the device go. The exit pass moves the entries it puts
// back to Ending, which nobody ever takes or frees: their descriptors stay the pass's until
// the process ends.
enum : int { Free = 0, Filling = 1, Serial = 2, Usb = 3, Ending = 4 };

struct ExitEntry {
    std::atomic<int> kind{Free};
    int fd = -1;
    SavedLine saved;
    unsigned interface = 0;
    char lockFile[PATH_MAX] = {};
};

ExitEntry exitTable[32];
std::atomic<bool> ending{false};

// The exit pass ends the process; a thread that must not go on meanwhile waits for that.
[[noreturn]] void WaitForTheEnd() {
    for (;;) ::pause();
}

int Claim() {
    // No device is taken on once the pass has begun: it could be changed after the pass
    // went by.
    if (ending.load()) WaitForTheEnd();
    for (int i = 0; i < static_cast<int>(std::size(exitTable)); ++i) {
        int expected = Free;
        if (exitTable[i].kind.compare_exchange_strong(expected, Filling)) return i;
    }
    return -1;
}

// A pass that began while the entry was being filled may have gone by it: the device, not
// changed yet, is not changed at all.
void Registered() {
    if (ending.load()) WaitForTheEnd();
}

// Moves an open device's entry (Serial or Usb) to `to`; returns the kind it found.
int TakeOpen(std::atomic<int>& kind, int to) {
    int seen = kind.load();
    while ((seen == Serial || seen == Usb) && !kind.compare_exchange_weak(seen, to)) {
    }
    return seen;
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
    Registered();
    return slot;
}

int ReattachUsbAtExit(int fd, unsigned interface) {
    const int slot = Claim();
    if (slot < 0) return -1;
    ExitEntry& e = exitTable[slot];
    e.fd = fd;
    e.interface = interface;
    e.kind.store(Usb);
    Registered();
    return slot;
}

void ForgetAtExit(int slot) {
    if (slot < 0 || slot >= static_cast<int>(std::size(exitTable))) return;
    // The pass is putting this device back through its descriptor: closing it now could
    // hand the number to another device, which the pass would then change.
    if (TakeOpen(exitTable[slot].kind, Free) == Ending) WaitForTheEnd();
}

}  // namespace posix

void RestoreDevicesForExit() {
    // One pass only. The handlers of the ending signals block each other on their own thread,
    // but another thread may take a signal meanwhile: it waits for this pass to end the
    // process rather than end it while a port is still halfway back.
    if (posix::ending.exchange(true)) posix::WaitForTheEnd();
    for (auto& e : posix::exitTable) {
        // An entry still being filled is skipped: its owner changes nothing once it is done.
        const int kind = posix::TakeOpen(e.kind, posix::Ending);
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
        }
    }
}

}  // namespace plat
