// The Windows backend: devices are the system's own handles behind the handle table.
#pragma once

#include "platform/win32/Win32Api.h"

namespace plat::win32 {

// Opens a serial port or the Garmin USB device by the name the units pass (\\.\COMn or a
// device-interface path), overlapped. Fills `error` with the system's code on failure.
std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD access, DWORD shareMode,
                                         DWORD flags, DWORD& error);

// The system's own event behind a layer event, or null for an object that is none (the
// portable kind the layer falls back on when the system has no handle left).
::HANDLE SystemEvent(const KernelObject& object);

}  // namespace plat::win32
