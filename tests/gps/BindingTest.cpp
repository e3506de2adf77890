// Loading the device-interface library and binding its four functions at run time.
#include "GarminTestSupport.h"
#include "gps/ModuleLoader.h"
#include "gps/SetupApi.h"
#include "ui/ApplicationWait.h"

namespace {

// The binding is process-wide state: a module handle, four function pointers and the library name.
// Unbinding before and after the body keeps a test from passing on what an earlier one left bound,
// and the name is put back because two tests change it.
class Binding : public ::testing::Test {
protected:
    void SetUp() override { UnbindSetupApi(); }
    void TearDown() override {
        UnbindSetupApi();
        SetupApiLibraryName = savedName;
    }
    // Looks at the handle and at each pointer by itself, so a single one left over from a bind
    // that failed partway shows up.
    static bool AllClear() {
        return !SetupApiModule && !SetupDiDestroyDeviceInfoList && !SetupDiEnumDeviceInterfaces &&
               !SetupDiGetDeviceInterfaceDetailA && !SetupDiGetClassDevsA;
    }

    garmintest::RecordingFrontEnd frontEnd;
    garmintest::FakeSysfs sysfs;  // no devices
    // Copied while the fixture is constructed, before a test body can change the global.
    std::string savedName = SetupApiLibraryName;
};

TEST_F(Binding, TheProjectLibraryBindsAllFour) {
    EXPECT_FALSE(SetupApiBound());
    ASSERT_TRUE(BindSetupApi());
    EXPECT_TRUE(SetupApiBound());
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList && SetupDiEnumDeviceInterfaces &&
                SetupDiGetDeviceInterfaceDetailA && SetupDiGetClassDevsA);
    // Already held: nothing is loaded, whatever the name.
    plat::HMODULE held = SetupApiModule;
    EXPECT_TRUE(AcquireLibrary(SetupApiModule, "no-such-library.so"));
    EXPECT_EQ(SetupApiModule, held);
    UnbindSetupApi();
    EXPECT_TRUE(AllClear());
    UnbindSetupApi();  // unbinding what is unbound only clears what is clear
    EXPECT_TRUE(AllClear());
}

TEST_F(Binding, ALibraryLackingOneFunctionLeavesNothingBound) {
    SetupApiLibraryName = "libquorvane-setupapi-partial.so";
    // The functions that were found must be dropped again along with the module, not just the
    // missing one.
    EXPECT_FALSE(BindSetupApi());
    EXPECT_TRUE(AllClear());
}

TEST_F(Binding, AMissingLibraryIsToldAtEveryOpenAndBoundOnceItIsThere) {
    SetupApiLibraryName = "libquorvane-no-such-library.so";
    // One transport serves all three opens, so a failed load must not stick in it.
    TGarminUsbTransport usb{ui::ApplicationWait()};
    for (int open = 1; open <= 2; ++open) {
        const TGarminOutcome opened = usb.OpenGarminUsb();
        EXPECT_FALSE(opened) << open;
        EXPECT_EQ(opened.failed, TGarminStep::LoadUsbSupport) << open;
    }
    // The link tells its caller; the search tells the user (SearchTest).
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_TRUE(AllClear());

    SetupApiLibraryName = savedName;
    const TGarminOutcome opened = usb.OpenGarminUsb();  // bound now, but no device
    EXPECT_FALSE(opened);
    // With an empty device tree the open fails again; only the failing step shows that loading now
    // succeeded.
    EXPECT_EQ(opened.failed, TGarminStep::FindDevice);
    EXPECT_TRUE(SetupApiBound());
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST(ModuleLoader, LookupsKeepTrackOfWhetherAllWereFound) {
    // A miss clears the flag and a hit leaves it alone, so a caller can look up several names and
    // test once at the end.
    bool all = true;
    EXPECT_EQ(LibraryEntryPoint(nullptr, "SetupDiGetClassDevsA", all), nullptr);
    EXPECT_FALSE(all);

    plat::HMODULE module = nullptr;
    ASSERT_TRUE(AcquireLibrary(module, SetupApiLibraryName));
    all = false;  // a flag that is false stays false
    EXPECT_NE(LibraryEntryPoint(module, "SetupDiGetClassDevsA", all), nullptr);
    EXPECT_FALSE(all);
    all = true;
    EXPECT_NE(LibraryEntryPoint(module, "SetupDiGetClassDevsA", all), nullptr);
    EXPECT_TRUE(all);
    // A miss on a loaded module, where the first lookup had no module at all.
    EXPECT_EQ(LibraryEntryPoint(module, "SetupDiGetClassDevsW", all), nullptr);
    EXPECT_FALSE(all);
    ReleaseLibrary(module);
    EXPECT_EQ(module, nullptr);
    // The first release set the handle to null, so this one must accept null.
    ReleaseLibrary(module);
    EXPECT_EQ(module, nullptr);
}

}  // namespace
