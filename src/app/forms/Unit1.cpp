/*
 * Builds the main window in code and joins it to the commands in both directions. Clicks call the
 * commands, whose events pass through the report, and the report's signals fill the memo, the
 * status labels and the message boxes. Search commands run between a pair of calls that turn the
 * buttons off and on again. The port watch writes to the same memo, but only while no command is
 * running.
 */
#include "app/forms/Unit1.h"

#include <optional>
#include <system_error>

#include "app/forms/Unit2.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

// Still null while the constructor and its FormCreate run, since CreateForms assigns it only
// afterwards.
TfmMainform* fmMainform = nullptr;

// ---- the window -----------------------------------------------------------------------------

namespace {

void Place(ui::TControl& c, const char* name, int left, int top, int width, int height) {
    c.Name = name;
    c.Left = left;
    c.Top = top;
    c.Width = width;
    c.Height = height;
}

}  // namespace

TfmMainform::TfmMainform(ui::TComponent* owner) : ui::TForm(owner) {
    Name = "fmMainform";
    Caption = "Quorvane - Version 1.11";
    ClientWidth = 514;
    ClientHeight = 493;
    Position = ui::TPosition::ScreenCenter;
    AutoScroll = false;

    Place(Panel1, "Panel1", 0, 0, 514, 168);
    Panel1.Align = ui::TAlign::Top;
    Place(cGpsType, "cGpsType", 15, 10, 185, 78);
    cGpsType.Caption = " GPS Type ";
    cGpsType.Items.clear();
    // Items follow the order of GpsKinds, and bFindGpsClick turns an item's index back into a kind
    // through GpsKindOfItem, so the two must keep agreeing.
    for (const TGpsKindEntry& kind : GpsKinds) cGpsType.Items.push_back(kind.Caption);
    Place(bStart, "bStart", 228, 21, 136, 25);
    bStart.Caption = "Show Com Ports";
    bStart.Hint = "Checks the Communication ports on the PC and reports their status";
    bStart.ShowHint = true;
    Place(bFindGps, "bFindGps", 228, 52, 135, 25);
    bFindGps.Caption = "Find GPS";
    // Beside "Find GPS", in the panel's free right-hand part, clear of every other control.
    Place(cbAllPorts, "cbAllPorts", 372, 56, 130, 17);
    cbAllPorts.Caption = "All ports at once";
    Place(bCancel, "bCancel", 15, 96, 45, 25);
    bCancel.Caption = "Cancel";
    Place(bHelp, "bHelp", 15, 127, 45, 25);
    bHelp.Caption = "Help";
    // Labels size themselves to their text; only their places are fixed.
    Place(Label4, "Label4", 98, 98, 0, 13);
    Place(Label1, "Label1", 98, 119, 0, 13);
    Place(Label3, "Label3", 239, 120, 0, 13);
    Place(Label2, "Label2", 99, 140, 0, 13);
    // The texts the labels carry in the form description never show: FormCreate empties them.
    Label4.SetCaption("Label4");
    Label1.SetCaption("Label1");
    Label3.SetCaption("Label3");
    Label2.SetCaption("Label2");
    // Starts where Panel1 ends and takes the rest of the client height: 493 - 168 = 325. A change
    // to Panel1's height has to be repeated here and in Memo1.
    Place(Panel2, "Panel2", 0, 168, 514, 493 - 168);
    Panel2.Align = ui::TAlign::Client;
    Place(Memo1, "Memo1", 0, 0, 514, 493 - 168);
    Memo1.ScrollBars = ui::TScrollStyle::Vertical;
    Memo1.WordWrap = true;

    bStart.OnClick = [this](ui::TObject* s) { bStartClick(s); };
    bFindGps.OnClick = [this](ui::TObject* s) { bFindGpsClick(s); };
    bCancel.OnClick = [this](ui::TObject* s) { bCancelClick(s); };
    bHelp.OnClick = [this](ui::TObject* s) { bHelpClick(s); };

    // Both pointers are borrowed from Commands, so they last only as long as it does. Search must
    // be set before the FormCreate call below, which writes through it.
    cp1 = &Commands.Port();
    Search = &Commands.Context();
    Commands.Events().Connect([this](const TSearchEvent& event) { Report.Render(event); });
    Report.LineAdded.Connect([this](const std::string& line) { Memo1.Lines.Add(line); });
    Report.Cleared.Connect([this] { Memo1.Lines.Clear(); });
    Report.StatusChanged.Connect([this](int label, const std::string& caption) {
        // Ordered by label number, unlike the members' declarations, because the signal's 1..4
        // picks the entry: 3 gives index 2, Label3. The index is not checked, so the report must
        // keep to that range.
        ui::TLabel* labels[] = {&Label1, &Label2, &Label3, &Label4};
        labels[label - 1]->SetCaption(caption);
    });
    Report.MessageShown.Connect([](const ev::Message& m) {
        ui::Application().MessageBox(m.Text, m.Caption, m.Icon);
    });

    FormCreate(this);
}

