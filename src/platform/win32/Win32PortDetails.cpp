// What stands behind a COM number on Windows: the device whose PortName it is, as SetupAPI and
// the configuration manager know it, the USB device above it, and a serial mouse that holds it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <devpropdef.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/BoundedOpen.h"
#include "platform/DeviceIds.h"
#include "platform/Platform.h"
#include "platform/win32/Win32DeviceClasses.h"
#include "platform/win32/Win32PortDetails.h"

namespace plat {

namespace {

// DEVPKEY_Device_Parent.
constexpr DEVPROPKEY ParentProperty = {
    {0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}}, 8};

// An interface and its parent function, or a vendor's bus function and its USB device: the
// USB device is at most a few steps above the port.
constexpr int MaxSteps = 4;

class DeviceList {
public:
    explicit DeviceList(HDEVINFO set) : set_(set) {}
    ~DeviceList() {
        if (set_ != INVALID_HANDLE_VALUE) DestroyDeviceInfoList(set_);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    HDEVINFO get() const { return set_; }
    explicit operator bool() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

// Texts from the system in the ANSI code page, like every other text of the program.
std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// A REG_SZ or REG_MULTI_SZ property as its strings; a value the size of an odd number of bytes
// or without its terminator loses nothing but the broken end.
std::vector<std::wstring> Strings(const std::vector<BYTE>& data) {
    std::vector<std::wstring> out;
    const std::size_t chars = data.size() / sizeof(wchar_t);
    std::wstring text(chars, L'\0');
    if (chars) std::memcpy(text.data(), data.data(), chars * sizeof(wchar_t));
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find(L'\0', start);
        const std::wstring s = text.substr(start, end == std::wstring::npos ? std::wstring::npos
                                                                            : end - start);
        if (s.empty()) break;
        out.push_back(s);
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    return out;
}

std::vector<std::wstring> RegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0, size = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
    std::vector<BYTE> data(size);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, data.data(), size, &size))
        return {};
    data.resize(size);
    return Strings(data);
}

std::wstring FirstRegistryString(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    const auto strings = RegistryProperty(set, device, property);
    return strings.empty() ? std::wstring() : strings.front();
}

std::wstring InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DWORD size = 0;
    SetupDiGetDeviceInstanceIdW(set, &device, nullptr, 0, &size);
    if (size == 0) return {};
    std::wstring id(size, L'\0');
    if (!SetupDiGetDeviceInstanceIdW(set, &device, id.data(), size, &size)) return {};
    id.resize(wcsnlen(id.c_str(), id.size()));
    return id;
}

// The PortName the port's driver keeps in the device's hardware key.
std::wstring PortName(HDEVINFO set, SP_DEVINFO_DATA& device) {
    const HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) return {};
    wchar_t name[64] = {};
    DWORD type = 0, size = sizeof name - sizeof(wchar_t);
    const LONG status = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (status != 0 || type != REG_SZ) return {};
    return std::wstring(name, wcsnlen(name, size / sizeof(wchar_t)));
}

// The instance ID of the device's parent. The configuration manager knows the device tree;
// where it does not answer (Wine has no tree), the parent property SetupAPI keeps stands in.
std::wstring ParentId(HDEVINFO set, SP_DEVINFO_DATA& device) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) return id;
    }
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &device, &ParentProperty, &type, nullptr, 0, &size, 0);
    if (size == 0 || type != DEVPROP_TYPE_STRING) return {};
    std::vector<BYTE> data(size);
    if (!SetupDiGetDevicePropertyW(set, &device, &ParentProperty, &type, data.data(), size,
                                   &size, 0))
        return {};
    data.resize(size);
    const auto strings = Strings(data);
    return strings.empty() ? std::wstring() : strings.front();
}

// The present device of `set` whose PortName is `name`.
bool FindPort(HDEVINFO set, const std::wstring& name, SP_DEVINFO_DATA& found) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        if (SameText(PortName(set, device), name)) {
            found = device;
            return true;
        }
    }
    return false;
}

