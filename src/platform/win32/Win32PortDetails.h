// SetupAPI device lists, for the port details and the tests that register devices.
#pragma once

namespace plat {

// SetupDiDestroyDeviceInfoList of the system's setupapi.dll (an HDEVINFO).
void DestroyDeviceInfoList(void* set);

}  // namespace plat
