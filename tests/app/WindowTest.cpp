// The main window's model: start state, "Show Com Ports", "Cancel", "Find GPS" without a type,
// and the port probe's status mapping.
#include <gtest/gtest.h>

#include <sstream>

#include "RecordingFrontEnd.h"
#include "app/forms/Unit1.h"
#include "app/forms/Unit2.h"
#include "platform/sim/SimBackend.h"

namespace {

using plat::sim::ComName;

// Each test runs against a simulated machine with freshly created forms. The members are built
// before SetUp and destroyed after TearDown, so the forms come and go while the backend is in use
// and the front end is set. The forms are reached through globals, so a test that skipped
// DestroyForms would leave its state to the next one.
class Window : public ::testing::Test {
protected:
    void SetUp() override { CreateForms(); }
    void TearDown() override { DestroyForms(); }

    std::vector<std::string> Report() const { return fmMainform->Memo1.Lines.Lines(); }
    // Idle means all five controls are enabled, Cancel included; a single disabled one makes this
    // false.
    bool ControlsIdle() const {
        auto& f = *fmMainform;
        return f.bStart.Enabled() && f.bFindGps.Enabled() && f.cGpsType.Enabled() &&
               f.bHelp.Enabled() && f.bCancel.Enabled();
    }
    // Puts one known text into all four labels, so that a later check can tell a label that was
    // cleared from one that was left alone.
    void SetStatusLines(const std::string& text) {
        for (auto* l : {&fmMainform->Label1, &fmMainform->Label2, &fmMainform->Label3,
                        &fmMainform->Label4})
            l->SetCaption(text);
    }

    plat::sim::SimBackend sim;
    // Declared after sim because it refers to it; members are destroyed in reverse order, so the
    // backend is let go before sim is.
    plat::sim::ScopedBackend use{sim};
    RecordingFrontEnd frontEnd;
};

// The state right after CreateForms, before any click: item index -1 means no GPS type is chosen,
// and the port object already has its rate, its number and a data handler.
TEST_F(Window, StartsIdleWithNothingChosenAndEmptyLines) {
    auto& f = *fmMainform;
    EXPECT_EQ(f.Caption, "Quorvane - Version 1.11");
    EXPECT_EQ(f.cGpsType.ItemIndex(), -1);
    EXPECT_EQ(f.cGpsType.Items, (std::vector<std::string>{"Garmin", "Magellan", "Other"}));
    for (auto* l : {&f.Label1, &f.Label2, &f.Label3, &f.Label4}) EXPECT_EQ(l->Caption(), "");
    EXPECT_EQ(f.Memo1.Lines.Count(), 0);
    EXPECT_FALSE(fmMainform->Search->CancelRequested);
    EXPECT_TRUE(ControlsIdle());
    EXPECT_EQ(f.cp1->BaudRate(), br4800);
    EXPECT_EQ(f.cp1->ComNumber(), cnCOM1);
    EXPECT_TRUE(static_cast<bool>(f.cp1->OnDataAvail));
    ASSERT_NE(Form2, nullptr);
    // The help text's 34 lines, three of them joined to the sentence they go on with.
    const std::vector<std::string> text = HelpTextLines();
    // An ASSERT, because the checks below index up to 33 and would read past the end of a shorter
    // list.
    ASSERT_EQ(text.size(), 34u);
    EXPECT_EQ(text[0], std::string(44, '='));
    EXPECT_EQ(text[10], " to confirm the reported results.");
    EXPECT_EQ(text[17], std::string(53, '-'));
    EXPECT_EQ(text[27], std::string(17, '-'));
    EXPECT_EQ(text[33], std::string(44, '='));
    EXPECT_EQ(Form2->Memo1.Lines.Lines(), HelpParagraphs(text));
    EXPECT_EQ(Form2->Memo1.Lines.Count(), 31);
}

// Each paragraph is one memo line, which the control wraps at its width; the words are the
// help text's own, in its order, and no line is joined that does not go on a sentence.
TEST(HelpText, ParagraphsJoinOnlyTheLinesThatGoOnASentenceAndKeepEveryWord) {
    const std::vector<std::string> text = HelpTextLines();
    const std::vector<std::string> paragraphs = HelpParagraphs(text);
    EXPECT_EQ(paragraphs[9],
              "If nothing is reported the first time, try running the program several times"
              " to confirm the reported results.");
    EXPECT_EQ(paragraphs[17],
              "Click on the \"Show Com Ports\" button.  The programs will check for the PC for "
              "the existence of com ports. The ports found will be listed in the report window.");
    EXPECT_EQ(paragraphs[28],
              "The program will check the com ports which have been found and check "
              "these ports for incoming a GPS.");
    // Splits on whitespace, so differences in spacing do not count. A join that dropped the space
    // between two words would fuse them and make the lists differ, as would a lost, doubled or
    // moved word.
    auto words = [](const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            std::istringstream in(line);
            for (std::string w; in >> w;) out.push_back(w);
        }
        return out;
    };
    EXPECT_EQ(words(paragraphs), words(text));
    // Headings, rules, list items and empty lines stay lines of their own.
    EXPECT_EQ(paragraphs.size(), text.size() - 3);
    EXPECT_EQ(paragraphs[16], std::string(53, '-'));
    EXPECT_EQ(paragraphs[20], "  * OK - the port can be opened.");
    EXPECT_EQ(paragraphs[25], std::string(17, '-'));
    EXPECT_EQ(paragraphs[27], "Click on the \"Find GPS\" button.");
    // Only " d" is joined here, to the line before it; the empty line survives and "Cc" does not
    // go on "b". A leading space alone does not cause a join, as the list item at paragraphs[20]
    // shows.
    EXPECT_EQ(HelpParagraphs({"a", "", "b", "Cc", " d"}),
              (std::vector<std::string>{"a", "", "b", "Cc d"}));
}

