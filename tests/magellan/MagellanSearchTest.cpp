// The Magellan serial search on the window model with the sim backend.
#include <gtest/gtest.h>

#include "app/Unit1.h"
#include "platform/sim/SimBackend.h"
#include "ui/Application.h"

namespace {

using plat::sim::ComName;
using Lines = std::vector<std::string>;

// Compared with the whole memo, so any further line from the search fails the test.
const Lines Heading = {"", "Looking for Magellan GPS which connects to a Serial port ....."};

struct SilentFrontEnd : ui::FrontEnd {
    Lines messages;
    void ShowMessage(const std::string& text, const std::string&, ui::MsgIcon) override {
        messages.push_back(text);
    }
};

class SerialSearch : public ::testing::Test {
protected:
    // The front end goes in first, so that a message shown while the forms are created already
    // reaches it.
    void SetUp() override {
        ui::Application().SetFrontEnd(&frontEnd);
        CreateForms();
    }
    // The reverse of SetUp. The front end is a member of the fixture, so the application must let
    // go of its pointer before the fixture is destroyed.
    void TearDown() override {
        DestroyForms();
        ui::Application().SetFrontEnd(nullptr);
    }
    Lines Report() const { return fmMainform->Memo1.Lines.Lines(); }

    plat::sim::SimBackend sim;
    // Declared after sim, so it is destroyed before the backend it refers to.
    plat::sim::ScopedBackend use{sim};
    SilentFrontEnd frontEnd;
};

TEST_F(SerialSearch, ACancelAlreadySetWritesNothingAndOpensNothing) {
    sim.AddDevice(ComName(1), nullptr);
    // A marker text: if it survives, the search returned before touching the label.
    fmMainform->Label4.SetCaption("before");
    CancelRequested = true;
    EXPECT_FALSE(fmMainform->FindMagellanSerial());
    EXPECT_TRUE(Report().empty());
    EXPECT_EQ(fmMainform->Label4.Caption(), "before");
    EXPECT_TRUE(sim.OpenedNames().empty());
}

TEST_F(SerialSearch, WithoutAUsablePortOnlyTheHeadingIsWritten) {
    // Both ports refuse to open, with different errors, and neither may add a line to the report.
    sim.AddFailingDevice(ComName(2), plat::ERROR_ACCESS_DENIED);  // in use
    sim.AddFailingDevice(ComName(3), plat::ERROR_GEN_FAILURE);
    sim.AddDevice(ComName(41), nullptr);  // beyond the ports a search tries
    EXPECT_FALSE(fmMainform->FindMagellanSerial());
    EXPECT_EQ(Report(), Heading);
    EXPECT_EQ(fmMainform->Label4.Caption(), "Checking Com Ports");
    // Only the probe opened anything.
    EXPECT_EQ(sim.OpenedNames(), Lines{ComName(41)});
    // No data handler may stay on the port after a search that found nothing.
    EXPECT_FALSE(static_cast<bool>(fmMainform->cp1->OnDataAvail));
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

}  // namespace
