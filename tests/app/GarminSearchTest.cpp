// The Garmin searches on the window model, with sim serial ports and a sim USB unit.
#include "GarminTestSupport.h"
#include "app/forms/Unit1.h"
#include "gps/SetupApi.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"

namespace {

using garmintest::ProductData;
using garmintest::SerialUnit;
using Lines = std::vector<std::string>;
const std::string Sep(35, '-');

const Lines UsbHeading = {"", "Looking for a Garmin USB GPS .....", ""};
const Lines SerialHeading = {"", "Looking for Garmin GPS which connects to a Serial port .....", ""};

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Each test gets its own forms on a simulated backend. The members exist before SetUp runs, so
// CreateForms already works on sim through use, and TearDown destroys the forms while sim is still
// there.
class GarminSearch : public ::testing::Test {
protected:
    void SetUp() override {
        CreateForms();
        // The library name is a global that one test overwrites; TearDown puts it back so that
        // later tests do not inherit the change.
        savedName = SetupApiLibraryName;
    }
    void TearDown() override {
        units.clear();
        DestroyForms();
        SetupApiLibraryName = savedName;
        UnbindSetupApi();
    }
    Lines Report() const { return fmMainform->Memo1.Lines.Lines(); }
    // A Garmin unit answering on COMn with `description`.
    void GarminOn(int n, const std::string& description) {
        // The unit answers the product request with its description and returns an empty text for
        // any other frame.
        units.push_back(std::make_unique<SerialUnit>(
            plat::sim::AddSimSerialPort(sim, n), [description](const std::string& f, int) {
                return f == GarminSerialProductRequest ? ProductData(description) : "";
            }));
    }

    garmintest::RecordingFrontEnd frontEnd;
    garmintest::FakeSysfs sysfs;
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::vector<std::unique_ptr<SerialUnit>> units;
    std::string savedName;
};

TEST_F(GarminSearch, AUsbUnitIsReportedWithItsDescription) {
    auto unit = plat::sim::SimGarminUsb::Create();
    // Both entries name bus 3, device 2: the device node 003/002 here and the sysfs entry added
    // next.
    unit->Register(sim, "/dev/bus/usb/003/002");
    sysfs.AddGarmin("3-1", 3, 2);
    EXPECT_TRUE(fmMainform->FindGarminUsb());
    EXPECT_EQ(Report(), Concat({UsbHeading,
                                {"A Garmin USB GPS has been found on a USB port", "",
                                 "The GPS has this Description : " + unit->Description, "",
                                 "In Tessarine Configuration set the following :", "",
                                 "On the COM Tab tick the \"Garmin USB\" Checkbox",
                                 "Tick the \"Use PVT for Garmin Instead of NMEA\" Checkbox", "",
                                 Sep, ""}}));
    EXPECT_TRUE(fmMainform->ReceiverReported());
    EXPECT_EQ(fmMainform->Search->GarminUsb.Device.GarminUsbHandle, 0);
}

TEST_F(GarminSearch, WithoutTheLibraryTheUserIsToldOnceAndNoneIsFound) {
    // The load has to fail for this name, and the text of the box below has to quote it.
    SetupApiLibraryName = "libquorvane-no-such-library.so";
    EXPECT_FALSE(fmMainform->FindGarminUsb());
    EXPECT_EQ(Report(), Concat({UsbHeading, {"None found", "", Sep}}));
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].text,
              "Cannot load USB support library (libquorvane-no-such-library.so)");
    EXPECT_EQ(frontEnd.boxes[0].caption, "");
    EXPECT_EQ(frontEnd.boxes[0].icon, ui::MsgIcon::None);
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

