// The library of ours that serves the Garmin device-interface class on Linux.
#include "platform/Platform.h"

namespace plat {

bool UsbSupportIsTheSystems() { return false; }
const char* UsbSupportLibraryName() { return "libquorvane-setupapi.so"; }

bool NativeDeviceInterfaceRecords() { return false; }

}  // namespace plat
