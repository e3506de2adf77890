// The Garmin USB device on Linux, over usbfs. The units use it as they would the Windows
// driver: overlapped writes (bulk OUT), overlapped reads (bulk IN) and the interrupt-read I/O
// control (interrupt IN). Every request is an asynchronous URB; one reaper thread per open
// device takes the finished ones back from the kernel and completes their OVERLAPPED
// records, so a request that is pending is really in flight and can be cancelled.
#include "platform/posix/PosixUsb.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixPortUse.h"
#include "platform/posix/PosixSerial.h"

namespace plat::posix {

namespace {

constexpr DWORD IOCTL_GARMIN_INTERRUPT_READ = 0x00222140;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD TransferBufferSize = 4096;
// A write the device does not take within this time fails instead of blocking its caller
// for ever; it matches how long the units wait for a reply.
constexpr int WriteTimeoutMs = 1200;
constexpr unsigned GarminInterface = 0;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t PacketSize(std::uint16_t wMaxPacketSize) {
    // Bits 11-12 give the extra transactions per microframe of a high-speed pipe.
    return (wMaxPacketSize & 0x7ffu) * (1u + ((wMaxPacketSize >> 11) & 3u));
}

DWORD OpenError(int err) {
    switch (err) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EBUSY: return ERROR_ACCESS_DENIED;
        default: return ERROR_GEN_FAILURE;
    }
}

DWORD TransferError(int status) {
    switch (status) {
        case 0: return ERROR_SUCCESS;
        case -ENOENT:
        case -ECONNRESET: return ERROR_OPERATION_ABORTED;
        case -ENODEV:
        case -ESHUTDOWN: return ERROR_DEVICE_NOT_CONNECTED;
        default: return ERROR_GEN_FAILURE;
    }
}

// Releases the interface and, when we took it from a kernel driver, gives it back.
void GiveBack(int fd, bool reattach) {
    unsigned iface = GarminInterface;
    ::ioctl(fd, USBDEVFS_RELEASEINTERFACE, &iface);
    if (reattach) {
        usbdevfs_ioctl command{};
        command.ifno = static_cast<int>(GarminInterface);
        command.ioctl_code = USBDEVFS_CONNECT;
        ::ioctl(fd, USBDEVFS_IOCTL, &command);
    }
}

// The serial devices the kernel driver bound to the unit's interface made (garmin_gps gives
// it a ttyUSBn), below the interface's sysfs folder: another program may be using the unit
// through one of them.
PortHolder SerialSideHolder(dev_t usbNode) {
    const std::string device = SystemRoot() + "sys/dev/char/" + std::to_string(major(usbNode)) +
                               ":" + std::to_string(minor(usbNode));
    DIR* d = ::opendir(device.c_str());
    if (!d) return {};
    PortHolder holder;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The interface folders: "<port>:<configuration>.<interface>", ours is .0.
        if (name.find(':') == std::string::npos || name.size() < 2 ||
            name.compare(name.size() - 2, 2, ".0") != 0)
            continue;
        DIR* i = ::opendir((device + "/" + name).c_str());
        if (!i) continue;
        while (dirent* t = ::readdir(i)) {
            const std::string tty = t->d_name;
            if (tty.rfind("tty", 0) != 0) continue;
            std::ifstream numbers(device + "/" + name + "/" + tty + "/tty/" + tty + "/dev");
            unsigned maj = 0, min = 0;
            char colon = 0;
            if (!(numbers >> maj >> colon >> min) || colon != ':') continue;
            holder = FindHolderUnopened(makedev(maj, min), SystemRoot() + "dev/" + tty);
            if (holder.why != PortHolder::Why::None) break;
        }
        ::closedir(i);
        if (holder.why != PortHolder::Why::None) break;
    }
    ::closedir(d);
    return holder;
}

class UsbDevice : public KernelObject {
public:
    UsbDevice(int fd, int wakeFd, const GarminEndpoints& ep, bool reattach)
        : fd_(fd), wakeFd_(wakeFd), ep_(ep), reattach_(reattach) {
        for (auto& s : slots_) s.urb = std::make_unique<usbdevfs_urb>();
    }
    // Throws when the reaper cannot be started; the object then still owns the device and
    // gives it back when it goes.
    void Start() {
        reaper_ = std::thread([this] { Reap(); });
        if (reattach_) exitSlot_ = ReattachUsbAtExit(fd_, GarminInterface);
    }
    ~UsbDevice() override { Shutdown(); }

    void OnClose() override { Shutdown(); }

    bool Write(const void* buffer, DWORD count, DWORD*, OVERLAPPED* ov) override {
        return Submit(USBDEVFS_URB_TYPE_BULK, ep_.bulkOut, buffer, count, nullptr, 0, ov,
                      WriteTimeoutMs);
    }

