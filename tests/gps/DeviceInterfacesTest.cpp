// The project's device-interface library: the contract of the four functions for the Garmin
// class, over a fake sysfs tree.
#include <cstring>
#include <fstream>

#include "GarminTestSupport.h"
#include "gps/SetupApi.h"

namespace {

// Each test builds its devices in a fake sysfs tree and then asks for a set. The library stays
// bound from one test to the next, so SetUp binds only when nothing is bound yet.
class DeviceInterfaces : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetupApiBound() || BindSetupApi());
        // The error query is not one of the four bound functions, so it is looked up by name. That
        // needs the module handle, hence the binding first.
        lastError = reinterpret_cast<std::uint32_t (*)()>(
            plat::GetProcAddress(SetupApiModule, "SetupApiGetLastError"));
        ASSERT_NE(lastError, nullptr);
    }
    HDEVINFO GarminSet() {
        return SetupDiGetClassDevsA(&GarminDeviceInterfaceClass, nullptr, nullptr,
                                    DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    }
    static SP_DEVICE_INTERFACE_DATA InterfaceRecord() {
        SP_DEVICE_INTERFACE_DATA d{};
        // The caller must fill in the size before the call; a record with another size is refused,
        // as the value 12 shows further down.
        d.cbSize = DeviceInterfaceDataSize32;
        return d;
    }
    // The device paths of the set, in member order.
    std::vector<std::string> Paths(HDEVINFO set) {
        std::vector<std::string> paths;
        // The set gives no count, so the index rises until the enumeration fails. The error is
        // checked because a failure for another reason would otherwise look like the end of the
        // list.
        for (std::uint32_t i = 0;; ++i) {
            auto iface = InterfaceRecord();
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, i, &iface)) {
                EXPECT_EQ(lastError(), ERROR_NO_MORE_ITEMS);
                break;
            }
            std::uint32_t needed = 0;
            // This call is expected to fail for want of a buffer; only the size it reports is
            // used.
            SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, nullptr);
            // The size is in bytes but the elements are 32-bit words, so 25 bytes needed give a
            // block of 100. The word type also aligns the size field at the start of the record.
            std::vector<std::uint32_t> block(needed);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
            detail->cbSize = DeviceInterfaceDetailSize32;
            EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, needed, nullptr, nullptr));
            paths.emplace_back(detail->DevicePath);
        }
        return paths;
    }

    garmintest::FakeSysfs sysfs;
    std::uint32_t (*lastError)() = nullptr;
};

