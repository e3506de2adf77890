#include "platform/posix/PosixSerial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace plat::posix {

namespace {

// A /dev/ttyS* node exists for every UART slot the kernel reserved; sysfs reports type 0 for
// the ones with no hardware behind them. Those are no ports, whoever asks.
bool IsPlaceholderUart(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return false;
    std::string real = resolved;
    auto slash = real.rfind('/');
    std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.rfind("ttyS", 0) != 0 || base.size() == 4) return false;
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

PosixSerialDevice::~PosixSerialDevice() { PosixSerialDevice::OnClose(); }

void PosixSerialDevice::OnClose() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // also drops the flock
        fd_ = -1;
    }
}

std::shared_ptr<KernelObject> OpenSerialDevice(const std::string& path, DWORD& error) {
    if (IsPlaceholderUart(path)) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    // Never our controlling terminal, and never blocking on carrier detect.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorOfOpen(errno);
        return nullptr;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    // The system opens ports unshared; flock holds against root too, TIOCEXCL against
    // programs that do not use flock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        error = err == EWOULDBLOCK ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE;
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    return std::make_shared<PosixSerialDevice>(fd);
}

}  // namespace plat::posix