    bool Read(void* buffer, DWORD count, DWORD*, OVERLAPPED* ov) override {
        return Submit(USBDEVFS_URB_TYPE_BULK, ep_.bulkIn, nullptr,
                      std::min(count, TransferBufferSize), buffer, count, ov, 0);
    }

    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD*,
                   OVERLAPPED* ov) override {
        if (code != IOCTL_GARMIN_INTERRUPT_READ) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        // One interrupt packet per request, as the driver delivers them: the caller joins
        // full packets itself.
        DWORD packet = ep_.interruptInMaxPacket ? ep_.interruptInMaxPacket : 64;
        DWORD length = std::min({outSize, TransferBufferSize, packet});
        return Submit(USBDEVFS_URB_TYPE_INTERRUPT, ep_.interruptIn, nullptr, length, out,
                      outSize, ov, 0);
    }

    bool Cancel() override {
        std::unique_lock<std::mutex> lock(m_);
        for (auto& s : slots_) {
            if (!s.busy || s.cancelled) continue;
            s.cancelled = true;
            // Fails harmlessly when the URB has already finished and waits to be reaped.
            ::ioctl(fd_, USBDEVFS_DISCARDURB, s.urb.get());
        }
        // Nothing may complete into the caller's buffer or event once this returns.
        idle_.wait(lock, [this] {
            for (auto& s : slots_)
                if (s.busy) return false;
            return true;
        });
        return true;
    }

