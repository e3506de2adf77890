// The USB devices this program can name: GPS receivers and the serial adapters they are built
// on or sold with.
#pragma once

#include <string>

// The name of a known GPS receiver or USB serial adapter for a vendor:product pair, or "".
std::string KnownUsbDevice(const std::string& vendorId, const std::string& productId);
