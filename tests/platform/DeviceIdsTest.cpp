// The USB ids and serial number in Windows' device instance and hardware IDs.
#include <gtest/gtest.h>

#include "platform/DeviceIds.h"

namespace {

struct IdCase {
    const char* id;
    bool parsed;
    const char* vendor;
    const char* product;
    bool usbDevice;
    const char* serial;
};

TEST(DeviceIds, UsbIdsAndTheSerialNumberOnlyWhereTheDeviceGaveIt) {
    const IdCase cases[] = {
        // Windows made the instance part up: the device has no serial number.
        {"USB\\VID_067B&PID_2303\\5&2a&0&1", true, "067b", "2303", true, ""},
        {"USB\\VID_1546&PID_01A7\\0123SERIAL", true, "1546", "01a7", true, "0123SERIAL"},
        {"usb\\vid_10c4&pid_ea60\\0001", true, "10c4", "ea60", true, "0001"},
        // An interface of a composite device, and FTDI's bus function: the ids, but the
        // instance part is not the device's.
        {"USB\\VID_1546&PID_01A8&MI_00\\6&1f2e3d&0&0000", true, "1546", "01a8", false, ""},
        {"FTDIBUS\\VID_0403+PID_6001+A6008ISPA\\0000", true, "0403", "6001", false, ""},
        // Hardware IDs have no instance part.
        {"USB\\VID_067B&PID_2303&REV_0300", true, "067b", "2303", false, ""},
        {"USB\\VID_067B&PID_2303\\", true, "067b", "2303", false, ""},
        // Not USB ids.
        {"ACPI\\PNP0501\\1", false, "", "", false, ""},
        {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001000f_PID&0000\\7&1&0&1", false,
         "", "", false, ""},
        {"USB\\Class_02&SubClass_02", false, "", "", false, ""},
        {"USB\\VID_67B&PID_2303\\1", false, "", "", false, ""},
        {"USB\\VID_067G&PID_2303\\1", false, "", "", false, ""},
        {"USB\\VID_+067&PID_2303\\1", false, "", "", false, ""},
        {"USB\\PID_2303\\1", false, "", "", false, ""},
        {"USB\\VID_067B&PID_2303\\1\\2", false, "", "", false, ""},
        {"USB", false, "", "", false, ""},
        {"", false, "", "", false, ""},
    };
    for (const IdCase& c : cases) {
        const auto ids = plat::ParseUsbDeviceId(c.id);
        ASSERT_EQ(ids.has_value(), c.parsed) << c.id;
        if (!ids) continue;
        EXPECT_EQ(ids->vendorId, c.vendor) << c.id;
        EXPECT_EQ(ids->productId, c.product) << c.id;
        EXPECT_EQ(ids->usbDevice, c.usbDevice) << c.id;
        EXPECT_EQ(ids->serial, c.serial) << c.id;
    }
}

}  // namespace
