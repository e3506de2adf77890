// The Garmin USB device over usbfs: the pieces of PosixUsb.cpp that can be checked without
// a device.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::posix {

// The pipes of the device's interface 0 (alternate setting 0).
struct GarminEndpoints {
    std::uint8_t bulkIn = 0;
    std::uint8_t bulkOut = 0;
    std::uint8_t interruptIn = 0;
    std::uint32_t bulkInMaxPacket = 0;
    std::uint32_t bulkOutMaxPacket = 0;
    std::uint32_t interruptInMaxPacket = 0;
};

// Finds the pipes in what usbfs reads from a device node: the device descriptor followed by
// every configuration descriptor with its subordinate descriptors. `configuration` is the
// active configuration value; 0 takes the first configuration. False when the data is
// malformed or interface 0 lacks one of the three pipes.
bool FindGarminEndpoints(const std::uint8_t* data, std::size_t size,
                         std::uint8_t configuration, GarminEndpoints& out);

// The number of configuration descriptors in that data (0 when it is malformed).
int ConfigurationCount(const std::uint8_t* data, std::size_t size);

}  // namespace plat::posix
