// The open of a serial device, bounded in time (see platform/BoundedOpen.h).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/Platform.h"

namespace plat::posix {

// open(2) of `path` (the node of character device `rdev`), waiting at most `boundMs`: the
// descriptor, or -1 with `err` set; ETIMEDOUT when the open did not end within the bound, and
// at once while an earlier open of the same device is still under way. A descriptor that
// comes after the bound is closed by the opener.
int OpenDeviceWithin(const std::string& path, dev_t rdev, int flags, DWORD boundMs, int& err);

// Whether the last open of the device in this process did not end within its bound.
bool OpenTimedOut(dev_t rdev);
// Whether an open of the device is under way (one abandoned past its bound, until it ends).
bool OpenUnderWay(dev_t rdev);

}  // namespace plat::posix