// A port counts as existing when the error shows that something is there but cannot be opened,
// such as access denied or a sharing violation. File not found and not supported both count as no
// port, the same result as for COM7, which was never added. COM255 shows that the scan reaches
// that far.
TEST_F(Window, ProbeMapsOpenErrorsToStatuses) {
    sim.AddDevice(ComName(1), nullptr);
    sim.AddFailingDevice(ComName(2), plat::ERROR_FILE_NOT_FOUND);
    sim.AddFailingDevice(ComName(3), plat::ERROR_ACCESS_DENIED);
    sim.AddFailingDevice(ComName(4), plat::ERROR_GEN_FAILURE);
    sim.AddFailingDevice(ComName(5), plat::ERROR_SHARING_VIOLATION);
    sim.AddFailingDevice(ComName(6), plat::ERROR_NOT_SUPPORTED);
    sim.AddDevice(ComName(255), nullptr);
    fmMainform->Search->ScanComPorts();
    struct {
        int n, exists, status;
    } expected[] = {{1, 1, psOK},         {2, 0, psNone},   {3, 1, psInUse},
                    {4, 1, psGeneralFailure}, {5, 1, psSharingViolation},
                    {6, 0, psNone},       {7, 0, psNone},   {255, 1, psOK}};
    for (auto e : expected) {
        EXPECT_EQ(fmMainform->Search->PortList[e.n].Exists, e.exists) << "COM" << e.n;
        EXPECT_EQ(fmMainform->Search->PortList[e.n].Status, e.status) << "COM" << e.n;
    }
    // Nothing the probe opened stays open, and it asks for each port once.
    EXPECT_EQ(sim.OpenedNames(), (std::vector<std::string>{ComName(1), ComName(255)}));
}

// The second click must replace the first listing, not add to it, so each port appears once, in
// order of its number. The status labels and the Find GPS button belong to the search and must not
// be touched.
TEST_F(Window, ShowComPortsListsPortsOnceAndLeavesTheRestAlone) {
    sim.AddDevice(ComName(1), nullptr);
    sim.AddFailingDevice(ComName(3), plat::ERROR_ACCESS_DENIED);
    sim.AddFailingDevice(ComName(12), plat::ERROR_GEN_FAILURE);
    SetStatusLines("kept");
    // Latched from the Changed handler, because a button disabled and enabled again within the
    // click would look untouched afterwards.
    bool findGpsEverDisabled = false;
    fmMainform->bFindGps.Changed.Connect(
        [&] { findGpsEverDisabled |= !fmMainform->bFindGps.Enabled(); });
    fmMainform->bStart.Click();
    fmMainform->bStart.Click();
    EXPECT_EQ(Report(),
              (std::vector<std::string>{"COM1  OK", "COM3  In Use", "COM12  General Failure"}));
    EXPECT_EQ(fmMainform->Label1.Caption(), "kept");
    EXPECT_EQ(fmMainform->Label4.Caption(), "kept");
    EXPECT_FALSE(findGpsEverDisabled);
    EXPECT_TRUE(ControlsIdle());

    // A port that went away is gone from the next listing.
    sim.RemoveDevice(ComName(1));
    fmMainform->bStart.Click();
    // COM1 was 1 and psOK after the earlier clicks, so the scan has to reset entries as well as
    // fill them in.
    EXPECT_EQ(fmMainform->Search->PortList[1].Exists, 0);
    EXPECT_EQ(fmMainform->Search->PortList[1].Status, psNone);
    EXPECT_EQ(Report(), (std::vector<std::string>{"COM3  In Use", "COM12  General Failure"}));
}

