// What a process that ends at once (a second Ctrl-C) still owes the machine: every port put
// back as it was and its lock file removed, every USB interface given back to its kernel
// driver. The table is filled and read without locks or allocation, so a signal handler may
// walk it.
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/PosixSerial.h"

namespace plat {

namespace posix {

namespace {

// An entry's life: Free, Filling while its owner writes it, Serial or Usb while the device is
// open, Changing while its owner changes the port, Free again when the owner lets the device
// go. The exit pass moves the entries it puts back to Ending, which nobody ever takes or
// frees: their descriptors stay the pass's until the process ends.
enum : int { Free = 0, Filling = 1, Serial = 2, Usb = 3, Ending = 4, Changing = 5 };

struct ExitEntry {
    int fd = -1;
    SavedLine saved;
    unsigned interface = 0;
    std::atomic<pid_t> changer{0};  // the thread changing the port, 0 while none does
    char lockFile[PATH_MAX] = {};
};

// Every port the quick search holds at once, each registered before it is touched (so one
// being opened while another closes counts twice), and the USB interfaces beside them. The
// kinds sit apart from the entries: finding a free slot reads one small array, and the large
// entries' pages are touched only as they are used.
constexpr int Slots = 2 * 256 + 64;
std::atomic<int> kinds[Slots];
ExitEntry exitTable[Slots];
std::atomic<bool> ending{false};

// The exit pass ends the process; a thread that must not go on meanwhile waits for that.
[[noreturn]] void WaitForTheEnd() {
    for (;;) ::pause();
}

int Claim() {
    // No device is taken on once the pass has begun: it could be changed after the pass
    // went by.
    if (ending.load()) WaitForTheEnd();
    for (int i = 0; i < Slots; ++i) {
        int expected = Free;
        if (kinds[i].compare_exchange_strong(expected, Filling)) return i;
    }
    return -1;
}

// A pass that began while the entry was being filled may have gone by it: the device, not
// changed yet, is not changed at all.
void Registered() {
    if (ending.load()) WaitForTheEnd();
}

void Pause(long nanoseconds) {
    timespec t{0, nanoseconds};
    ::nanosleep(&t, nullptr);
}

// Whether the lock file at `path` is this process's: the pass removes no lock it did not
// make (the port's lock is registered before it is taken, and another program may hold it).
bool LockIsOurs(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[32];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    long pid = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
            pid = pid * 10 + (buf[i] - '0');
            digits = true;
            if (pid > INT_MAX) return false;
        } else if (digits || (buf[i] != ' ' && buf[i] != '\t')) {
            break;
        }
    }
    return digits && pid == ::getpid();
}

void PutBack(ExitEntry& e, int kind) {
    if (kind == Serial) {
        RestoreLine(e.fd, e.saved);
        ::ioctl(e.fd, TIOCNXCL);
        if (e.lockFile[0] && LockIsOurs(e.lockFile)) ::unlink(e.lockFile);
    } else if (kind == Usb) {
        ::ioctl(e.fd, USBDEVFS_RELEASEINTERFACE, &e.interface);
        usbdevfs_ioctl command{};
        command.ifno = static_cast<int>(e.interface);
        command.ioctl_code = USBDEVFS_CONNECT;
        ::ioctl(e.fd, USBDEVFS_IOCTL, &command);
    }
}

// Moves an entry the pass must put back to Ending; returns the kind it had (Serial or Usb),
// or what else it found. A change under way on another thread is waited for, so the port is
// put back after it and not before; a change the signal interrupted on this very thread
// never resumes, so that entry is taken at once. A change stuck for over a second (a driver
// that does not answer) is not waited for any longer: the process must end.
int TakeForThePass(int slot) {
    std::atomic<int>& kind = kinds[slot];
    const pid_t self = ::gettid();
    for (int waited = 0;;) {
        int seen = kind.load();
        if (seen == Changing && exitTable[slot].changer.load() != self && waited < 1000) {
            Pause(1000000);
            ++waited;
            continue;
        }
        if (seen != Serial && seen != Usb && seen != Changing) return seen;
        if (kind.compare_exchange_weak(seen, Ending)) return seen == Usb ? Usb : Serial;
    }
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
    kinds[slot].store(Serial);
    Registered();
    return slot;
}

int ReattachUsbAtExit(int fd, unsigned interface) {
    const int slot = Claim();
    if (slot < 0) return -1;
    ExitEntry& e = exitTable[slot];
    e.fd = fd;
    e.interface = interface;
    kinds[slot].store(Usb);
    Registered();
    return slot;
}

// A change begun on a port that is not open and registered, or while another change of it
// runs, is a fault of the caller: said, and the process ends, rather than a wait that never
// ends.
[[noreturn]] void MisusedChange(const char* what) {
    const char head[] = "quorvane: internal error: ";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, head, sizeof head - 1);
    n = ::write(STDERR_FILENO, what, std::strlen(what));
    n = ::write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void BeginPortChange(int slot) {
    if (slot < 0 || slot >= Slots) return;
    // The changer is claimed first and alone: a second change never overwrites the thread the
    // exit pass waits for.
    pid_t none = 0;
    if (!exitTable[slot].changer.compare_exchange_strong(none, ::gettid()))
        MisusedChange("a second change of a port began while one was running");
    int expected = Serial;
    if (kinds[slot].compare_exchange_strong(expected, Changing)) return;
    // Ending: the pass has put this port back, and it stays as the pass left it.
    if (expected == Ending) WaitForTheEnd();
    exitTable[slot].changer.store(0);
    MisusedChange("a change began on a port that is not open");
}

void EndPortChange(int slot) {
    if (slot < 0 || slot >= Slots) return;
    // Only the change's own thread ends it; the entry may have been let go from within the
    // change (ForgetAtExit), and then taken by another port.
    if (exitTable[slot].changer.load() != ::gettid()) return;
    int expected = Changing;
    kinds[slot].compare_exchange_strong(expected, Serial);
    exitTable[slot].changer.store(0);
}

void ForgetAtExit(int slot) {
    if (slot < 0 || slot >= Slots) return;
    // The pass is putting this device back through its descriptor: closing it now could
    // hand the number to another device, which the pass would then change.
    // A port given up while being opened is let go from within its change.
    int seen = kinds[slot].load();
    // Let go from within its change: the change ends with it, before the entry can be taken
    // by another port.
    if (seen == Changing && exitTable[slot].changer.load() == ::gettid())
        exitTable[slot].changer.store(0);
    while ((seen == Serial || seen == Usb || seen == Changing) &&
           !kinds[slot].compare_exchange_weak(seen, Free)) {
    }
    if (seen == Ending) WaitForTheEnd();
}

}  // namespace posix

void RestoreDevicesForExit() {
    // One pass only. The handlers of the ending signals block each other on their own thread,
    // but another thread may take a signal meanwhile: it waits for this pass to end the
    // process rather than end it while a port is still halfway back.
    if (posix::ending.exchange(true)) posix::WaitForTheEnd();
    for (int slot = 0; slot < posix::Slots; ++slot) {
        // An entry still being filled is skipped: its owner changes nothing once it is done.
        const int kind = posix::TakeForThePass(slot);
        if (kind == posix::Serial || kind == posix::Usb)
            posix::PutBack(posix::exitTable[slot], kind);
    }
}

}  // namespace plat
