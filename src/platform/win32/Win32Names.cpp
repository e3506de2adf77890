// The system's device-interface library.
#include "platform/Platform.h"

namespace plat {

const char* UsbSupportLibraryName() { return "SetupApi.dll"; }

bool NativeDeviceInterfaceRecords() { return sizeof(void*) == 8; }

}  // namespace plat