TEST_F(GarminSearch, AReplyThatFailsItsChecksumIsToldOnceAndNoneIsFound) {
    // This unit sends the same frame to whatever it is asked, and the search has to reject it by
    // its checksum.
    units.push_back(std::make_unique<SerialUnit>(
        plat::sim::AddSimSerialPort(sim, 1), [](const std::string&, int) {
            return garmintest::Frame(0xFF, garmintest::Bytes({0xC2, 0x00, 0x01, 0x02, 'A', 0}),
                                     true);
        }));
    EXPECT_FALSE(fmMainform->FindGarminSerial());
    ASSERT_EQ(frontEnd.boxes.size(), 1u);
    EXPECT_EQ(frontEnd.boxes[0].caption, "GPS Communication Failure");
    EXPECT_EQ(frontEnd.boxes[0].text, "The Data returned from the GPS fails the Checksum");
    EXPECT_EQ(frontEnd.boxes[0].icon, ui::MsgIcon::Information);
    EXPECT_EQ(Report(), Concat({SerialHeading, {"None found on Com Port : COM1"}}));
    // A frame that failed its checksum must not be acknowledged.
    EXPECT_EQ(units[0]->Count(GarminSerialAck), 0);
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

TEST_F(GarminSearch, ASilentPortThenAUnitOnTheNext) {
    // COM1 is a port without a SerialUnit behind it, so it is not in units: units[0] is the unit
    // on COM2 and units[1] the one on COM3.
    auto silent = plat::sim::AddSimSerialPort(sim, 1);
    GarminOn(2, "eTrex Legend");
    GarminOn(3, "not asked");
    sim.AddFailingDevice(plat::sim::ComName(4), plat::ERROR_ACCESS_DENIED);  // in use: no line
    EXPECT_TRUE(fmMainform->FindGarminSerial());
    EXPECT_EQ(Report(), Concat({SerialHeading,
                                {"None found on Com Port : COM1", "", Sep, "eTrex Legend", "",
                                 "Garmin GPS found on Com Port : COM2 at 9600 Baud", "",
                                 "In Tessarine Configuration set the following :", "",
                                 "Com Port to COM2", "Baud Rate to 9600", "Parity to None",
                                 "Stop Bits to 1", "", Sep, ""}}));
    // The acknowledgement went out before the port was purged and closed.
    EXPECT_EQ(units[0]->Frames(), (Lines{GarminSerialProductRequest, GarminSerialAck}));
    // COM3 has a unit that would answer, so zero frames show that the search stopped at the first
    // find.
    EXPECT_EQ(units[1]->Frames().size(), 0u);
    EXPECT_EQ(silent->State().BaudRate, 9600u);
    // The labels still show COM2, the last port tried.
    EXPECT_EQ(fmMainform->Label4.Caption(), "Checking Com Ports");
    EXPECT_EQ(fmMainform->Label1.Caption(), "Com Port : COM2");
    EXPECT_EQ(fmMainform->Label2.Caption(), "Baud rate : 9600");
    // The search leaves cp1 closed and without a data handler, even after a find.
    EXPECT_FALSE(fmMainform->cp1->Connected());
    EXPECT_FALSE(static_cast<bool>(fmMainform->cp1->OnDataAvail));
    EXPECT_TRUE(fmMainform->ReceiverReported());
}

TEST_F(GarminSearch, ABlankDescriptionIsNoReceiverAndACancelStopsAfterThePort) {
    // The unit on COM1 answers with a description of spaces, and "Cancel" is clicked while
    // it is asked: COM1 gets its line, and the search stops there.
    units.push_back(std::make_unique<SerialUnit>(
        plat::sim::AddSimSerialPort(sim, 1), [](const std::string& f, int) -> std::string {
            if (f != GarminSerialProductRequest) return "";
            // Synchronize returns only after the call has run, so the flag is set before the reply
            // is sent and the order of events is fixed.
            ui::Application().Synchronize([] { fmMainform->Search->CancelRequested = true; });
            return ProductData("   ");
        }));
    // COM2 would be a find if it were asked; its zero frames below show that the cancel took
    // effect between the two ports.
    GarminOn(2, "found if asked");
    EXPECT_FALSE(fmMainform->FindGarminSerial());
    EXPECT_EQ(Report(), Concat({SerialHeading, {"None found on Com Port : COM1", "", "Cancelled"}}));
    EXPECT_EQ(units[1]->Frames().size(), 0u);
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

TEST_F(GarminSearch, BothReturnAtOnceWhenCancelIsAlreadySet) {
    GarminOn(1, "eTrex");
    // Set before either search starts, so neither may write its heading or open the port on COM1,
    // where a unit would answer.
    fmMainform->Search->CancelRequested = true;
    EXPECT_FALSE(fmMainform->FindGarminUsb());
    EXPECT_FALSE(fmMainform->FindGarminSerial());
    EXPECT_TRUE(Report().empty());
    EXPECT_TRUE(sim.OpenedNames().empty());
}

}  // namespace
