#include "platform/posix/PosixSerial.h"

#include "platform/BoundedOpen.h"
#include "platform/posix/PosixBoundedOpen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace plat::posix {

namespace {

// A /dev/ttyS* node exists for every UART slot the kernel reserved, and board UART drivers
// (ttyAMA, ttymxc, ...) reserve slots the same way; sysfs reports type 0 for the ones with no
// hardware behind them. Those are no ports, whoever asks.
bool IsPlaceholderUart(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    std::string real = resolved;
    auto slash = real.rfind('/');
    std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.rfind("tty", 0) != 0 || base.size() == 3) return false;
    std::ifstream type(SystemRoot() + "sys/class/tty/" + base + "/type");
    int value = -1;
    return type >> value && value == 0;
}

DWORD ErrorOfOpen(int err) {
    switch (err) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case EIO:
        case ENOTDIR:
        case ELOOP:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace

// ---- the device -----------------------------------------------------------------------------

namespace {

// While data sits unread in the driver, or the output queue, the modem lines or the error
// counters are being watched, the wait looks again this often.
constexpr int kWatchIntervalMs = 50;

DWORD ErrorOfIo(int err) {
    switch (err) {
        case ENOTTY:
        case EINVAL:
        case ENOSYS:
        case EOPNOTSUPP:
            return ERROR_NOT_SUPPORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}


}  // namespace

PosixSerialDevice::PosixSerialDevice(int fd, std::string who, const SavedLine& saved,
                                     std::unique_ptr<UucpLock> lock, int exitSlot)
    : fd_(fd), who_(std::move(who)), saved_(saved), lock_(std::move(lock)), exitSlot_(exitSlot) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int lines = 0;
    modemOk_ = ::ioctl(fd_, TIOCMGET, &lines) == 0;
    lastLines_ = lines;
    icountOk_ = ::ioctl(fd_, TIOCGICOUNT, &icEvents_) == 0;
    icErrors_ = icEvents_;

    // The flags word as the terminal stands: binary always; DTR and RTS as the lines are
    // (raised, where the driver cannot tell).
    SerialLine line;
    ReadSerialLine(fd_, line);
    flags_ = DCB_fBinary;
    if (!modemOk_ || (lines & TIOCM_DTR)) flags_ |= DCB_fDtrControlEnable;
    if (!modemOk_ || (lines & TIOCM_RTS)) flags_ |= DCB_fRtsControlEnable;
    if (line.ctsFlow) flags_ = (flags_ & ~DCB_fRtsControlMask) | DCB_fOutxCtsFlow | DCB_fRtsControlHandshake;
    if (line.outX) flags_ |= DCB_fOutX;
    if (line.inX) flags_ |= DCB_fInX;
    if (line.parityCheck) flags_ |= DCB_fParity;
}

PosixSerialDevice::~PosixSerialDevice() {
    if (fd_ >= 0) {
        // The port goes back as we found it: settings, modem lines, not exclusive (it was
        // not when we opened it, or we would not have), not locked. The lock goes before the
        // exit entry does, so a second signal meanwhile still removes it.
        RestoreLine(fd_, saved_);
        ::ioctl(fd_, TIOCNXCL);
        if (lock_) lock_->Release();
        ForgetAtExit(exitSlot_);
        ::close(fd_);  // also drops the flock
        fd_ = -1;
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool PosixSerialDevice::FailIo(const char* call, int err) {
    const DWORD code = ErrorOfIo(err);
    TraceFailure(who_, call, err, code);
    return FailWith(code);
}

// The descriptor stays open until the last call that may be using it has returned (the
// object goes with the last reference); here every wait is told to end.
void PosixSerialDevice::OnClose() {
    {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
    }
    WakeWaiter();
}

void PosixSerialDevice::WakeWaiter() {
    if (wakeFd_ < 0) return;
    std::uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter wakes the waiter just as well
}

bool PosixSerialDevice::HungUp() const {
    pollfd p{fd_, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool PosixSerialDevice::Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov) {
    if (read) *read = 0;
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    if (count == 0) {
        CompletedAtOnce(ov, 0);
        return true;
    }
    ssize_t n = ::read(fd_, buffer, count);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return FailIo("read", errno);
        n = 0;
    }
    const DWORD got = static_cast<DWORD>(n);
    seenIn_ = seenIn_ > got ? seenIn_ - got : 0;
    if (read) *read = got;
    CompletedAtOnce(ov, got);
    return true;
}

bool PosixSerialDevice::Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) {
    if (written) *written = 0;
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    if (count == 0) {
        CompletedAtOnce(ov, 0);
        return true;
    }
    // Never waits for a peer that does not read: what the kernel does not take now is
    // offered again by the caller.
    ssize_t n = ::write(fd_, buffer, count);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return FailIo("write", errno);
        n = 0;
    }
    if (n > 0) txPending_ = true;
    if (written) *written = static_cast<DWORD>(n);
    CompletedAtOnce(ov, static_cast<DWORD>(n));
    if (n > 0) {
        // The waiter may be watching for data only; now it has an output queue to watch.
        WakeWaiter();
    }
    return true;
}

// The kernel's queues have the sizes it gives them.
bool PosixSerialDevice::Setup(DWORD, DWORD) { return true; }

bool PosixSerialDevice::SetTimeouts(const COMMTIMEOUTS&) { return true; }

bool PosixSerialDevice::GetState(DCB* dcb) {
    std::lock_guard<std::mutex> lock(m_);
    SerialLine line;
    if (!ReadSerialLine(fd_, line)) return FailIo("TCGETS2", errno);
    *dcb = extra_;
    dcb->DCBlength = sizeof(DCB);
    dcb->BaudRate = line.baud;
    dcb->Flags = flags_;
    dcb->ByteSize = line.byteSize;
    dcb->Parity = line.parity;
    dcb->StopBits = line.stopBits;
    return true;
}

bool PosixSerialDevice::SetState(const DCB& dcb) {
    PortChangeScope change(exitSlot_);
    std::lock_guard<std::mutex> lock(m_);
    SerialLine line;
    line.baud = dcb.BaudRate;
    line.byteSize = dcb.ByteSize;
    line.parity = dcb.Parity;
    line.stopBits = dcb.StopBits;
    bool refused = false;
    const bool ok = WriteSerialLine(fd_, line, refused);
    const int err = errno;
    // DTR and RTS follow the flags word; a driver without modem lines (a pseudo-terminal)
    // has nothing to raise.
    const DWORD dtr = dcb.Flags & DCB_fDtrControlMask;
    const DWORD rts = dcb.Flags & DCB_fRtsControlMask;
    int bit = TIOCM_DTR;
    ::ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bit);
    bit = TIOCM_RTS;
    ::ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bit);
    if (!ok && !refused) return FailIo("TCSETS2", err);
    flags_ = dcb.Flags;
    extra_ = dcb;
    if (refused) return FailWith(ERROR_INVALID_PARAMETER);
    return true;
}

