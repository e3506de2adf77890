// What stands behind a COM number, from devices registered in the test prefix through Wine's
// own SetupAPI, the way a driver's installer registers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceInstall.h"
#include "app/commands/Report.h"
#include "app/system/PortDetails.h"
#include "app/cli/CliPortInfo.h"
#include "platform/Platform.h"

namespace {

// Registers devices for one test and removes them again; one left by a test that did not get
// to its end goes when a test registers it again. COM numbers from 211 up: no other test of the
// prefix maps a port there.
class PortDetails : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& id : ids_) RemoveDevice(id);
    }

    void Register(const InstalledDevice& d) {
        ids_.push_back(d.id);
        EXPECT_EQ(InstallDevice(d), "") << std::string(d.id.begin(), d.id.end());
    }

private:
    std::vector<std::wstring> ids_;
};

// The usb line, with the name the program gives known ids.
std::string UsbLine(const std::string& vendor, const std::string& product) {
    const std::string known = cli::KnownUsbDevice(vendor, product);
    return "    usb: " + vendor + ":" + product + (known.empty() ? "" : " " + known);
}

const std::wstring Prolific = L"USB\\VID_067B&PID_2303\\5&2A&0&1";
const std::string NoSerialWarning =
    "    warning: no USB serial number - its name (and COM number) may change when it is plugged "
    "into another socket";

TEST_F(PortDetails, TheDeviceWhosePortNameIsTheNumberGivesItsNameIdsAndSerialNumber) {
    Register({PortsClass, Prolific, L"COM211", L"Prolific USB-to-Serial Comm Port (COM211)", L"",
              L"Ser2pl", {L"USB\\VID_067B&PID_2303&REV_0300", L"USB\\VID_067B&PID_2303"}});
    // Only a description, and a serial number of the device's own.
    Register({PortsClass, L"USB\\VID_1546&PID_01A7\\QV0123456", L"COM212", L"",
              L"u-blox 7 - GPS/GNSS Receiver", L"usbser"});
    // FTDI's bus driver makes the port's device; the serial number is its USB device's.
    Register({UsbClass, L"USB\\VID_0403&PID_6001\\A6008ISP", L"", L"", L"USB Serial Converter"});
    Register({PortsClass, L"FTDIBUS\\VID_0403+PID_6001+A6008ISPA\\0000", L"COM213",
              L"USB Serial Port (COM213)", L"", L"FTSER2K", {}, L"USB\\VID_0403&PID_6001\\A6008ISP"});
    // A port on the board, and a modem's port found through its COM port interface.
    Register({PortsClass, L"ACPI\\PNP0501\\QV1", L"COM214", L"Communications Port (COM214)", L"",
              L"Serial", {L"ACPI\\PNP0501", L"*PNP0501"}});
    Register({ModemClass, L"USB\\VID_1BC7&PID_1201&MI_00\\7&3A1&0&0000", L"COM216",
              L"Telit Modem (COM216)", L"", L"", {}, L"", true});

    struct Expected {
        int number;
        std::vector<std::string> lines;
        std::string instanceId;
    } cases[] = {
        {211,
         {"    name: Prolific USB-to-Serial Comm Port (COM211)",
          UsbLine("067b", "2303"), NoSerialWarning,
          "    driver: Ser2pl"},
         "USB\\VID_067B&PID_2303\\5&2A&0&1"},
        {212,
         {"    name: u-blox 7 - GPS/GNSS Receiver", UsbLine("1546", "01a7"),
          "    serial: QV0123456", "    driver: usbser"},
         "USB\\VID_1546&PID_01A7\\QV0123456"},
        {213,
         {"    name: USB Serial Port (COM213)", UsbLine("0403", "6001"),
          "    serial: A6008ISP", "    driver: FTSER2K"},
         "FTDIBUS\\VID_0403+PID_6001+A6008ISPA\\0000"},
        {214, {"    name: Communications Port (COM214)", "    driver: Serial"}, "ACPI\\PNP0501\\QV1"},
        // The modem's interface is not its USB device, which Wine cannot show it a way to:
        // the ids, and no word on a serial number.
        {216, {"    name: Telit Modem (COM216)", UsbLine("1bc7", "1201")},
         "USB\\VID_1BC7&PID_1201&MI_00\\7&3A1&0&0000"},
        // No device has the name: nothing to show.
        {215, {}, ""},
    };
    for (const Expected& c : cases) {
        const portdetails::PortInfo info = portdetails::DescribePort(c.number, false);
        EXPECT_EQ(cli::DetailLines(info), c.lines) << "COM" << c.number;
        EXPECT_EQ(info.instanceId, c.instanceId) << "COM" << c.number;
        EXPECT_FALSE(info.holder) << "COM" << c.number;
    }
    const plat::PortDevice prolific = plat::DescribeComPort(211, false);
    ASSERT_TRUE(prolific.usb);
    EXPECT_TRUE(prolific.usb->serialKnown);
    EXPECT_EQ(prolific.usb->serial, "");
    const plat::PortDevice modem = plat::DescribeComPort(216, false);
    ASSERT_TRUE(modem.usb);
    EXPECT_FALSE(modem.usb->serialKnown);
}