// The USB device above the port: its ids, and its serial number where the instance ID of the
// device itself was reached.
std::optional<PortUsbDevice> UsbDeviceAbove(HDEVINFO set, SP_DEVINFO_DATA port,
                                             const std::wstring& portId) {
    std::optional<PortUsbDevice> usb;
    // Each step above the port is opened in a list of its own, by its instance ID.
    DeviceList above(SetupDiCreateDeviceInfoList(nullptr, nullptr));
    HDEVINFO current = set;
    SP_DEVINFO_DATA device = port;
    std::wstring id = portId;
    // Only a USB function leads up to its USB device: above a port of another bus (a
    // Bluetooth one, say) the first USB device is something else, such as the radio.
    for (int step = 0; step < MaxSteps; ++step) {
        const auto ids = ParseUsbDeviceId(Narrow(id));
        if (!ids) break;
        if (ids->usbDevice)
            return PortUsbDevice{ids->vendorId, ids->productId, {}, {}, ids->serial, true};
        // An interface or a vendor's bus function: its ids stand until its device is reached.
        if (!usb) usb = PortUsbDevice{ids->vendorId, ids->productId, {}, {}, {}, false};
        const std::wstring parent = ParentId(current, device);
        if (parent.empty() || !above) break;
        SP_DEVINFO_DATA next{};
        next.cbSize = sizeof next;
        if (!SetupDiOpenDeviceInfoW(above.get(), parent.c_str(), nullptr, 0, &next)) {
            // Not open to SetupAPI, yet its instance ID alone says what it is.
            if (const auto up = ParseUsbDeviceId(Narrow(parent)); up && up->usbDevice)
                return PortUsbDevice{up->vendorId, up->productId, {}, {}, up->serial, true};
            break;
        }
        current = above.get();
        device = next;
        id = parent;
    }
    if (!usb) {
        // A driver of its own for the bus: the hardware IDs may still carry the USB ids.
        for (const auto& hw : RegistryProperty(set, port, SPDRP_HARDWAREID)) {
            if (const auto ids = ParseUsbDeviceId(Narrow(hw))) {
                usb = PortUsbDevice{ids->vendorId, ids->productId, {}, {}, {}, false};
                break;
            }
        }
    }
    return usb;
}

// A serial mouse on the port: a present device of the Mouse class, child of the port's device,
// driven by sermouse or found by serenum, and working (a disabled one, or one whose driver did
// not start, holds nothing).
std::optional<PortHolder> SerialMouseOn(const std::wstring& portId) {
    DeviceList mice(SetupDiGetClassDevsW(&MouseClass, nullptr, nullptr, DIGCF_PRESENT));
    if (!mice) return std::nullopt;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(mice.get(), i, &device); ++i) {
        if (!SameText(ParentId(mice.get(), device), portId)) continue;
        bool serial = SameText(FirstRegistryString(mice.get(), device, SPDRP_SERVICE), L"sermouse") ||
                      StartsWith(InstanceId(mice.get(), device), L"SERENUM\\");
        for (const auto& hw : RegistryProperty(mice.get(), device, SPDRP_HARDWAREID))
            serial = serial || StartsWith(hw, L"SERENUM\\");
        if (!serial) continue;
        ULONG status = 0, problem = 0;
        if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS &&
            (status & DN_HAS_PROBLEM))
            continue;
        PortHolder holder;
        holder.why = PortHolder::Why::SerialMouse;
        std::wstring name = FirstRegistryString(mice.get(), device, SPDRP_FRIENDLYNAME);
        if (name.empty()) name = FirstRegistryString(mice.get(), device, SPDRP_DEVICEDESC);
        holder.device = Narrow(name);
        return holder;
    }
    return std::nullopt;
}

}  // namespace

