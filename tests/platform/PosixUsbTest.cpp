// The usbfs device on Linux, as far as it goes without a Garmin unit: finding the pipes in
// the descriptors, and opens of nodes that are not usbfs devices.
#include <sys/stat.h>
#include <unistd.h>

#include "GarminTestSupport.h"
#include "platform/PortWatch.h"
#include "platform/posix/PosixBackend.h"
#include "platform/posix/PosixUsb.h"

namespace {

using plat::posix::FindGarminEndpoints;
using plat::posix::GarminEndpoints;
using Blob = std::vector<std::uint8_t>;

// Device copies these 18 bytes and overwrites the last one, index 17, with the number of
// configurations it is given.
const Blob DeviceDescriptor = {0x12, 0x01, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x40, 0x1E,
                               0x09, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};

Blob Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints) {
    return {0x09, 0x04, number, alternate, endpoints, 0xFF, 0xFF, 0xFF, 0x00};
}
// The packet size goes in low byte first: 0x0840 becomes 0x40, 0x08.
Blob Endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t maxPacket) {
    return {0x07, 0x05, address, type, static_cast<std::uint8_t>(maxPacket & 0xFF),
            static_cast<std::uint8_t>(maxPacket >> 8), 0x01};
}
// Puts the 9-byte configuration header in front of the concatenated parts. Its length field has to
// cover the header and all the parts, so it is worked out after they are joined: GarminInterface0
// gives 9 + 9 + 3 * 7 = 39.
Blob Configuration(std::uint8_t value, const std::vector<Blob>& parts) {
    Blob body;
    for (const auto& p : parts)
        for (auto b : p) body.push_back(b);
    const auto total = static_cast<std::uint16_t>(9 + body.size());
    Blob c = {0x09, 0x02, static_cast<std::uint8_t>(total & 0xFF),
              static_cast<std::uint8_t>(total >> 8), 0x01, value, 0x00, 0xC0, 0x32};
    for (auto b : body) c.push_back(b);
    return c;
}
// Configurations follow the device descriptor back to back, so the first one starts at offset 18;
// the offsets in MalformedDataIsRefused count on that.
Blob Device(const std::vector<Blob>& configurations) {
    Blob d = DeviceDescriptor;
    d[17] = static_cast<std::uint8_t>(configurations.size());
    for (const auto& c : configurations)
        for (auto b : c) d.push_back(b);
    return d;
}
const std::vector<Blob> GarminInterface0 = {Interface(0, 0, 3), Endpoint(0x83, 3, 64),
                                            Endpoint(0x82, 2, 64), Endpoint(0x01, 2, 64)};

TEST(UsbDescriptors, FindTheThreePipesOfInterfaceZero) {
    GarminEndpoints ep;
    Blob garmin = Device({Configuration(1, GarminInterface0)});
    // Asking for configuration 0 still finds the pipes, though the one present has the value 1.
    ASSERT_TRUE(FindGarminEndpoints(garmin.data(), garmin.size(), 0, ep));
    EXPECT_EQ(ep.interruptIn, 0x83);
    EXPECT_EQ(ep.bulkIn, 0x82);
    EXPECT_EQ(ep.bulkOut, 0x01);
    EXPECT_EQ(ep.interruptInMaxPacket, 64u);
    EXPECT_EQ(ep.bulkOutMaxPacket, 64u);

    // The active configuration is the one that counts; pipes of other interfaces or
    // alternate settings do not.
    Blob two = Device({Configuration(1, {Interface(0, 0, 1), Endpoint(0x81, 2, 512)}),
                       Configuration(2, {Interface(0, 0, 2), Endpoint(0x82, 2, 512),
                                         Endpoint(0x02, 2, 512), Interface(0, 1, 1),
                                         Endpoint(0x85, 3, 64), Interface(1, 0, 1),
                                         Endpoint(0x86, 3, 64), Interface(0, 0, 1),
                                         Endpoint(0x87, 3, 0x0840)})});
    // In configuration 2 the interrupt pipes 0x85 (alternate setting 1) and 0x86 (interface 1)
    // must be passed over; 0x87 counts because interface 0, setting 0 comes round again before it.
    ASSERT_TRUE(FindGarminEndpoints(two.data(), two.size(), 2, ep));
    EXPECT_EQ(ep.interruptIn, 0x87);
    // The low 11 bits of 0x0840 are the packet size, 64, and the next two bits, here 1, count
    // extra transactions, so the pipe moves 2 * 64 = 128 bytes.
    EXPECT_EQ(ep.interruptInMaxPacket, 2u * 64u);  // two transactions per microframe
    EXPECT_EQ(ep.bulkInMaxPacket, 512u);
    // Configuration 1 has a bulk-in pipe but no interrupt or bulk-out pipe, and no configuration
    // has the value 3.
    EXPECT_FALSE(FindGarminEndpoints(two.data(), two.size(), 1, ep));
    EXPECT_FALSE(FindGarminEndpoints(two.data(), two.size(), 3, ep));
}