bool PosixSerialDevice::SetMask(DWORD mask) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (closed_) return FailWith(ERROR_INVALID_HANDLE);
        mask_ = mask;
        // A wait under way ends, reporting no event.
        if (wait_.ov) wait_.ended = true;
    }
    WakeWaiter();
    return true;
}

bool PosixSerialDevice::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (wait_.ov) {
            wait_.ended = true;
            wait_.error = ERROR_OPERATION_ABORTED;
        }
    }
    WakeWaiter();
    return true;
}

DWORD PosixSerialDevice::CollectEventsLocked() {
    DWORD events = 0;
    int in = 0;
    if (::ioctl(fd_, FIONREAD, &in) == 0) {
        const DWORD now = in > 0 ? static_cast<DWORD>(in) : 0;
        if (now > seenIn_) events |= EV_RXCHAR;
        seenIn_ = now;
    }
    if (txPending_) {
        int out = 0;
        if (::ioctl(fd_, TIOCOUTQ, &out) != 0) {
            txPending_ = false;
        } else if (out <= 0) {
            events |= EV_TXEMPTY;
            txPending_ = false;
        }
    }
    if (modemOk_) {
        int lines = 0;
        if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
            const int changed = lines ^ lastLines_;
            if (changed & TIOCM_CTS) events |= EV_CTS;
            if (changed & TIOCM_DSR) events |= EV_DSR;
            if (changed & TIOCM_RNG) events |= EV_RING;
            if (changed & TIOCM_CAR) events |= EV_RLSD;
            lastLines_ = lines;
        }
    }
    if (icountOk_) {
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            if (ic.frame != icEvents_.frame || ic.overrun != icEvents_.overrun ||
                ic.parity != icEvents_.parity || ic.buf_overrun != icEvents_.buf_overrun)
                events |= EV_ERR;
            if (ic.brk != icEvents_.brk) events |= EV_BREAK;
            icEvents_ = ic;
        }
    }
    return events;
}

