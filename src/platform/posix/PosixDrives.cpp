#include "platform/posix/PosixBackend.h"

namespace plat::posix {

DWORD LogicalDriveStrings(DWORD bufferSize, char* buffer) {
    if (bufferSize >= 1) buffer[0] = 0;
    return 0;
}

UINT DriveType(const std::string&) { return DRIVE_NO_ROOT_DIR; }

}  // namespace plat::posix