TfmMainform::~TfmMainform() {
    FormDestroy(this);
    // The watch's hand-overs use the window; the commands go with it after this body.
    watcher_.reset();
}

void TfmMainform::FormCreate(ui::TObject*) {
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    Search->CancelRequested = false;
}

void TfmMainform::FormClose(ui::TObject*) { Commands.Close(); }

void TfmMainform::FormDestroy(ui::TObject*) {}

void TfmMainform::bStartClick(ui::TObject*) {
    // PortChanged also reads this disabled button as a sign that a listing is under way, and keeps
    // the watch's lines out of the memo until it is enabled again.
    bStart.SetEnabled(false);
    Commands.ShowComPorts();
    // Back even when the command could not run: a window whose only listing command stays
    // disabled would be stuck.
    bStart.SetEnabled(true);
}

void TfmMainform::bCancelClick(ui::TObject*) { Commands.Cancel(); }

void TfmMainform::cp1DataAvail(ui::TObject* sender, std::int32_t count) {
    Search->cp1DataAvail(sender, count);
}

void TfmMainform::bHelpClick(ui::TObject*) {
    if (Form2) Form2->ShowModal();
}

// bCancel is left enabled so that the user can still stop the search.
void TfmMainform::BeginSearchCommand() {
    bStart.SetEnabled(false);
    bFindGps.SetEnabled(false);
    cGpsType.SetEnabled(false);
    cbAllPorts.SetEnabled(false);
    bHelp.SetEnabled(false);
}

void TfmMainform::EndSearchCommand() {
    bFindGps.SetEnabled(true);
    bStart.SetEnabled(true);
    cGpsType.SetEnabled(true);
    cbAllPorts.SetEnabled(true);
    bHelp.SetEnabled(true);
}

void TfmMainform::bFindGpsClick(ui::TObject*) {
    if (cGpsType.ItemIndex() < 0) ui::Application().MessageBox("Select a GPS Type");
    BeginSearchCommand();
    Commands.FindGps(GpsKindOfItem(cGpsType.ItemIndex()), cbAllPorts.Checked(), false);
    EndSearchCommand();
}

bool TfmMainform::QuickFind(TGpsKind kind, bool all) {
    BeginSearchCommand();
    // The fixed true asks for the quick search whatever cbAllPorts shows. The "Find GPS" button
    // passes the box's state there instead, and false for `all`.
    const bool found = Commands.FindGps(kind, true, all);
    EndSearchCommand();
    return found;
}

bool TfmMainform::SearchNewPort(int n, TGpsKind kind) {
    BeginSearchCommand();
    // The result is held so that the buttons come back on before the caller gets it.
    const bool found = Commands.SearchNewPort(n, kind);
    EndSearchCommand();
    return found;
}

bool TfmMainform::SearchNewGarminUsb() {
    BeginSearchCommand();
    const bool found = Commands.SearchNewGarminUsb();
    EndSearchCommand();
    return found;
}

void TfmMainform::WatchPorts() {
    // A second call leaves the running watch alone.
    if (watcher_) return;
    std::string error;
    try {
        // The error text is not shown. When nothing starts, watcher_ stays empty and a later call
        // may try again.
        watcher_ = TPortWatcher::Start([this](const plat::PortChange& c) { PortChanged(c); },
                                       &error);
    } catch (const std::system_error&) {
        // Out of threads: the window works as before, only without the watch.
    }
}

void TfmMainform::StopWatchingPorts() { watcher_.reset(); }

void TfmMainform::PortChanged(const plat::PortChange& change) {
    // Always described, so that a removal seen during a command still forgets its arrival.
    const std::string line = changeLines_.Line(change);
    // Like the line above, this sees every change, even one the memo will not show. The brltty
    // check is passed as a function, so processes are looked up only if Vanished calls it.
    const auto vanished = vanishing_.Vanished(change, TVanishingPorts::Clock::now(),
                                              [] { return ProcessRuns("brltty"); });
    const std::string hint = vanished ? VanishedHint(*vanished) : "";
    // A command's report is the command's alone; "Show Com Ports" is one too.
    if (Commands.Running() || !bStart.Enabled()) return;
    Memo1.Lines.Add(line);
    if (!hint.empty()) Memo1.Lines.Add(hint);
}

// ---- program start and end ------------------------------------------------------------------

void CreateForms() {
    fmMainform = new TfmMainform(nullptr);
    Form2 = new TForm2(nullptr);
}

void DestroyForms() {
    delete Form2;
    // Nulling the pointer lets bHelpClick's check hold, and makes a second DestroyForms harmless,
    // as deleting null does nothing.
    Form2 = nullptr;
    delete fmMainform;
    fmMainform = nullptr;
}