bool PosixSerialDevice::WaitEvent(DWORD* mask, OVERLAPPED* ov) {
    std::unique_lock<std::mutex> lock(m_);
    // A failed wait reports no events: whoever looks at the mask after it sees nothing stale.
    if (mask) *mask = 0;
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    if (!mask || !ov) return FailWith(ERROR_INVALID_PARAMETER);
    if (mask_ == 0) return FailWith(ERROR_INVALID_PARAMETER);
    if (HungUp()) return FailWith(ERROR_GEN_FAILURE);
    // A wait left pending by its caller is over now.
    if (wait_.ov) {
        wait_.ov->Internal = ERROR_OPERATION_ABORTED;
        wait_.ov = nullptr;
    }
    if (DWORD due = CollectEventsLocked() & mask_) {
        *mask = due;
        CompletedAtOnce(ov, 0);
        return true;
    }
    wait_ = PendingWait{ov, mask, false, ERROR_SUCCESS};
    ov->Internal = STATUS_PENDING;
    ov->InternalHigh = 0;
    return FailWith(ERROR_IO_PENDING);
}

bool PosixSerialDevice::CompleteWait(DWORD error, DWORD events) {
    OVERLAPPED* ov = wait_.ov;
    *wait_.mask = error ? 0 : events;
    wait_ = PendingWait{};
    CompleteOverlapped(ov, ov->hEvent, error, 0);
    if (error) return FailWith(error);
    return true;
}

bool PosixSerialDevice::OverlappedResult(OVERLAPPED* ov, DWORD* bytes, bool wait) {
    std::unique_lock<std::mutex> lock(m_);
    if (!ov || ov != wait_.ov) {
        lock.unlock();
        return KernelObject::OverlappedResult(ov, bytes, wait);
    }
    if (bytes) *bytes = 0;
    bool quiet = false;
    for (;;) {
        if (wait_.ended) return CompleteWait(wait_.error, 0);
        if (closed_) return CompleteWait(ERROR_OPERATION_ABORTED, 0);
        if (DWORD due = CollectEventsLocked() & mask_) return CompleteWait(ERROR_SUCCESS, due);

        // Unread data keeps the descriptor readable, so while some sits in the driver the
        // wait looks at the queue count now and then instead of waiting for "readable". So
        // it does after a readable descriptor that brought no event, which never spins.
        const bool noReadable = seenIn_ > 0 || quiet;
        // Without a wake-up descriptor, SetCommMask is noticed at the next look.
        const bool watch = noReadable || txPending_ || modemOk_ || icountOk_ || wakeFd_ < 0;
        pollfd p[2] = {{fd_, static_cast<short>(noReadable ? 0 : POLLIN), 0},
                       {wakeFd_, POLLIN, 0}};
        const int timeout = !wait ? 0 : watch ? kWatchIntervalMs : -1;
        lock.unlock();
        const int r = ::poll(p, wakeFd_ >= 0 ? 2 : 1, timeout);
        const int err = errno;
        if (r > 0 && (p[1].revents & POLLIN)) {
            std::uint64_t drain = 0;
            ssize_t d = ::read(wakeFd_, &drain, sizeof drain);
            (void)d;
        }
        lock.lock();
        if (wait_.ov != ov) return FailWith(ERROR_OPERATION_ABORTED);  // replaced meanwhile
        if (r < 0 && err != EINTR) {
            TraceFailure(who_, "poll", err, ErrorOfIo(err));
            return CompleteWait(ErrorOfIo(err), 0);
        }
        // The device went away (a pseudo-terminal's peer closed, an adapter pulled): the
        // wait fails rather than reporting a descriptor that is always ready.
        if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            return CompleteWait(ERROR_GEN_FAILURE, 0);
        quiet = r > 0 && (p[0].revents & POLLIN);
        if (!wait && !(r > 0 && (p[1].revents & POLLIN))) {
            if (DWORD due = CollectEventsLocked() & mask_) return CompleteWait(ERROR_SUCCESS, due);
            if (wait_.ended) return CompleteWait(wait_.error, 0);
            return FailWith(ERROR_IO_INCOMPLETE);
        }
    }
}

