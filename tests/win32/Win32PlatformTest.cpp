// The Windows backend under Wine, in the test's own prefix.
#include <gtest/gtest.h>

#include <string>

#include "gps/SetupApi.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace {

TEST(Win32Platform, AComNumberWithNothingBehindItIsNoPort) {
    // The prefix maps no receiver at COM200, and its overrides leave the machine's own
    // devices out: the open fails, and not in one of the ways a present port does.
    plat::HANDLE h = plat::CreateFile("\\\\.\\COM200", plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    EXPECT_EQ(h, plat::INVALID_HANDLE_VALUE);
    const plat::DWORD error = plat::GetLastError();
    EXPECT_NE(error, plat::ERROR_ACCESS_DENIED);
    EXPECT_NE(error, plat::ERROR_GEN_FAILURE);
    EXPECT_NE(error, plat::ERROR_SHARING_VIOLATION);
}

TEST(Win32Platform, TheProgramFileAndItsFolderUseBackslashes) {
    EXPECT_EQ(plat::PathSeparator(), '\\');
    const std::string program = plat::ProgramPath();
    EXPECT_TRUE(plat::FileExists(program)) << program;
    EXPECT_FALSE(plat::FileExists(ProgramFolder())) << "a folder is not a file";
    EXPECT_EQ(program.rfind(ProgramFolder() + "\\", 0), 0u) << program;
    EXPECT_TRUE(plat::SetCurrentDirectory(ProgramFolder()));
    EXPECT_FALSE(plat::SetCurrentDirectory(ProgramFolder() + "\\no such folder"));
    EXPECT_NE(plat::GetLastError(), 0u);
}

TEST(Win32Platform, DrivesAreListedWithTheirTypesAndTheErrorModeIsTheSystems) {
    char buffer[512] = {};
    plat::DWORD n = plat::GetLogicalDriveStrings(sizeof buffer, buffer);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, sizeof buffer);
    bool sawC = false;
    for (const char* p = buffer; *p; p += std::string(p).size() + 1)
        if (std::string(p) == "C:\\") sawC = true;
    EXPECT_TRUE(sawC);
    EXPECT_EQ(plat::GetDriveType("C:\\"), plat::DRIVE_FIXED);
    // Too small a buffer: the size needed comes back.
    char small[2];
    EXPECT_EQ(plat::GetLogicalDriveStrings(sizeof small, small), n + 1);

    const plat::UINT before = plat::SetErrorMode(plat::SEM_FAILCRITICALERRORS);
    EXPECT_EQ(plat::SetErrorMode(before) & plat::SEM_FAILCRITICALERRORS,
              plat::SEM_FAILCRITICALERRORS);
}

TEST(Win32Platform, TheSystemsSetupApiBindsAndListsNoGarminDevice) {
    ASSERT_TRUE(BindSetupApi()) << SetupApiLibraryName;
    HDEVINFO set = SetupDiGetClassDevsA(&GarminDeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, SETUPAPI_INVALID_HDEVINFO);
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = plat::NativeDeviceInterfaceRecords() ? sizeof iface : DeviceInterfaceDataSize32;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GarminDeviceInterfaceClass, 0, &iface));
    SetupDiDestroyDeviceInfoList(set);
    UnbindSetupApi();
}

TEST(Win32Platform, EventsWaitAndTheTickCounterMoves) {
    plat::HANDLE e = plat::CreateEvent(true, false);
    const plat::DWORD start = plat::GetTickCount();
    EXPECT_EQ(plat::WaitForSingleObject(e, 50), plat::WAIT_TIMEOUT);
    EXPECT_GE(plat::GetTickCount() - start, 40u);
    plat::SetEvent(e);
    EXPECT_EQ(plat::WaitForSingleObject(e, 0), plat::WAIT_OBJECT_0);
    plat::CloseHandle(e);
    EXPECT_TRUE(plat::IsMainThread());
}

}  // namespace
