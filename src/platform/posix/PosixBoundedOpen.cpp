#include "platform/posix/PosixBoundedOpen.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

#include "platform/BoundedOpen.h"
#include "platform/posix/PosixPortUse.h"

namespace plat::posix {

namespace {

// The device, not its name: a port reached through two names is one slow device.
std::string KeyOf(dev_t rdev) {
    return "dev " + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

struct Opened {
    int fd = -1;
    int err = 0;
};

}  // namespace

int OpenDeviceWithin(const std::string& path, dev_t rdev, int flags, DWORD boundMs, int& err) {
    const auto opened = OpenWithin<Opened>(
        KeyOf(rdev), boundMs,
        [path, flags, rdev] {
            Opened o;
            BeforeOwnOpen();
            o.fd = ::open(path.c_str(), flags);
            o.err = o.fd < 0 ? errno : 0;
            if (o.fd >= 0) CountOwnOpen(rdev);
            return o;
        },
        // Nothing was changed on the device before the open returned: closing is all.
        [](Opened& late) {
            if (late.fd >= 0) ::close(late.fd);
        });
    if (!opened) {
        err = ETIMEDOUT;
        return -1;
    }
    err = opened->err;
    return opened->fd;
}

bool OpenUnderWay(dev_t rdev) { return SlowOpens::Instance().UnderWay(KeyOf(rdev)); }

bool OpenTimedOut(dev_t rdev) { return SlowOpens::Instance().TimedOut(KeyOf(rdev)); }

}  // namespace plat::posix