private:
    struct Slot {
        std::unique_ptr<usbdevfs_urb> urb;
        std::array<std::uint8_t, TransferBufferSize> buffer{};
        bool busy = false;
        bool cancelled = false;
        bool timedOut = false;
        OVERLAPPED* ov = nullptr;
        HANDLE event = 0;  // the record's event at submit, the one to signal
        void* destination = nullptr;  // where an IN transfer's bytes go
        DWORD destinationSize = 0;
        std::optional<std::chrono::steady_clock::time_point> deadline;
    };

    bool Submit(unsigned char type, std::uint8_t endpoint, const void* source, DWORD length,
                void* destination, DWORD destinationSize, OVERLAPPED* ov, int timeoutMs) {
        if (!ov) {
            // The device is opened for overlapped use only.
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if ((source && length > TransferBufferSize) || (!source && (!destination || !length))) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        std::lock_guard<std::mutex> lock(m_);
        if (gone_ || stopping_) {
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return false;
        }
        Slot* slot = nullptr;
        for (auto& s : slots_)
            if (!s.busy) {
                slot = &s;
                break;
            }
        if (!slot) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        usbdevfs_urb& urb = *slot->urb;
        std::memset(&urb, 0, sizeof urb);
        urb.type = type;
        urb.endpoint = endpoint;
        urb.buffer = slot->buffer.data();
        urb.buffer_length = static_cast<int>(length);
        urb.usercontext = slot;
        if (source) {
            std::memcpy(slot->buffer.data(), source, length);
            // A packet that fills its last USB packet exactly is ended by an empty one, so
            // the device sees where it stops.
            if (ep_.bulkOutMaxPacket && length % ep_.bulkOutMaxPacket == 0)
                urb.flags |= USBDEVFS_URB_ZERO_PACKET;
        }
        slot->busy = true;
        slot->cancelled = false;
        slot->timedOut = false;
        slot->ov = ov;
        slot->event = ov->hEvent;
        slot->destination = destination;
        slot->destinationSize = destinationSize;
        slot->deadline.reset();
        if (timeoutMs > 0)
            slot->deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
        if (::ioctl(fd_, USBDEVFS_SUBMITURB, &urb) != 0) {
            const int err = errno;
            slot->busy = false;
            if (err == ENODEV) gone_ = true;
            DWORD code = err == ENODEV ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
            ov->Internal = code;
            SetLastError(code);
            return false;
        }
        if (slot->deadline) Poke();
        SetLastError(ERROR_IO_PENDING);
        return false;
    }

    void Poke() {
        std::uint64_t one = 1;
        ssize_t n = ::write(wakeFd_, &one, sizeof one);
        (void)n;
    }

    bool AnyBusy() const {
        for (auto& s : slots_)
            if (s.busy) return true;
        return false;
    }

    void Reap() {
        for (;;) {
            int timeout = -1;
            bool watchDevice;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (stopping_ && !AnyBusy()) return;
                auto now = std::chrono::steady_clock::now();
                for (auto& s : slots_) {
                    if (!s.busy || !s.deadline || s.cancelled) continue;
                    if (*s.deadline <= now) {
                        s.timedOut = true;
                        s.cancelled = true;
                        ::ioctl(fd_, USBDEVFS_DISCARDURB, s.urb.get());
                        continue;
                    }
                    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *s.deadline - now).count() + 1;
                    if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
                }
                // A disconnected device reports hang-up for ever; once its URBs are all
                // back there is nothing more to hear from it. The kernel returns every URB
                // before it reports the disconnection, so none should be left; should one
                // be, it is ended here rather than waited for in vain.
                watchDevice = !gone_;
                if (gone_)
                    for (auto& s : slots_)
                        if (s.busy) FinishLocked(s, -ENODEV, 0);
            }
            pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLOUT, 0}};
            int n = ::poll(fds, watchDevice ? 2 : 1, timeout);
            if (n < 0 && errno != EINTR) {
                // Should not happen; avoid spinning on a persistent error.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (fds[0].revents & POLLIN) {
                std::uint64_t value;
                ssize_t r = ::read(wakeFd_, &value, sizeof value);
                (void)r;
            }
            if (watchDevice && fds[1].revents) ReapFinished();
        }
    }

    void ReapFinished() {
        for (;;) {
            usbdevfs_urb* urb = nullptr;
            if (::ioctl(fd_, USBDEVFS_REAPURBNDELAY, &urb) != 0) {
                if (errno == EINTR) continue;
                if (errno == ENODEV) {
                    std::lock_guard<std::mutex> lock(m_);
                    gone_ = true;
                }
                return;
            }
            Finish(static_cast<Slot*>(urb->usercontext));
        }
    }

    void Finish(Slot* slot) {
        const usbdevfs_urb& urb = *slot->urb;
        if (urb.status == -EPIPE) {
            // A stalled pipe stays stalled until cleared; the request itself has failed.
            unsigned ep = urb.endpoint;
            ::ioctl(fd_, USBDEVFS_CLEAR_HALT, &ep);
        }
        std::lock_guard<std::mutex> lock(m_);
        FinishLocked(*slot, urb.status, urb.actual_length);
    }

    void FinishLocked(Slot& slot, int status, int actual) {
        DWORD error = TransferError(status);
        DWORD bytes = actual > 0 ? static_cast<DWORD>(actual) : 0;
        if (slot.timedOut) {
            error = ERROR_SEM_TIMEOUT;
        } else if (slot.cancelled) {
            error = ERROR_OPERATION_ABORTED;
        }
        if (error != ERROR_SUCCESS) {
            bytes = 0;
        } else if (slot.destination) {
            bytes = std::min(bytes, slot.destinationSize);
            std::memcpy(slot.destination, slot.buffer.data(), bytes);
        }
        OVERLAPPED* ov = slot.ov;
        const HANDLE event = slot.event;
        slot.busy = false;
        slot.ov = nullptr;
        slot.event = 0;
        slot.destination = nullptr;
        CompleteOverlapped(ov, event, error, bytes);
        idle_.notify_all();
    }

    void Shutdown() {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (closed_) return;
            closed_ = true;
            stopping_ = true;
            for (auto& s : slots_) {
                if (!s.busy || s.cancelled) continue;
                s.cancelled = true;
                ::ioctl(fd_, USBDEVFS_DISCARDURB, s.urb.get());
            }
        }
        Poke();
        if (reaper_.joinable()) reaper_.join();
        GiveBack(fd_, reattach_);
        ForgetAtExit(exitSlot_);
        ::close(fd_);
        ::close(wakeFd_);
    }

    int fd_;
    int wakeFd_;
    GarminEndpoints ep_;
    bool reattach_;
    std::mutex m_;
    std::condition_variable idle_;
    std::array<Slot, 4> slots_;
    bool gone_ = false;
    bool stopping_ = false;
    bool closed_ = false;
    int exitSlot_ = -1;
    std::thread reaper_;
};

// The active configuration, asked of the device; 0 when it does not say.
std::uint8_t ActiveConfiguration(int fd) {
    std::uint8_t value = 0;
    usbdevfs_ctrltransfer request{};
    request.bRequestType = 0x80;  // device to host, standard, device
    request.bRequest = 8;         // GET_CONFIGURATION
    request.wLength = 1;
    request.timeout = 1000;
    request.data = &value;
    if (::ioctl(fd, USBDEVFS_CONTROL, &request) != 1) return 0;
    return value;
}

}  // namespace

int ConfigurationCount(const std::uint8_t* data, std::size_t size) {
    if (size < 18 || data[0] < 18 || data[1] != 1) return 0;
    int count = 0;
    std::size_t pos = data[0];
    while (pos + 9 <= size) {
        if (data[pos] < 9 || data[pos + 1] != 2) return 0;
        std::size_t total = Le16(data + pos + 2);
        if (total < data[pos]) return 0;
        ++count;
        pos += total;
    }
    return count;
}

