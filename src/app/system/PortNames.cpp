/*
 * Forms port names from a number; COM10 and above can be opened only by the prefixed one.
 */
#include "app/system/PortNames.h"

std::string ComDeviceName(int n) { return "\\\\.\\COM" + std::to_string(n); }
std::string ComPortName(int n) { return "COM" + std::to_string(n); }
