// The records and values of the system's device-interface enumeration functions, declared
// here because the program binds those functions at run time and never includes the
// system's own headers. Shared by the program and by the Linux library that provides the
// functions, so both sides read the records the same way.
#pragma once

#include <cstdint>

#include "platform/CallingConvention.h"

#define SETUPAPI_CALL PLAT_WINAPI

// GUID and the error codes below come from the OS layer: the system's own on Windows.
#include "platform/SystemTypes.h"

using HDEVINFO = void*;
#define SETUPAPI_INVALID_HDEVINFO (reinterpret_cast<HDEVINFO>(static_cast<std::intptr_t>(-1)))

constexpr std::uint32_t DIGCF_DEFAULT = 0x01;
constexpr std::uint32_t DIGCF_PRESENT = 0x02;
constexpr std::uint32_t DIGCF_ALLCLASSES = 0x04;
constexpr std::uint32_t DIGCF_PROFILE = 0x08;
constexpr std::uint32_t DIGCF_DEVICEINTERFACE = 0x10;

constexpr std::uint32_t SPINT_ACTIVE = 0x1;

struct SP_DEVICE_INTERFACE_DATA {
    std::uint32_t cbSize;
    GUID InterfaceClassGuid;
    std::uint32_t Flags;
    std::uintptr_t Reserved;
};

struct SP_DEVINFO_DATA {
    std::uint32_t cbSize;
    GUID ClassGuid;
    std::uint32_t DevInst;
    std::uintptr_t Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    std::uint32_t cbSize;
    char DevicePath[1];
};

// The size fields as the 32-bit system defines them. A 32-bit program sets these; the Linux
// library accepts them as well as the sizes of the records on its own platform, and never
// touches a byte past the size the caller gave.
constexpr std::uint32_t DeviceInterfaceDataSize32 = 28;
constexpr std::uint32_t DevInfoDataSize32 = 28;
constexpr std::uint32_t DeviceInterfaceDetailSize32 = 5;
// Where the device path starts in a detail record, on every platform.
constexpr std::uint32_t DevicePathOffset = 4;

// The device-interface class of the Garmin USB driver.
constexpr GUID GarminDeviceInterfaceClass = {
    0x2C9C45C2, 0x8E7D, 0x4C08, {0xA1, 0x2D, 0x81, 0x6B, 0xBA, 0xE7, 0x22, 0xC0}};

inline bool SameGuid(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

using PFN_SetupDiDestroyDeviceInfoList = int(SETUPAPI_CALL*)(HDEVINFO deviceInfoSet);
using PFN_SetupDiEnumDeviceInterfaces = int(SETUPAPI_CALL*)(
    HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData, const GUID* interfaceClassGuid,
    std::uint32_t memberIndex, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData);
using PFN_SetupDiGetDeviceInterfaceDetailA = int(SETUPAPI_CALL*)(
    HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* deviceInterfaceDetailData,
    std::uint32_t deviceInterfaceDetailDataSize, std::uint32_t* requiredSize,
    SP_DEVINFO_DATA* deviceInfoData);
using PFN_SetupDiGetClassDevsA = HDEVINFO(SETUPAPI_CALL*)(const GUID* classGuid,
                                                          const char* enumerator,
                                                          void* hwndParent,
                                                          std::uint32_t flags);
