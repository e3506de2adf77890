// Bluetooth COM ports and devices with a problem code, registered in the test prefix through
// Wine's own SetupAPI the way Windows' Bluetooth stack and a driver's installer register them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceInstall.h"
#include "app/commands/Report.h"
#include "app/system/PortDetails.h"
#include "app/cli/CliPortInfo.h"
#include "platform/Platform.h"
#include "platform/win32/Win32PortDetails.h"

namespace {

// COM numbers from 221 up: no other test of the prefix registers a port there.
class BluetoothPorts : public ::testing::Test {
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

const std::wstring Outgoing =
    L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1D80ECD3&0&00126F2A1C55_C00000000";
const std::wstring Incoming =
    L"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1D80ECD3&0&000000000000_00000003";

TEST_F(BluetoothPorts, VerbosePortsSayBluetoothWithTheRemoteDeviceAndTheDirection) {
    Register({PortsClass, Outgoing, L"COM221", L"Standard Serial over Bluetooth link (COM221)", L"",
              L"BTHMODEM"});
    Register({PortsClass, Incoming, L"COM222", L"Standard Serial over Bluetooth link (COM222)", L"",
              L"BTHMODEM"});
    EXPECT_EQ(cli::DetailLines(portdetails::DescribePort(221, false)),
              (std::vector<std::string>{"    name: Standard Serial over Bluetooth link (COM221)",
                                        "    Bluetooth: outgoing, remote device 00:12:6F:2A:1C:55",
                                        "    driver: BTHMODEM"}));
    EXPECT_EQ(cli::DetailLines(portdetails::DescribePort(222, false)),
              (std::vector<std::string>{"    name: Standard Serial over Bluetooth link (COM222)",
                                        "    Bluetooth: incoming",
                                        "    driver: BTHMODEM"}));
}

// A registered device with no driver installed: Windows gives it problem code 28. Where the
// configuration manager reports no problem for it (Wine's does not keep device states), there
// is nothing to list, and the case says so.
TEST_F(BluetoothPorts, AnAdapterWithProblemCode28IsNamedWithTheFix) {
    const std::wstring id = L"USB\\VID_067B&PID_2303\\5&2A&0&9";
    Register({PortsClass, id, L"COM223", L"", L"Prolific USB-to-Serial Comm Port", L"",
              {L"USB\\VID_067B&PID_2303&REV_0300"}});
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, id.c_str(), nullptr, 0, &device));
    ULONG status = 0, problem = 0;
    const CONFIGRET cr = CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0);
    plat::DestroyDeviceInfoList(set);
    const auto found = portdetails::UnportedReceivers();
    if (cr != CR_SUCCESS || !(status & DN_HAS_PROBLEM) || problem == 0) {
        EXPECT_TRUE(found.empty());
        GTEST_SKIP() << "the configuration manager reports no problem code (CR " << cr
                     << ", status " << status << ", problem " << problem << ")";
    }
    ASSERT_EQ(found.size(), 1u);
    const std::string hint = UnportedHint(found[0]);
    EXPECT_EQ(hint.rfind("Hint: USB 067b:2303 Prolific PL2303", 0), 0u) << hint;
    if (problem == 28)
        EXPECT_EQ(UnportedWhy(found[0]), "no driver is installed for it (problem code 28)");
}

}  // namespace
