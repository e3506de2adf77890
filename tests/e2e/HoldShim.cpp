// Preloaded into quorvane-cli (LD_PRELOAD) by the signal tests, for two things a child
// process cannot otherwise be given:
//
// - A Garmin USB unit on usbfs. The node QUORVANE_SHIM_USB_NODE (in the test's private root, a
//   link to /dev/null, so it is a character device that is no device of the machine) answers
//   the usbfs requests as a unit that takes every packet and never replies. Its interface's
//   kernel driver is the sysfs link QUORVANE_SHIM_DRIVER_LINK: disconnecting removes it and
//   connecting makes it again (pointing at QUORVANE_SHIM_DRIVER), as the kernel does. With
//   QUORVANE_SHIM_PRODUCT set it answers as a working unit instead: the start packet with
//   "session started", the product request with product data of that description.
// - A hold at a chosen moment: the first write to standard output that contains
//   QUORVANE_SHIM_HOLD_LINE, or without it the unit's first read request. The thread that
//   makes it writes one byte into the FIFO QUORVANE_SHIM_HOLD and waits until the test has
//   opened and closed the FIFO QUORVANE_SHIM_RELEASE. Signals are taken meanwhile.
//
// The driver requests are async-signal-safe (a signal handler gives the interface back), so
// they use no lock.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>

namespace {

using OpenFn = int (*)(const char*, int, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using IoctlFn = int (*)(int, unsigned long, ...);
using PollFn = int (*)(pollfd*, nfds_t, int);
using CloseFn = int (*)(int);

OpenFn realOpen, realOpen64;
ReadFn realRead;
WriteFn realWrite;
IoctlFn realIoctl;
PollFn realPoll;
CloseFn realClose;

const char* usbNode;
const char* driverLink;
const char* driverTarget;
const char* holdFifo;
const char* releaseFifo;
const char* holdLine;
const char* product;
std::atomic<bool> held{false};

std::atomic<int> usbFd{-1};
int doneFd = -1;  // readable while a finished request waits to be reaped
pthread_mutex_t urbLock = PTHREAD_MUTEX_INITIALIZER;
std::deque<usbdevfs_urb*> pending, done;
std::deque<std::string> replies;  // a working unit's answers not yet read

// A device with one configuration whose interface 0 has the unit's three pipes.
const unsigned char Descriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, 0x1E, 0x09, 0x03, 0x00, 0x00, 0x01, 0x00,
    0x00, 0x00, 0x01,                                            // device
    0x09, 0x02, 0x27, 0x00, 0x01, 0x01, 0x00, 0xC0, 0x32,        // configuration
    0x09, 0x04, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0x00,        // interface 0
    0x07, 0x05, 0x83, 0x03, 0x40, 0x00, 0x01,                    // interrupt in
    0x07, 0x05, 0x82, 0x02, 0x40, 0x00, 0x01,                    // bulk in
    0x07, 0x05, 0x01, 0x02, 0x40, 0x00, 0x01,                    // bulk out
};

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Init() {
    realOpen = Next<OpenFn>("open");
    realOpen64 = Next<OpenFn>("open64");
    realRead = Next<ReadFn>("read");
    realWrite = Next<WriteFn>("write");
    realIoctl = Next<IoctlFn>("ioctl");
    realPoll = Next<PollFn>("poll");
    realClose = Next<CloseFn>("close");
    usbNode = ::getenv("QUORVANE_SHIM_USB_NODE");
    driverLink = ::getenv("QUORVANE_SHIM_DRIVER_LINK");
    driverTarget = ::getenv("QUORVANE_SHIM_DRIVER");
    holdFifo = ::getenv("QUORVANE_SHIM_HOLD");
    releaseFifo = ::getenv("QUORVANE_SHIM_RELEASE");
    holdLine = ::getenv("QUORVANE_SHIM_HOLD_LINE");
    if (holdLine && !*holdLine) holdLine = nullptr;
    product = ::getenv("QUORVANE_SHIM_PRODUCT");
    doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Hold() {
    if (!holdFifo || !releaseFifo || held.exchange(true)) return;
    // The release end is open before the test can know we are here, so its open never waits
    // and never misses us.
    const int release = realOpen(releaseFifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int hold = realOpen(holdFifo, O_WRONLY | O_CLOEXEC);
    if (release < 0 || hold < 0) ::abort();
    const char h = 'h';
    while (realWrite(hold, &h, 1) < 0 && errno == EINTR) {
    }
    realClose(hold);
    // A FIFO reports hang-up once a writer has come and gone.
    for (;;) {
        pollfd p{release, POLLIN, 0};
        if (realPoll(&p, 1, -1) > 0 && (p.revents & (POLLHUP | POLLIN))) break;
    }
    realClose(release);
}

void Finished(usbdevfs_urb* urb, int status, int length = -1) {
    urb->status = status;
    urb->actual_length = status != 0 ? 0 : length < 0 ? urb->buffer_length : length;
    done.push_back(urb);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = realWrite(doneFd, &one, sizeof one);
}

// A USB packet: type, three bytes reserved, id (16 bits), two reserved, the data's size (32
// bits, little-endian), the data.
std::string UsbPacket(unsigned char type, unsigned char id, const std::string& data) {
    std::string packet(12, '\0');
    packet[0] = static_cast<char>(type);
    packet[4] = static_cast<char>(id);
    packet[8] = static_cast<char>(data.size());
    return packet + data;
}

// What a working unit answers to the host's packet; nothing to the rest.
void Answer(const usbdevfs_urb& urb) {
    const auto* bytes = static_cast<const unsigned char*>(urb.buffer);
    if (!product || urb.buffer_length < 12) return;
    if (bytes[0] == 0x00 && bytes[4] == 0x05)  // start session: session started, unit id
        replies.push_back(UsbPacket(0x00, 0x06, std::string("\x01\x00\x00\x00", 4)));
    if (bytes[0] == 0x14 && bytes[4] == 0xFE)  // product request: id, software version, text
        replies.push_back(
            UsbPacket(0x14, 0xFF, std::string("\xA4\x01\xAE\x01", 4) + product + '\0'));
}

// Hands the oldest answer to the oldest read waiting.
void Deliver() {
    while (!replies.empty() && !pending.empty()) {
        usbdevfs_urb* urb = pending.front();
        pending.pop_front();
        const std::string reply = replies.front();
        replies.pop_front();
        const int n = std::min<int>(static_cast<int>(reply.size()), urb->buffer_length);
        ::memcpy(urb->buffer, reply.data(), static_cast<size_t>(n));
        Finished(urb, 0, n);
    }
}

int Fail(int err) {
    errno = err;
    return -1;
}

int UsbIoctl(unsigned long request, void* arg) {
    switch (request) {
        case USBDEVFS_GETDRIVER: {
            struct stat st;
            if (!driverLink || ::lstat(driverLink, &st) != 0) return Fail(ENODATA);
            auto* d = static_cast<usbdevfs_getdriver*>(arg);
            ::strcpy(d->driver, "garmin_gps");
            return 0;
        }
        case USBDEVFS_IOCTL: {
            auto* command = static_cast<usbdevfs_ioctl*>(arg);
            if (!driverLink) return Fail(ENODATA);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT))
                return ::unlink(driverLink) == 0 ? 0 : Fail(ENODATA);
            if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (driverTarget) ::symlink(driverTarget, driverLink);
                return 0;
            }
            return Fail(ENOTTY);
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_CLEAR_HALT:
            return 0;
        case USBDEVFS_SUBMITURB: {
            auto* urb = static_cast<usbdevfs_urb*>(arg);
            const bool in = (urb->endpoint & 0x80) != 0;
            if (in && !holdLine) Hold();
            pthread_mutex_lock(&urbLock);
            // Packets are taken at once; only a working unit ever answers.
            if (in) {
                pending.push_back(urb);
            } else {
                Answer(*urb);
                Finished(urb, 0);
            }
            Deliver();
            pthread_mutex_unlock(&urbLock);
            return 0;
        }
        case USBDEVFS_DISCARDURB: {
            pthread_mutex_lock(&urbLock);
            int result = Fail(EINVAL);
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                if (*it != arg) continue;
                pending.erase(it);
                Finished(static_cast<usbdevfs_urb*>(arg), -ENOENT);
                result = 0;
                break;
            }
            pthread_mutex_unlock(&urbLock);
            return result;
        }
        case USBDEVFS_REAPURBNDELAY: {
            pthread_mutex_lock(&urbLock);
            int result = Fail(EAGAIN);
            if (!done.empty()) {
                *static_cast<usbdevfs_urb**>(arg) = done.front();
                done.pop_front();
                result = 0;
            }
            if (done.empty()) {
                uint64_t count;
                [[maybe_unused]] ssize_t n = realRead(doneFd, &count, sizeof count);
            }
            pthread_mutex_unlock(&urbLock);
            return result;
        }
        default:
            return Fail(ENOTTY);
    }
}

