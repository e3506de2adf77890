// How a COM port is named: by the user and the report ("COM5"), and by the system that opens it
// ("\\.\COM5"). Every room speaks of ports by these names.
#pragma once

#include <string>

// "\\.\COMn", the device name of a port.
std::string ComDeviceName(int n);
// "COMn", the name of a port in status lines and the report.
std::string ComPortName(int n);