bool FindGarminEndpoints(const std::uint8_t* data, std::size_t size,
                         std::uint8_t configuration, GarminEndpoints& out) {
    if (ConfigurationCount(data, size) == 0) return false;
    std::size_t pos = data[0];
    while (pos + 9 <= size) {
        const std::size_t total = Le16(data + pos + 2);
        const std::size_t end = std::min(size, pos + total);
        const std::uint8_t value = data[pos + 5];
        if (configuration == 0 || value == configuration) {
            GarminEndpoints ep;
            bool inInterface0 = false;
            std::size_t p = pos + data[pos];
            while (p + 2 <= end) {
                const std::uint8_t length = data[p];
                const std::uint8_t type = data[p + 1];
                if (length < 2 || p + length > end) return false;
                if (type == 4 && length >= 9) {
                    inInterface0 = data[p + 2] == GarminInterface && data[p + 3] == 0;
                } else if (type == 5 && length >= 7 && inInterface0) {
                    const std::uint8_t address = data[p + 2];
                    const std::uint8_t kind = data[p + 3] & 3;
                    const std::uint32_t maxPacket = PacketSize(Le16(data + p + 4));
                    const bool in = (address & 0x80) != 0;
                    if (kind == 2 && in && !ep.bulkIn) {
                        ep.bulkIn = address;
                        ep.bulkInMaxPacket = maxPacket;
                    } else if (kind == 2 && !in && !ep.bulkOut) {
                        ep.bulkOut = address;
                        ep.bulkOutMaxPacket = maxPacket;
                    } else if (kind == 3 && in && !ep.interruptIn) {
                        ep.interruptIn = address;
                        ep.interruptInMaxPacket = maxPacket;
                    }
                }
                p += length;
            }
            if (!ep.bulkIn || !ep.bulkOut || !ep.interruptIn) return false;
            out = ep;
            return true;
        }
        pos += total;
    }
    return false;
}

bool IsUsbDevicePath(const std::string& name) { return name.rfind("/dev/bus/usb/", 0) == 0; }

std::shared_ptr<KernelObject> OpenUsbDevice(const std::string& path, DWORD& error) {
    const std::string node = SystemRoot() + path.substr(1);
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = OpenError(errno);
        return nullptr;
    }
    auto fail = [&](DWORD code) -> std::shared_ptr<KernelObject> {
        ::close(fd);
        error = code;
        return nullptr;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return fail(ERROR_GEN_FAILURE);

    // usbfs hands out the device's descriptors as the content of its node.
    std::vector<std::uint8_t> descriptors(65536);
    ssize_t got = ::read(fd, descriptors.data(), descriptors.size());
    if (got <= 0) return fail(ERROR_GEN_FAILURE);
    descriptors.resize(static_cast<std::size_t>(got));
    const int configurations = ConfigurationCount(descriptors.data(), descriptors.size());
    if (configurations == 0) return fail(ERROR_GEN_FAILURE);
    const std::uint8_t active = configurations > 1 ? ActiveConfiguration(fd) : 0;
    GarminEndpoints ep;
    if (!FindGarminEndpoints(descriptors.data(), descriptors.size(), active, ep))
        return fail(ERROR_NOT_SUPPORTED);

    // A kernel driver bound to the interface (the serial-emulation one) must let go first;
    // it is given the device back on close.
    bool reattach = false;
    usbdevfs_getdriver driver{};
    driver.interface = GarminInterface;
    if (::ioctl(fd, USBDEVFS_GETDRIVER, &driver) == 0 &&
        std::strncmp(driver.driver, "usbfs", sizeof driver.driver) != 0) {
        // The driver is borrowed only while nobody uses the unit through it.
        if (SerialSideHolder(st.st_rdev).why != PortHolder::Why::None)
            return fail(ERROR_ACCESS_DENIED);
        usbdevfs_ioctl command{};
        command.ifno = static_cast<int>(GarminInterface);
        command.ioctl_code = USBDEVFS_DISCONNECT;
        if (::ioctl(fd, USBDEVFS_IOCTL, &command) == 0) reattach = true;
    }
    unsigned iface = GarminInterface;
    if (::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &iface) != 0) {
        const int err = errno;
        GiveBack(fd, reattach);
        return fail(err == EBUSY ? ERROR_ACCESS_DENIED
                    : err == ENODEV ? ERROR_FILE_NOT_FOUND
                                    : ERROR_GEN_FAILURE);
    }
    // From here every way out gives the interface back, to its driver too.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        GiveBack(fd, reattach);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    std::shared_ptr<UsbDevice> device;
    try {
        device = std::make_shared<UsbDevice>(fd, wakeFd, ep, reattach);
    } catch (const std::exception&) {
        GiveBack(fd, reattach);
        ::close(wakeFd);
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    try {
        device->Start();
    } catch (const std::exception&) {
        device.reset();  // closes both descriptors and gives the interface back
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return device;
}

}  // namespace plat::posix