bool PosixSerialDevice::ClearError(DWORD* errors, COMSTAT* stat) {
    if (errors) *errors = 0;
    if (stat) *stat = COMSTAT{};
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    int in = 0;
    if (::ioctl(fd_, FIONREAD, &in) != 0) return FailIo("FIONREAD", errno);
    int out = 0;
    if (::ioctl(fd_, TIOCOUTQ, &out) != 0) out = 0;
    if (stat) {
        stat->cbInQue = in > 0 ? static_cast<DWORD>(in) : 0;
        stat->cbOutQue = out > 0 ? static_cast<DWORD>(out) : 0;
    }
    if (icountOk_) {
        serial_icounter_struct ic{};
        if (::ioctl(fd_, TIOCGICOUNT, &ic) == 0) {
            DWORD e = 0;
            if (ic.frame != icErrors_.frame) e |= CE_FRAME;
            if (ic.overrun != icErrors_.overrun) e |= CE_OVERRUN;
            if (ic.parity != icErrors_.parity) e |= CE_RXPARITY;
            if (ic.brk != icErrors_.brk) e |= CE_BREAK;
            if (ic.buf_overrun != icErrors_.buf_overrun) e |= CE_RXOVER;
            icErrors_ = ic;
            if (errors) *errors = e;
        }
    }
    return true;
}

bool PosixSerialDevice::ModemStatus(DWORD* status) {
    if (status) *status = 0;
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return FailIo("TIOCMGET", errno);
    DWORD s = 0;
    if (lines & TIOCM_CTS) s |= MS_CTS_ON;
    if (lines & TIOCM_DSR) s |= MS_DSR_ON;
    if (lines & TIOCM_RNG) s |= MS_RING_ON;
    if (lines & TIOCM_CAR) s |= MS_RLSD_ON;
    if (status) *status = s;
    return true;
}

bool PosixSerialDevice::Purge(DWORD flags) {
    std::lock_guard<std::mutex> lock(m_);
    if (closed_) return FailWith(ERROR_INVALID_HANDLE);
    const bool input = flags & (PURGE_RXABORT | PURGE_RXCLEAR);
    const bool output = flags & (PURGE_TXABORT | PURGE_TXCLEAR);
    if (!input && !output) return true;
    if (!FlushSerial(fd_, input, output)) return FailIo("TCFLSH", errno);
    if (input) seenIn_ = 0;
    if (output) txPending_ = false;
    return true;
}

