// The device setup classes and interface classes the Windows backend asks SetupAPI and the
// device-change notices about. MinGW's headers define them only as link-time symbols, so they
// are spelled out here, once.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace plat {

// The Ports setup class, GUID_DEVINTERFACE_COMPORT, and the Mouse setup class.
inline constexpr GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce,
                                    {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline constexpr GUID ComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0,
                                          {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
inline constexpr GUID MouseClass = {0x4d36e96f, 0xe325, 0x11ce,
                                    {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The interface class Garmin's USB driver registers.
inline constexpr GUID GarminInterface = {0x2c9c45c2, 0x8e7d, 0x4c08,
                                         {0xa1, 0x2d, 0x81, 0x6b, 0xba, 0xe7, 0x22, 0xc0}};

}  // namespace plat