TEST_F(DeviceInterfaces, ListsPresentGarminDevicesByTheirUsbfsNodeInBusAndDeviceOrder) {
    // Added out of order on purpose. The expected order is numeric, bus first and then device:
    // 1/7, 1/12, 1/20, 2/3. The node name comes from those two numbers, padded to three digits,
    // and not from the sysfs name.
    sysfs.AddGarmin("2-1", 2, 3);
    sysfs.AddGarmin("1-1.4", 1, 12);
    sysfs.AddGarmin("1-2", 1, 7);
    // The vendor matches here, so the product must be compared as well.
    sysfs.AddDevice("1-3", "091e", "2491", 1, 8);  // another Garmin product
    sysfs.AddDevice("usb1", "1d6b", "0002", 1, 1);
    sysfs.AddDevice("1-5", "091E", "0003", 1, 20);  // upper-case hex is the same number
    HDEVINFO set = GarminSet();
    ASSERT_NE(set, SETUPAPI_INVALID_HDEVINFO);
    EXPECT_EQ(Paths(set), (std::vector<std::string>{"/dev/bus/usb/001/007", "/dev/bus/usb/001/012",
                                                    "/dev/bus/usb/001/020", "/dev/bus/usb/002/003"}));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// sysfs texts are taken only as the kernel writes them: one whole number in range. A device
// whose attribute is anything else is not a member; the others still are.
TEST_F(DeviceInterfaces, NumbersThatAreNotWholeOrOutOfRangeGiveNoMember) {
    // The one sound device is on bus 1 and the spoiled ones are set up on bus 2, so the expected
    // list has exactly one path.
    sysfs.AddGarmin("1-1", 1, 2);
    // Several texts would pass a careless conversion. 1091e cut to 16 bits is 091e, and 4294967297
    // is 2^32 + 1, which cut to 32 bits is bus 1. A leading space, a plus sign or 0x is accepted
    // by the C library's own hexadecimal conversion.
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"idVendor", " 091e\n"},  {"idVendor", "0x091e\n"}, {"idVendor", "+91e\n"},
        {"idVendor", "1091e\n"},  {"idVendor", "091e x\n"}, {"idVendor", ""},
        {"idProduct", "-3\n"},    {"busnum", "0\n"},        {"busnum", "1000\n"},
        {"busnum", "4294967297\n"}, {"devnum", "1.5\n"},    {"devnum", "99999999999999999999\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "2-" + std::to_string(++n);
        sysfs.AddGarmin(name, 2, n);
        // Opening the stream truncates the file, so one attribute of a complete device is replaced
        // and the rest stay valid. The empty text leaves an empty file.
        std::ofstream(sysfs.Root() + "/sys/bus/usb/devices/" + name + "/" + c.file) << c.text;
    }
    HDEVINFO set = GarminSet();
    ASSERT_NE(set, SETUPAPI_INVALID_HDEVINFO);
    EXPECT_EQ(Paths(set), std::vector<std::string>{"/dev/bus/usb/001/002"});
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(DeviceInterfaces, OtherClassesAndAnEmptyTreeGiveEmptySets) {
    sysfs.AddGarmin("1-2", 1, 7);
    const GUID other = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    HDEVINFO set = SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // The device is present, so only the class can make this set empty. Paths also checks that the
    // enumeration ends with no more items, not with a bad handle.
    EXPECT_TRUE(Paths(set).empty());
    SetupDiDestroyDeviceInfoList(set);

    ::setenv("QUORVANE_SYSTEM_ROOT", "/nonexistent-quorvane-root", 1);
    // A root that does not exist counts as no devices: the set is valid and empty, and is
    // destroyed like any other.
    set = GarminSet();
    ASSERT_NE(set, SETUPAPI_INVALID_HDEVINFO);
    EXPECT_TRUE(Paths(set).empty());
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(DeviceInterfaces, DetailCallsReportTheSizeAndNeverWritePastTheGivenSize) {
    sysfs.AddGarmin("1-2", 1, 7);
    HDEVINFO set = GarminSet();
    auto iface = InterfaceRecord();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface));
    const std::string path = "/dev/bus/usb/001/007";
    // Four bytes of size field, 20 characters of path and the terminating NUL make 25, with no
    // padding counted.
    const std::uint32_t expected = 4 + static_cast<std::uint32_t>(path.size()) + 1;

    // The size query fails the way the system's does, and fills the device record.
    std::uint32_t needed = 0;
    SP_DEVINFO_DATA info{};
    info.cbSize = DevInfoDataSize32;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &needed, &info));
    EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, expected);
    // The record was zeroed above, so a nonzero value proves it was filled although the call
    // failed.
    EXPECT_NE(info.DevInst, 0u);

    // One byte short: refused, and nothing past the given size is touched.
    std::vector<std::uint32_t> block(64, 0xA5A5A5A5u);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = DeviceInterfaceDetailSize32;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.data());
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, expected - 1, nullptr, nullptr));
    EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
    // The check starts at byte 4 because the test itself wrote the size field into the first four
    // bytes.
    for (std::size_t i = 4; i < 64 * 4; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, expected, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), path);
    // With 25 bytes granted, bytes 25 to 255 must still hold the fill pattern, even those that
    // would only pad the last word.
    for (std::size_t i = expected; i < 64 * 4; ++i) ASSERT_EQ(bytes[i], 0xA5) << i;

    // Records whose size field is wrong are refused.
    detail->cbSize = 3;
    // The buffer is long enough, so the refusal can only come from the size field.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, expected, nullptr, nullptr));
    EXPECT_EQ(lastError(), ERROR_INVALID_USER_BUFFER);
    auto badIface = InterfaceRecord();
    badIface.cbSize = 12;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &badIface));
    EXPECT_EQ(lastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(DeviceInterfaces, ADestroyedSetIsRefused) {
    // The tree has no devices here, yet the set is a valid handle that must be destroyed once, and
    // only once.
    HDEVINFO set = GarminSet();
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(set));
    auto iface = InterfaceRecord();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface));
    EXPECT_EQ(lastError(), 6u);
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    // No class at all is an error and gives the invalid handle, unlike a class without devices,
    // which gives an empty set.
    EXPECT_EQ(SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_DEVICEINTERFACE),
              SETUPAPI_INVALID_HDEVINFO);
}

}  // namespace
