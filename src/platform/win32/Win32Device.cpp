#include "platform/win32/Win32Api.h"

#include "platform/win32/Win32Backend.h"

namespace plat::win32 {

std::shared_ptr<KernelObject> OpenDevice(const std::string&, DWORD, DWORD, DWORD, DWORD& error) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

}  // namespace plat::win32
