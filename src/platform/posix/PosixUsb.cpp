#include "platform/posix/PosixBackend.h"

namespace plat::posix {

bool IsUsbDevicePath(const std::string& name) { return name.rfind("/dev/bus/usb/", 0) == 0; }

std::shared_ptr<KernelObject> OpenUsbDevice(const std::string&, DWORD& error) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

}  // namespace plat::posix