// The old text has to go even when there is nothing to list in its place.
TEST_F(Window, NoPortsGiveAnEmptyReport) {
    fmMainform->Memo1.Lines.Add("old");
    fmMainform->bStart.Click();
    EXPECT_TRUE(Report().empty());
}

// A cancel with nothing running leaves the flag set until the next command clears it on starting.
// If it did not, the scan after an idle cancel could stop early and COM2 would be missing.
TEST_F(Window, CancelWhileIdleDoesNotReachTheNextCommand) {
    fmMainform->bCancel.Click();
    EXPECT_TRUE(fmMainform->Search->CancelRequested);
    sim.AddDevice(ComName(2), nullptr);
    fmMainform->bStart.Click();
    EXPECT_FALSE(fmMainform->Search->CancelRequested);
    EXPECT_EQ(Report(), (std::vector<std::string>{"COM2  OK"}));
}

// Even the refused search does its clearing: report, status labels and the earlier cancel are all
// reset, and the controls end up enabled. The message goes to the recording front end, so nothing
// waits for a user.
TEST_F(Window, FindGpsWithoutATypeAsksForOneAndEndsIdle) {
    fmMainform->Memo1.Lines.Add("old");
    SetStatusLines("old");
    fmMainform->bCancel.Click();
    fmMainform->bFindGps.Click();
    EXPECT_EQ(frontEnd.messages, (std::vector<std::string>{"Select a GPS Type"}));
    EXPECT_TRUE(Report().empty());
    EXPECT_FALSE(fmMainform->Search->CancelRequested);
    EXPECT_TRUE(ControlsIdle());
    for (auto* l : {&fmMainform->Label1, &fmMainform->Label2, &fmMainform->Label3,
                    &fmMainform->Label4})
        EXPECT_EQ(l->Caption(), "");
}

TEST_F(Window, FindGpsDisablesAndEnablesInItsOrder) {
    std::vector<std::string> order;
    // Logs the control's name with + when it is enabled and - when it is disabled at the time of
    // the change; disabling bStart gives "bStart-".
    auto watch = [&](ui::TControl& c) {
        c.Changed.Connect([&order, &c] { order.push_back(c.Name + (c.Enabled() ? "+" : "-")); });
    };
    for (ui::TControl* c : std::initializer_list<ui::TControl*>{
             &fmMainform->bStart, &fmMainform->bFindGps, &fmMainform->cGpsType,
             &fmMainform->bHelp})
        watch(*c);
    // Item 2 is "Other", the choice that leads to the NMEA search.
    fmMainform->cGpsType.SetItemIndex(2);
    // Drops whatever choosing the type logged, so that only the click's own changes are compared.
    order.clear();
    // No usable port: the NMEA search writes its heading and returns.
    fmMainform->bFindGps.Click();
    EXPECT_EQ(order, (std::vector<std::string>{"bStart-", "bFindGps-", "cGpsType-", "bHelp-",
                                               "bFindGps+", "bStart+", "cGpsType+", "bHelp+"}));
    EXPECT_EQ(Report(),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS ....."}));
    EXPECT_EQ(fmMainform->Label4.Caption(), "");
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

// Calls the search directly, since a click on the button would clear the flag first. The label
// keeping its text shows that the return comes before the heading is written.
TEST_F(Window, SearchesReturnAtOnceWhenCancelIsSetOnEntry) {
    SetStatusLines("kept");
    fmMainform->Search->CancelRequested = true;
    fmMainform->FindNmeaGps();
    EXPECT_TRUE(Report().empty());
    EXPECT_EQ(fmMainform->Label4.Caption(), "kept");
}

// Closing asks a running search to stop through the same flag the Cancel button sets, and leaves
// the port closed.
TEST_F(Window, ClosingSetsCancelAndClosesThePort) {
    fmMainform->FormClose(fmMainform);
    EXPECT_TRUE(fmMainform->Search->CancelRequested);
    EXPECT_FALSE(fmMainform->cp1->Connected());
}

}  // namespace
