// The four device-interface enumeration functions of the system's setup library, with their
// contract, for the one device-interface class of the Garmin USB driver. A device of that
// class is a present USB device with vendor 091e and product 0003, as the platform layer
// finds it in sysfs below the system root (QUORVANE_SYSTEM_ROOT, the program's own); its
// device path is its usbfs node /dev/bus/usb/BBB/DDD, which the program's platform layer opens.
//
// Errors are kept per thread and read with SetupApiGetLastError.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gps/SetupApiTypes.h"
#include "platform/posix/PosixBackend.h"

#define SETUPAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;

constexpr unsigned GarminVendor = 0x091e;
constexpr unsigned GarminProduct = 0x0003;

// The setup class of USB devices, reported in the device-information record.
constexpr GUID UsbDeviceSetupClass = {
    0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

thread_local std::uint32_t lastError = 0;

int Fail(std::uint32_t error) {
    lastError = error;
    return 0;
}

struct DeviceSet {
    std::vector<std::string> paths;
};

// Sets handed out and not yet destroyed, so a stale or made-up handle is refused rather
// than followed.
std::mutex setsMutex;
std::set<DeviceSet*> liveSets;

DeviceSet* LiveSet(HDEVINFO handle) {
    std::lock_guard<std::mutex> lock(setsMutex);
    auto it = liveSets.find(static_cast<DeviceSet*>(handle));
    return it == liveSets.end() ? nullptr : *it;
}

bool InterfaceDataSizeOk(std::uint32_t size) {
    return size == DeviceInterfaceDataSize32 || size == sizeof(SP_DEVICE_INTERFACE_DATA);
}
bool DevInfoDataSizeOk(std::uint32_t size) {
    return size == DevInfoDataSize32 || size == sizeof(SP_DEVINFO_DATA);
}
bool DetailSizeOk(std::uint32_t size) {
    return size == DeviceInterfaceDetailSize32 || size == sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
}

// The member is recorded in the first four bytes of the interface record's reserved field,
// which lie inside the 28 bytes of the 32-bit layout, so either layout carries it.
constexpr std::size_t MemberTagOffset = offsetof(SP_DEVICE_INTERFACE_DATA, Reserved);
static_assert(MemberTagOffset + 4 <= DeviceInterfaceDataSize32);

void PutMemberTag(SP_DEVICE_INTERFACE_DATA* data, std::uint32_t member) {
    std::uint32_t tag = member + 1;
    std::memcpy(reinterpret_cast<char*>(data) + MemberTagOffset, &tag, sizeof tag);
}

std::uint32_t MemberTag(const SP_DEVICE_INTERFACE_DATA* data) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, reinterpret_cast<const char*>(data) + MemberTagOffset, sizeof tag);
    return tag;
}

}  // namespace

SETUPAPI_EXPORT HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, const char* enumerator,
                                              void* hwndParent, std::uint32_t flags) {
    (void)enumerator;
    (void)hwndParent;
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    if (!classGuid && !allClasses) {
        lastError = ERROR_INVALID_PARAMETER;
        return SETUPAPI_INVALID_HDEVINFO;
    }
    auto* set = new DeviceSet;
    // Only device interfaces of the Garmin class are known here; any other query gets an
    // empty set, as a system without such devices would give.
    if ((flags & DIGCF_DEVICEINTERFACE) &&
        (allClasses || SameGuid(*classGuid, GarminDeviceInterfaceClass)))
        set->paths = plat::posix::UsbDevicePaths(GarminVendor, GarminProduct);
    {
        std::lock_guard<std::mutex> lock(setsMutex);
        liveSets.insert(set);
    }
    lastError = 0;
    return set;
}

SETUPAPI_EXPORT int SetupDiEnumDeviceInterfaces(HDEVINFO deviceInfoSet,
                                                SP_DEVINFO_DATA* deviceInfoData,
                                                const GUID* interfaceClassGuid,
                                                std::uint32_t memberIndex,
                                                SP_DEVICE_INTERFACE_DATA* deviceInterfaceData) {
    DeviceSet* set = LiveSet(deviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!interfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (!deviceInterfaceData || !InterfaceDataSizeOk(deviceInterfaceData->cbSize))
        return Fail(ERROR_INVALID_USER_BUFFER);
    // Restricting the walk to one device: every device has exactly one interface here, so
    // only member 0 of the device the record names exists.
    std::uint32_t index = memberIndex;
    if (deviceInfoData) {
        if (!DevInfoDataSizeOk(deviceInfoData->cbSize)) return Fail(ERROR_INVALID_USER_BUFFER);
        if (deviceInfoData->DevInst == 0 || memberIndex != 0) return Fail(ERROR_NO_MORE_ITEMS);
        index = deviceInfoData->DevInst - 1;
    }
    if (!SameGuid(*interfaceClassGuid, GarminDeviceInterfaceClass) || index >= set->paths.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    deviceInterfaceData->InterfaceClassGuid = GarminDeviceInterfaceClass;
    deviceInterfaceData->Flags = SPINT_ACTIVE;
    PutMemberTag(deviceInterfaceData, index);
    lastError = 0;
    return 1;
}

SETUPAPI_EXPORT int SetupDiGetDeviceInterfaceDetailA(
    HDEVINFO deviceInfoSet, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, std::uint32_t detailSize,
    std::uint32_t* requiredSize, SP_DEVINFO_DATA* deviceInfoData) {
    DeviceSet* set = LiveSet(deviceInfoSet);
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    if (!deviceInterfaceData || !InterfaceDataSizeOk(deviceInterfaceData->cbSize))
        return Fail(ERROR_INVALID_PARAMETER);
    const std::uint32_t tag = MemberTag(deviceInterfaceData);
    if (tag == 0 || tag > set->paths.size()) return Fail(ERROR_INVALID_PARAMETER);
    const std::string& path = set->paths[tag - 1];
    if (deviceInfoData && !DevInfoDataSizeOk(deviceInfoData->cbSize))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (detail ? !DetailSizeOk(detail->cbSize) || detailSize < DevicePathOffset + 1
               : detailSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);

    const std::uint32_t needed = DevicePathOffset + static_cast<std::uint32_t>(path.size()) + 1;
    if (requiredSize) *requiredSize = needed;
    if (deviceInfoData) {
        // Only the fields inside the 28 bytes of the 32-bit layout are written.
        deviceInfoData->ClassGuid = UsbDeviceSetupClass;
        deviceInfoData->DevInst = tag;
    }
    if (!detail || detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<char*>(detail) + DevicePathOffset, path.c_str(),
                path.size() + 1);
    lastError = 0;
    return 1;
}

SETUPAPI_EXPORT int SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet) {
    DeviceSet* set = nullptr;
    {
        std::lock_guard<std::mutex> lock(setsMutex);
        auto it = liveSets.find(static_cast<DeviceSet*>(deviceInfoSet));
        if (it != liveSets.end()) {
            set = *it;
            liveSets.erase(it);
        }
    }
    if (!set) return Fail(ERROR_INVALID_HANDLE);
    delete set;
    lastError = 0;
    return 1;
}

// The error of the calling thread's last call of the functions above (the system keeps it in
// its own last-error value, which this library cannot reach).
SETUPAPI_EXPORT std::uint32_t SetupApiGetLastError() { return lastError; }