int Opened(const char* path, int fd) {
    if (fd >= 0 && usbNode && ::strcmp(path, usbNode) == 0) usbFd = fd;
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return Opened(path, realOpen(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    va_end(ap);
    return Opened(path, realOpen64(path, flags, mode));
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (fd >= 0 && fd == usbFd) {
        const size_t n = count < sizeof Descriptors ? count : sizeof Descriptors;
        ::memcpy(buffer, Descriptors, n);
        return static_cast<ssize_t>(n);
    }
    return realRead(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd == 1 && holdLine && !held && ::memmem(buffer, count, holdLine, ::strlen(holdLine)))
        Hold();
    return realWrite(fd, buffer, count);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd >= 0 && fd == usbFd) return UsbIoctl(request, arg);
    return realIoctl(fd, request, arg);
}

// usbfs reports a finished request as the node being writable.
int poll(pollfd* fds, nfds_t n, int timeout) {
    const int usb = usbFd;
    pollfd* node = nullptr;
    for (nfds_t i = 0; usb >= 0 && i < n; ++i)
        if (fds[i].fd == usb) node = &fds[i];
    if (!node) return realPoll(fds, n, timeout);
    const short wanted = node->events;
    node->fd = doneFd;
    node->events = POLLIN;
    const int r = realPoll(fds, n, timeout);
    node->fd = usb;
    node->events = wanted;
    if (r > 0 && (node->revents & POLLIN)) node->revents = static_cast<short>(POLLOUT & wanted);
    return r;
}

int close(int fd) {
    if (fd >= 0 && fd == usbFd) {
        pthread_mutex_lock(&urbLock);
        usbFd = -1;
        pending.clear();
        done.clear();
        replies.clear();
        uint64_t count;
        [[maybe_unused]] ssize_t n = realRead(doneFd, &count, sizeof count);
        pthread_mutex_unlock(&urbLock);
    }
    return realClose(fd);
}

}  // extern "C"
