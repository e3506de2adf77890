// The Magellan serial search on the window model with the sim backend.
#include <gtest/gtest.h>

#include "app/forms/Unit1.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"
#include "ui/Application.h"

namespace {

using plat::sim::ComName;
using Lines = std::vector<std::string>;

// The empty first string is the blank line a search writes before its heading; reports are
// compared whole, so both count.
const Lines Heading = {"", "Looking for Magellan GPS which connects to a Serial port ....."};

// Stands in for the window system: messages are stored instead of shown, and onPass, when set,
// runs on each ProcessEvents call so that a test can act in the middle of a search.
struct SilentFrontEnd : ui::FrontEnd {
    Lines messages;
    std::function<void()> onPass;
    void ProcessEvents() override {
        if (onPass) onPass();
    }
    void ShowMessage(const std::string& text, const std::string&, ui::MsgIcon) override {
        messages.push_back(text);
    }
};

class SerialSearch : public ::testing::Test {
protected:
    void SetUp() override {
        // The front end goes in before the forms exist and comes out after they are destroyed, so
        // the application keeps no pointer to it once the fixture is gone.
        ui::Application().SetFrontEnd(&frontEnd);
        CreateForms();
    }
    void TearDown() override {
        DestroyForms();
        ui::Application().SetFrontEnd(nullptr);
    }
    Lines Report() const { return fmMainform->Memo1.Lines.Lines(); }
    // A receiver that answers the version request at `baud` only.
    std::shared_ptr<plat::sim::SimSerialPeer> Receiver(int n, plat::DWORD baud,
                                                        const std::string& version) {
        auto peer = plat::sim::AddSimSerialPort(sim, n);
        // Captures by value, because baud and version are parameters that are gone by the time the
        // hook runs.
        peer->SetWriteHook([=](plat::sim::SimSerialPeer& p, const std::string& bytes) {
            // Rate and text must both match, so a request at any other rate stays unanswered. 28
            // is the NMEA checksum, the hexadecimal XOR of the characters between $ and *.
            if (p.State().BaudRate == baud && bytes == "$PMGNCMD,VERSION*28\r\n")
                p.Send(version + "\r\n");
        });
        return peer;
    }
    int Opens(int n) const {
        int count = 0;
        for (const auto& name : sim.OpenedNames()) count += name == ComName(n);
        return count;
    }
    static Lines FoundBlock(const std::string& version, const std::string& port,
                            const std::string& rate) {
        return {"", SeparatorLine, version, "",
                "Magellan GPS found on Com Port : " + port + " at " + rate + " Baud", "",
                "In Tessarine Configuration set the following :", "", "Com Port to " + port,
                "Baud Rate to " + rate, "Parity to None", "Stop Bits to 1", "", SeparatorLine,
                ""};
    }

    plat::sim::SimBackend sim;
    // Declared after sim, so it is destroyed first and never outlives the backend it refers to.
    plat::sim::ScopedBackend use{sim};
    SilentFrontEnd frontEnd;
};

TEST_F(SerialSearch, ACancelAlreadySetWritesNothingAndOpensNothing) {
    sim.AddDevice(ComName(1), nullptr);
    fmMainform->Label4.SetCaption("before");
    // Set before the call: the search has to honour a flag that is already up, ahead of its
    // heading, its status line and the port probe.
    fmMainform->Search->CancelRequested = true;
    EXPECT_FALSE(fmMainform->FindMagellanSerial());
    EXPECT_TRUE(Report().empty());
    EXPECT_EQ(fmMainform->Label4.Caption(), "before");
    EXPECT_TRUE(sim.OpenedNames().empty());
}

TEST_F(SerialSearch, WithoutAUsablePortOnlyTheHeadingIsWritten) {
    sim.AddFailingDevice(ComName(2), plat::ERROR_ACCESS_DENIED);  // in use
    sim.AddFailingDevice(ComName(3), plat::ERROR_GEN_FAILURE);
    // This port does open, so it shows up in OpenedNames, while the two failing ones above do not.
    sim.AddDevice(ComName(41), nullptr);  // beyond the ports a search tries
    EXPECT_FALSE(fmMainform->FindMagellanSerial());
    EXPECT_EQ(Report(), Heading);
    EXPECT_EQ(fmMainform->Label4.Caption(), "Checking Com Ports");
    // Only the probe opened anything.
    EXPECT_EQ(sim.OpenedNames(), Lines{ComName(41)});
    EXPECT_FALSE(static_cast<bool>(fmMainform->cp1->OnDataAvail));
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

TEST_F(SerialSearch, TheLowestUsablePortThatAnswersIsReportedAndTheSearchStops) {
    sim.AddFailingDevice(ComName(2), plat::ERROR_ACCESS_DENIED);  // in use: passed over
    auto com3 = Receiver(3, 115200, "$PMGNVER,45,3.43,MERIDIAN GOLD*53");
    auto com5 = Receiver(5, 115200, "$PMGNVER,other");
    EXPECT_TRUE(fmMainform->FindMagellanSerial());
    Lines expected = Heading;
    // This blank and the one that begins FoundBlock put two empty lines between heading and
    // separator.
    expected.push_back("");
    for (const auto& l : FoundBlock("$PMGNVER,45,3.43,MERIDIAN GOLD*53", "COM3", "115200"))
        expected.push_back(l);
    EXPECT_EQ(Report(), expected);
    EXPECT_TRUE(fmMainform->ReceiverReported());
    EXPECT_EQ(fmMainform->Label1.Caption(), "Com Port : COM3");
    EXPECT_EQ(fmMainform->Label2.Caption(), "Baud rate : 115200");
    EXPECT_EQ(Opens(3), 3);  // the probe, then open, purge, close, open
    EXPECT_EQ(Opens(5), 1);  // the probe only
    EXPECT_FALSE(com3->IsOpen());
    // The mask keeps the low 14 flag bits of the DCB, leaving out fAbortOnError and the reserved
    // bits. 0x1011 is 0x0001 for binary, 0x0010 for DTR enabled and 0x1000 for RTS enabled, so
    // parity checking and flow control must be off.
    EXPECT_EQ(com3->State().Flags & 0x3FFF, 0x1011u);  // binary, DTR and RTS up
    EXPECT_EQ(com3->State().ByteSize, 8);
}

TEST_F(SerialSearch, ACancelDuringAnAnsweredExchangeStillReportsTheFind) {
    auto com1 = Receiver(1, 115200, "$PMGNVER,1");
    // Raises the flag at the first event pass, while the search is already under way.
    frontEnd.onPass = [] { fmMainform->Search->CancelRequested = true; };
    EXPECT_TRUE(fmMainform->FindMagellanSerial());
    const Lines report = Report();
    ASSERT_GE(report.size(), 3u);
    // Counted from the end: "Cancelled", its blank line, the blank that closes the found block,
    // then that block's separator.
    EXPECT_EQ(report[report.size() - 4], SeparatorLine);
    EXPECT_EQ(Lines(report.end() - 2, report.end()), (Lines{"", "Cancelled"}));
}

}  // namespace
