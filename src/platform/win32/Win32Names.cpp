// The system's device-interface library.
#include "platform/Platform.h"

namespace plat {

bool UsbSupportIsTheSystems() { return true; }
const char* UsbSupportLibraryName() { return "SetupApi.dll"; }

// Windows keeps no machine state in files the program reads.
std::string SystemRoot() { return {}; }

bool NativeDeviceInterfaceRecords() { return sizeof(void*) == 8; }

}  // namespace plat
