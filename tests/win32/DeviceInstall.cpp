/*
 * Writes a device into the system's device database and takes it out again, with no hardware
 * behind it. InstallDevice first removes what holds the same ID, then makes an empty device list
 * for Install to work in. Install creates and registers the device before it adds the properties,
 * port name and interface. The first step that fails ends the work, and its text goes up to the
 * caller.
 */
#include "DeviceInstall.h"

#include <setupapi.h>
#include <devpropdef.h>

#include "platform/Platform.h"
#include "platform/win32/Win32PortDetails.h"

// Not in MinGW's header, though its import library has it.
extern "C" WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*,
                                                   DEVPROPTYPE, const BYTE*, DWORD, DWORD);

// Windows' own setup classes. A const at namespace scope is local to its file unless it was
// declared extern, as the header does, so these definitions need that include.
const GUID PortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID MouseClass = {0x4d36e96f, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID ModemClass = {0x4d36e96d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID UsbClass = {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

namespace {

constexpr GUID ComPortInterface = {0x86e0d1e0, 0x8089, 0x11d0,
                                   {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};
// DEVPKEY_Device_Parent: Windows works it out from the device tree; Wine, which has no tree,
// keeps what the installer stored.
constexpr DEVPROPKEY ParentProperty = {
    {0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}}, 8};

// To be called straight after the failing call, because a later system call may overwrite the last
// error.
std::string Failed(const char* what) { return std::string(what) + " failed: " + std::to_string(GetLastError()); }

std::string Install(HDEVINFO set, const InstalledDevice& d) {
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // Without a flag to generate one, d.id is taken as the full instance ID.
    if (!SetupDiCreateDeviceInfoW(set, d.id.c_str(), &d.setupClass, nullptr, nullptr, 0, &data))
        return Failed("SetupDiCreateDeviceInfoW");
    // Until this call the device exists only in the set in memory, and the hardware key below can
    // be made only for a registered one.
    if (!SetupDiRegisterDeviceInfo(set, &data, 0, nullptr, nullptr, nullptr))
        return Failed("SetupDiRegisterDeviceInfo");
    // A text, or a list of them: the terminator added here ends the list.
    const auto text = [&](DWORD property, const std::wstring& value) {
        // An empty text counts as done, so the property is not written. The size is in bytes and
        // includes the terminator: "usbser" takes 14.
        return value.empty() ||
               SetupDiSetDeviceRegistryPropertyW(set, &data, property,
                                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    std::wstring multi;
    // Each ID brings its own NUL and text() adds the closing one, so two IDs end in a double NUL.
    // With no IDs the text is empty and the property is skipped.
    for (const auto& hw : d.hardwareIds) multi += hw + L'\0';
    if (!text(SPDRP_FRIENDLYNAME, d.friendlyName) || !text(SPDRP_DEVICEDESC, d.description) ||
        !text(SPDRP_SERVICE, d.service) || !text(SPDRP_HARDWAREID, multi))
        return Failed("SetupDiSetDeviceRegistryPropertyW");
    if (!d.parent.empty() &&
        !SetupDiSetDevicePropertyW(set, &data, &ParentProperty, DEVPROP_TYPE_STRING,
                                   reinterpret_cast<const BYTE*>(d.parent.c_str()),
                                   static_cast<DWORD>((d.parent.size() + 1) * sizeof(wchar_t)), 0))
        return Failed("SetupDiSetDevicePropertyW");
    if (!d.portName.empty()) {
        const HKEY key = SetupDiCreateDevRegKeyW(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == plat::INVALID_HANDLE_VALUE) return Failed("SetupDiCreateDevRegKeyW");
        const LONG status = RegSetValueExW(key, L"PortName", 0, REG_SZ,
                                           reinterpret_cast<const BYTE*>(d.portName.c_str()),
                                           static_cast<DWORD>((d.portName.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        // Registry calls return their error instead of setting the last one, so Failed() would
        // report the wrong number here.
        if (status != 0) return "RegSetValueExW failed: " + std::to_string(status);
    }
    if (d.comPortInterface) {
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof iface;
        if (!SetupDiCreateDeviceInterfaceW(set, &data, &ComPortInterface, nullptr, 0, &iface))
            return Failed("SetupDiCreateDeviceInterfaceW");
    }
    return {};
}

}  // namespace

std::string InstallDevice(const InstalledDevice& device) {
    // Creating an ID that is still registered would fail, so a leftover goes first.
    RemoveDevice(device.id);
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == plat::INVALID_HANDLE_VALUE) return Failed("SetupDiCreateDeviceInfoList");
    const std::string error = Install(set, device);
    plat::DestroyDeviceInfoList(set);
    return error;
}

void RemoveDevice(const std::wstring& id) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == plat::INVALID_HANDLE_VALUE) return;
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    // An unknown ID fails to open and is passed over in silence, so removing a device twice does
    // no harm.
    if (SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &data)) SetupDiRemoveDevice(set, &data);
    plat::DestroyDeviceInfoList(set);
}
