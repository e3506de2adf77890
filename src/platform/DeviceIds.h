// What a Windows device instance ID or hardware ID says about the USB device behind a port.
// Plain text work, so it builds and is tested on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

struct UsbIdsInDeviceId {
    std::string vendorId;   // four lowercase hex digits
    std::string productId;
    // The USB device itself (USB\VID_v&PID_p\<instance>), not one of its interfaces (&MI_nn)
    // nor a function a vendor's bus driver made (FTDIBUS\VID_v+PID_p+...): only then is the
    // instance part the device's own serial number or one Windows made up.
    bool usbDevice = false;
    // usbDevice: the serial number, or "" when Windows made the part up ('&' in it), which it
    // does for a device without one, and then numbers its port by the socket it is in.
    std::string serial;
};

// "USB\VID_067B&PID_2303\5&2a&0&1", "USB\VID_1546&PID_01A7&MI_00\6&...",
// "FTDIBUS\VID_0403+PID_6001+A6008ISPA\0000", or a hardware ID such as
// "USB\VID_067B&PID_2303&REV_0300"; none for anything else (the case of letters does not count).
std::optional<UsbIdsInDeviceId> ParseUsbDeviceId(std::string_view id);

struct BluetoothPortId {
    // The remote device's address as "00:12:6F:2A:1C:55", or "" for an incoming port, which
    // Windows makes with an address of zeros: it waits for any device to connect.
    std::string address;
    bool incoming = false;
};

// The instance ID of a COM port Windows' Bluetooth stack made:
// "BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1D80ECD3&0&00126F2A1C55_C00000000"
// ends in the remote device's address (12 hex digits) before "_"; none for any other ID.
std::optional<BluetoothPortId> ParseBluetoothPortId(std::string_view id);

}  // namespace plat