std::shared_ptr<KernelObject> OpenSerialDevice(const std::string& path, const std::string& who,
                                               DWORD& error) {
    auto refuse = [&](const std::string& reason, DWORD code) -> std::shared_ptr<KernelObject> {
        TraceRefusal(who, "open", reason, code);
        error = code;
        return nullptr;
    };
    auto fail = [&](const char* call, int err, DWORD code) -> std::shared_ptr<KernelObject> {
        TraceFailure(who, call, err, code);
        error = code;
        return nullptr;
    };
    if (IsPlaceholderUart(path)) return refuse("no UART behind the node", ERROR_FILE_NOT_FOUND);
    // Opening some devices does something by itself (a watchdog arms, a tape rewinds, a
    // FIFO's reader wakes), so only what can be a serial port is opened at all.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        const int err = errno;
        return fail("stat", err, ErrorOfOpen(err));
    }
    if (!S_ISCHR(st.st_mode)) return refuse("not a character device", ERROR_GEN_FAILURE);
    if (!IsTerminalDevice(st.st_rdev)) return refuse("not a terminal", ERROR_GEN_FAILURE);
    // A port another program uses is in use, as it would be on Windows.
    bool cutShort = false;
    const PortHolder holder = FindHolderUnopened(st.st_rdev, path, &cutShort);
    if (holder.why != PortHolder::Why::None)
        return refuse(DescribeHolder(holder), ERROR_ACCESS_DENIED);
    // Not knowing whether another program uses it, we leave it alone.
    if (cutShort) return refuse("the look for other programs using it was cut short",
                                ERROR_GEN_FAILURE);

    // Never our controlling terminal, and never blocking on carrier detect; an rfcomm node
    // connects on open, which is bounded.
    int openErr = 0;
    int fd = OpenDeviceWithin(path, st.st_rdev, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                              OpenBoundMs, openErr);
    if (fd < 0) {
        if (openErr == ETIMEDOUT)
            return refuse("did not open within " + std::to_string(OpenBoundMs / 1000) + " s",
                          ERROR_GEN_FAILURE);
        return fail("open", openErr, ErrorOfOpen(openErr));
    }
    int exitSlot = -1;
    auto closeAnd = [&](auto result) {
        ForgetAtExit(exitSlot);
        ::close(fd);
        return result;
    };
    struct stat opened{};
    if (::fstat(fd, &opened) != 0 || opened.st_rdev != st.st_rdev || !::isatty(fd))
        return closeAnd(refuse("not a terminal", ERROR_GEN_FAILURE));
    // Root gets through another holder's exclusive mode; it is asked before anything is
    // touched, and left as it is.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        return closeAnd(refuse("in exclusive mode", ERROR_ACCESS_DENIED));
    // Known to the exit pass before anything on it changes: a second signal from here on puts
    // back whatever of the lock, the exclusive mode and the settings has been taken.
    SavedLine saved;
    SaveLine(fd, saved);
    exitSlot = RestoreSerialAtExit(fd, saved, UucpLock::PathFor(path));
    if (exitSlot < 0) return closeAnd(refuse("too many ports open", ERROR_NOT_ENOUGH_MEMORY));
    std::unique_ptr<UucpLock> lock;
    bool taken = false;
    {
        PortChangeScope change(exitSlot);
        // The system opens ports unshared; flock holds against root too, TIOCEXCL against
        // programs that do not use flock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            fail("flock", err, err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
        } else {
            try {
                lock = std::make_unique<UucpLock>();
                PortHolder locker;
                if (lock->Acquire(path, locker)) {
                    ::ioctl(fd, TIOCEXCL);
                    taken = true;
                } else {
                    refuse(DescribeHolder(locker), ERROR_ACCESS_DENIED);
                }
            } catch (...) {
                error = ERROR_NOT_ENOUGH_MEMORY;
            }
        }
    }
    // Let go only once the change has ended: the exit entry is never freed under it.
    if (!taken) {
        lock.reset();
        return closeAnd(std::shared_ptr<KernelObject>());
    }
    try {
        return std::make_shared<PosixSerialDevice>(fd, who, saved, std::move(lock), exitSlot);
    } catch (...) {
        RestoreLine(fd, saved);
        ::ioctl(fd, TIOCNXCL);
        if (lock) lock->Release();
        error = ERROR_NOT_ENOUGH_MEMORY;
        return closeAnd(std::shared_ptr<KernelObject>());
    }
}

}  // namespace plat::posix