void DestroyDeviceInfoList(void* set) {
    // The Garmin USB search binds the device-interface functions at run time under their own
    // names, SetupDiDestroyDeviceInfoList among them; the import library's symbol of that
    // name would clash with it, so this one function is looked up in the loaded library.
    using Destroy = BOOL(WINAPI*)(HDEVINFO);
    static const Destroy destroy = [] {
        const HMODULE setupapi = GetModuleHandleW(L"setupapi.dll");
        return setupapi ? reinterpret_cast<Destroy>(reinterpret_cast<void*>(
                              GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList")))
                        : nullptr;
    }();
    if (destroy && set && set != INVALID_HANDLE_VALUE) destroy(set);
}

PortDevice DescribeComPort(int number, bool inUse) {
    PortDevice info;
    const std::wstring name = L"COM" + std::to_wstring(number);
    // Serial ports are of the Ports class; a modem or a receiver's own driver may put its port
    // in another class, with the COM port interface.
    DeviceList ports(SetupDiGetClassDevsW(&PortsClass, nullptr, nullptr, DIGCF_PRESENT));
    DeviceList interfaces(SetupDiGetClassDevsW(&ComPortInterface, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    HDEVINFO set = INVALID_HANDLE_VALUE;
    if (ports && FindPort(ports.get(), name, device)) set = ports.get();
    else if (interfaces && FindPort(interfaces.get(), name, device)) set = interfaces.get();
    if (set == INVALID_HANDLE_VALUE) return info;

    const std::wstring id = InstanceId(set, device);
    info.instanceId = Narrow(id);
    std::wstring friendly = FirstRegistryString(set, device, SPDRP_FRIENDLYNAME);
    if (friendly.empty()) friendly = FirstRegistryString(set, device, SPDRP_DEVICEDESC);
    info.friendlyName = Narrow(friendly);
    info.driver = Narrow(FirstRegistryString(set, device, SPDRP_SERVICE));
    info.usb = UsbDeviceAbove(set, device, id);
    if (const auto bt = ParseBluetoothPortId(info.instanceId)) {
        PortDevice::Bluetooth link;
        link.address = bt->address;
        if (bt->incoming) link.direction = "incoming";
        else if (!bt->address.empty()) link.direction = "outgoing";
        info.bluetooth = link;
    }
    info.openTimedOut = SlowOpens::Instance().TimedOut("\\\\.\\" + Narrow(name));
    if (inUse && !id.empty()) info.holder = SerialMouseOn(id);
    return info;
}

std::vector<UnportedUsbInterface> UnportedUsbInterfaces() {
    std::vector<UnportedUsbInterface> found;
    DeviceList all(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
    if (!all) return found;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(all.get(), i, &device); ++i) {
        ULONG status = 0, problem = 0;
        if (CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_SUCCESS ||
            !(status & DN_HAS_PROBLEM) || problem == 0)
            continue;
        UnportedUsbInterface u;
        const std::wstring id = InstanceId(all.get(), device);
        u.location = Narrow(id);
        u.problem = problem;
        u.portsClass = IsEqualGUID(device.ClassGuid, PortsClass) != 0;
        std::optional<UsbIdsInDeviceId> ids = ParseUsbDeviceId(u.location);
        for (const auto& hw : RegistryProperty(all.get(), device, SPDRP_HARDWAREID)) {
            if (ids) break;
            ids = ParseUsbDeviceId(Narrow(hw));
        }
        if (ids) {
            u.vendorId = ids->vendorId;
            u.productId = ids->productId;
            u.serial = ids->serial;
        } else if (!u.portsClass) {
            continue;  // neither a port nor a USB device: not the business of a port finder
        }
        std::wstring name = FirstRegistryString(all.get(), device, SPDRP_FRIENDLYNAME);
        if (name.empty()) name = FirstRegistryString(all.get(), device, SPDRP_DEVICEDESC);
        u.product = Narrow(name);
        found.push_back(std::move(u));
    }
    return found;
}

}  // namespace plat