TEST(UsbDescriptors, MalformedDataIsRefused) {
    Blob good = Device({Configuration(1, GarminInterface0)});
    Blob zeroLength = good;
    // Offset 27 is past the device descriptor (18) and the configuration header (9). A walk that
    // steps by descriptor length would stand still on a zero here.
    zeroLength[18 + 9] = 0;  // the interface descriptor's length
    Blob overlong = good;
    // Offset 36 is the first endpoint's length byte. 64 bytes from there would end at 100, but the
    // blob is 57 bytes long.
    overlong[18 + 9 + 9] = 0x40;  // an endpoint running past the configuration
    Blob wrongType = good;
    wrongType[1] = 0x02;
    // The 20-byte cut leaves two bytes of the configuration header, and the last case is well
    // formed but has no endpoints.
    const Blob cases[] = {Blob(good.begin(), good.begin() + 20), zeroLength, overlong, wrongType,
                          Blob(200, 0), Blob(), Device({Configuration(1, {Interface(0, 0, 0)})})};
    for (const auto& c : cases) {
        GarminEndpoints ep;
        EXPECT_FALSE(FindGarminEndpoints(c.data(), c.size(), 0, ep)) << c.size();
    }
}

class UsbOpen : public ::testing::Test {
protected:
    void SetUp() override {
        root = testsupport::MakeTempDir("garmin-usbfs");
        folder = root + "/dev/bus/usb/001/";
        std::filesystem::create_directories(folder);
        // Device paths are looked up below the temporary folder from here on, so the tests can
        // name /dev/bus/usb/001/002 and reach their own files. TearDown puts "/" back because the
        // setting outlives the fixture.
        plat::posix::SetSystemRoot(root);
    }
    void TearDown() override {
        plat::posix::SetSystemRoot("/");
        ::chmod((folder + "005").c_str(), 0600);
        testsupport::RemoveTree(root);
    }
    // Gives 0 if the open succeeds, after closing the handle, and otherwise the error CreateFile
    // left.
    static plat::DWORD OpenError(const std::string& path) {
        plat::HANDLE h = plat::CreateFile(path, plat::GENERIC_READ | plat::GENERIC_WRITE,
                                          plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                                          plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
        if (h != plat::INVALID_HANDLE_VALUE) {
            plat::CloseHandle(h);
            return 0;
        }
        return plat::GetLastError();
    }
    std::string root;
    std::string folder;
};

TEST_F(UsbOpen, NodesThatAreNotUsbDevicesFailCleanly) {
    Blob garmin = Device({Configuration(1, GarminInterface0)});
    // A file holding perfect descriptors is still no device.
    std::ofstream(folder + "002", std::ios::binary)
        .write(reinterpret_cast<const char*>(garmin.data()), static_cast<std::streamsize>(garmin.size()));
    std::filesystem::create_directory(folder + "004");
    std::ofstream(folder + "005") << "x";
    ::chmod((folder + "005").c_str(), 0);

    EXPECT_EQ(OpenError("/dev/bus/usb/001/002"), plat::ERROR_GEN_FAILURE);
    EXPECT_EQ(OpenError("/dev/bus/usb/001/003"), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenError("/dev/bus/usb/001/004"), plat::ERROR_GEN_FAILURE);
    // Root passes permission checks whatever the mode, so mode 0 would not refuse it.
    if (::geteuid() != 0) {
        EXPECT_EQ(OpenError("/dev/bus/usb/001/005"), plat::ERROR_ACCESS_DENIED);
    }
    // A missing bus folder gives the same error as a missing node in an existing one.
    EXPECT_EQ(OpenError("/dev/bus/usb/009/001"), plat::ERROR_FILE_NOT_FOUND);
}

}  // namespace

// The kernel names a USB device's ids in its events as "vid/pid/bcd", hexadecimal without
// leading zeros; only Garmin's 091e:0003 is a Garmin USB receiver.
TEST(GarminUsbProduct, OnlyGarminsIdsInTheKernelsForm) {
    // Letter case, leading zeros and a missing third field make no difference, but the ids must
    // match whole: "1091e" ends in the right digits and is still refused.
    const struct {
        const char* product;
        bool garmin;
    } cases[] = {
        {"91e/3/100", true},  {"91E/3/0", true},   {"091e/0003/1", true}, {"91e/3", true},
        {"91e/4/100", false}, {"1546/1a7/0", false}, {"91e", false},      {"", false},
        {"/3/1", false},      {"91e//1", false},     {"x91e/3/1", false}, {"1091e/3/1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(plat::IsGarminUsbProduct(c.product), c.garmin) << c.product;
}