TEST_F(PortDetails, ASerialMouseOnABusyPortIsNamedWithTheFix) {
    Register({PortsClass, Prolific, L"COM211", L"Prolific USB-to-Serial Comm Port (COM211)", L"",
              L"Ser2pl"});
    Register({PortsClass, L"USB\\VID_1546&PID_01A7\\QV0123456", L"COM212", L"",
              L"u-blox 7 - GPS/GNSS Receiver", L"usbser"});
    // What serenum made of a receiver that talked while Windows started.
    Register({MouseClass, L"SERENUM\\PNP0F0C\\6&2C1&0&0000", L"", L"", L"Microsoft Serial Mouse",
              L"sermouse", {L"SERENUM\\PNP0F0C", L"*PNP0F0C"}, Prolific});
    // A mouse of another port, and a USB mouse under the second port's device: neither holds
    // a port of ours.
    Register({MouseClass, L"SERENUM\\PNP0F0C\\6&2C2&0&0000", L"", L"", L"Microsoft Serial Mouse",
              L"sermouse", {L"SERENUM\\PNP0F0C"}, L"ACPI\\PNP0501\\QV9"});
    Register({MouseClass, L"HID\\VID_046D&PID_C077\\7&1&0&0000", L"", L"", L"HID-compliant mouse",
              L"mouhid", {L"HID\\VID_046D&PID_C077"}, L"USB\\VID_1546&PID_01A7\\QV0123456"});

    const portdetails::PortInfo held = portdetails::DescribePort(211, true);
    ASSERT_TRUE(held.holder);
    EXPECT_EQ(std::string(HolderKind(held)), "serial mouse");
    EXPECT_EQ(held.cause, "sermouse");
    EXPECT_EQ(held.holder->device, "Microsoft Serial Mouse");
    const std::string fix =
        "Windows took the receiver for a serial mouse when it started: disable (do not "
        "uninstall) that mouse in Device Manager, and keep serenum off the port with the DWORD "
        "value SkipEnumerations = 0xffffffff in "
        "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_067B&PID_2303\\5&2A&0&1\\Device Parameters";
    const std::vector<std::string> lines = cli::DetailLines(held);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "    in use: held by the serial mouse driver (Microsoft Serial Mouse)");
    EXPECT_EQ(lines.back(), "    fix: " + fix);
    EXPECT_EQ(HeldPortHint(held),
              "Hint: COM211 is in use, held by the serial mouse driver (Microsoft Serial Mouse) - " + fix);

    // Only a busy port is asked about; a port whose mouse is no serial one has no known holder.
    EXPECT_FALSE(portdetails::DescribePort(211, false).holder);
    EXPECT_FALSE(plat::DescribeComPort(212, true).holder);
    EXPECT_EQ(HeldPortHint(portdetails::DescribePort(212, true)), "");
}

}  // namespace
