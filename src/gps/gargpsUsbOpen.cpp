// Finding and opening the Garmin USB device: the device-interface enumeration, the open of
// its path and the start packet that shows a device that talks.
#include <cstring>
#include <memory>

#include "gps/SetupApi.h"
#include "gps/gargpsUsb.h"
#include "platform/Platform.h"

namespace {

// The size fields the system's functions check: the records' own sizes on 64-bit Windows,
// those of the 32-bit system elsewhere.
const std::uint32_t InterfaceDataSize =
    plat::NativeDeviceInterfaceRecords() ? sizeof(SP_DEVICE_INTERFACE_DATA) : DeviceInterfaceDataSize32;
const std::uint32_t DevInfoDataSize =
    plat::NativeDeviceInterfaceRecords() ? sizeof(SP_DEVINFO_DATA) : DevInfoDataSize32;
const std::uint32_t DetailDataSize =
    plat::NativeDeviceInterfaceRecords() ? 8 : DeviceInterfaceDetailSize32;
// A device path longer than this is not believed.
constexpr std::uint32_t MaxDetailSize = 65536;

}  // namespace

TGarminOutcome TGarminUsbTransport::OpenGarminUsb() {
    if (!SetupApiBound() && !BindSetupApi())
        return TGarminOutcome::Failure(TGarminStep::LoadUsbSupport, plat::GetLastError());
    GarminBulkMode = false;

    HDEVINFO set = SetupDiGetClassDevsA(&GarminDeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == SETUPAPI_INVALID_HDEVINFO)
        return TGarminOutcome::Failure(TGarminStep::FindDevice, plat::GetLastError());

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = InterfaceDataSize;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface)) {
        const plat::DWORD code = plat::GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        return TGarminOutcome::Failure(TGarminStep::FindDevice, code);
    }

    SP_DEVINFO_DATA info{};
    info.cbSize = DevInfoDataSize;
    std::uint32_t needed = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, &info);
    // A size that leaves no room for a path, or an absurd one, ends the open: nothing is
    // reserved from it, and no block is read or written past what was reserved.
    if (needed <= DevicePathOffset || needed > MaxDetailSize) {
        SetupDiDestroyDeviceInfoList(set);
        return TGarminOutcome::Failure(TGarminStep::FindDevice, plat::ERROR_GEN_FAILURE);
    }
    const std::size_t blockSize = 2 * static_cast<std::size_t>(needed);
    // Zeroed and in 32-bit units, so the record is aligned and its text always ends in
    // the block.
    auto block = std::make_unique<std::uint32_t[]>((blockSize + 3) / 4);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.get());
    detail->cbSize = DetailDataSize;
    const bool haveDetail =
        SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr) != 0;
    if (!haveDetail) {
        const plat::DWORD code = plat::GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        return TGarminOutcome::Failure(TGarminStep::FindDevice, code);
    }
    const char* text = reinterpret_cast<const char*>(block.get()) + DevicePathOffset;
    const std::string path(text, strnlen(text, blockSize - DevicePathOffset - 1));

    GarminUsbHandle = plat::CreateFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE,
                                       plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                       plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    if (GarminUsbHandle == plat::INVALID_HANDLE_VALUE) {
        const plat::DWORD code = plat::GetLastError();
        GarminUsbHandle = 0;  // zero stands for "no device open"
        SetupDiDestroyDeviceInfoList(set);
        return TGarminOutcome::Failure(TGarminStep::OpenDevice, code);
    }
    GarminOverlapped.hEvent = 0;
    GarminOverlapped.Offset = 0;
    GarminOverlapped.OffsetHigh = 0;

    // Any answer to the start packet shows a device that talks.
    Send(GarminUsbStartPacket);
    GarminUsbArea area{};
    std::int32_t count = 0;
    const TGarminUsbStatus status = ReadGarminUsb(count, area);

    block.reset();
    SetupDiDestroyDeviceInfoList(set);
    if (status != guDataDelivered) return TGarminOutcome::Failure(TGarminStep::StartPacket, 0);
    return TGarminOutcome::Success();
}

void TGarminUsbTransport::CloseGarminUsb() {
    if (GarminUsbHandle != 0) plat::CloseHandle(GarminUsbHandle);
    GarminUsbHandle = 0;
}
