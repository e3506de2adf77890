/*
 * Probes the com ports, runs the searches for a GPS receiver and shows their course in the main
 * window. The window owns the port component and a search context that works through it; the
 * context never touches a control but emits events, which RenderEvent turns into memo lines, label
 * texts and message boxes. Each search command runs between BeginSearchCommand and
 * EndSearchCommand, which lock the controls and clear the cancel flag for it. PortList, filled by
 * ScanComPorts, is the shared state behind the port listing, the quick search and the hints on
 * held ports.
 */
#include "app/Unit1.h"

#include <algorithm>
#include <system_error>
#include <variant>

#include "app/PortDetails.h"
#include "app/QuickSearch.h"
#include "app/Unit2.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

// Null until CreateForms runs and again after DestroyForms.
TfmMainform* fmMainform = nullptr;
const char* const SeparatorLine = "-----------------------------------";

// The prefix selects the Win32 device namespace, without which ports above COM9 cannot be opened
// by name: 12 gives \\.\COM12.
std::string ComDeviceName(int n) { return "\\\\.\\COM" + std::to_string(n); }
std::string ComPortName(int n) { return "COM" + std::to_string(n); }

// ---- port probe -----------------------------------------------------------------------------

const char* PortStatusText(std::int32_t status) {
    switch (status) {
        case psOK: return "OK";
        case psInUse: return "In Use";
        case psGeneralFailure: return "General Failure";
        case psSharingViolation: return "Sharing Violation";
        // Any status without a case of its own, so the caller always gets a printable text.
        default: return "???";
    }
}

// Finds out whether a port exists by opening it for exclusive use and closing it at once. The
// reason for a failed open tells an absent port from one that is there but not to be had: access
// denied gives {1, psInUse}, so the port still counts as existing, while an error not named below
// gives {0, psNone}.
TPortEntry ProbeComPort(int n) {
    plat::HANDLE h = plat::CreateFile(ComDeviceName(n), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                      0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    if (h != plat::INVALID_HANDLE_VALUE) {
        plat::CloseHandle(h);
        return {1, psOK};
    }
    // The error code has to be read straight after the failed open, since a later system call may
    // overwrite it.
    switch (plat::GetLastError()) {
        case plat::ERROR_ACCESS_DENIED: return {1, psInUse};
        case plat::ERROR_GEN_FAILURE: return {1, psGeneralFailure};
        case plat::ERROR_SHARING_VIOLATION: return {1, psSharingViolation};
        default: return {0, psNone};
    }
}

// ---- the search context ---------------------------------------------------------------------

TSearchContext::TSearchContext(TCommPort* port) : cp1(port), Garmin(port), Magellan(port) {}

// PortList is indexed by the port number itself, so entry 5 is COM5 and entry 0 is not written
// here. Every entry from 1 to MaxComPort is replaced, which drops ports that have gone since the
// last scan.
void TSearchContext::ScanComPorts() {
    for (int n = 1; n <= MaxComPort; ++n) PortList[n] = ProbeComPort(n);
}

// Reports from the last scan without probing again, so ScanComPorts has to run first. Ports that
// exist but are in use or failing are listed too, with their status.
void TSearchContext::ReportComPorts() {
    for (int n = 1; n <= MaxComPort; ++n)
        if (PortList[n].Exists == 1) Emit(ev::PortListed{n, PortList[n].Status});
}

void TSearchContext::RunMagellanChain() {
    // All three run whatever each found; only a cancel cuts the chain short.
    FindMagellanUsb();
    FindMagellanSerial();
    FindNmeaGps();
}

// Each step runs only if the one before found nothing. The NMEA search comes last as the general
// fallback, and its result is not passed on.
void TSearchContext::RunGarminChain() {
    if (FindGarminUsb()) return;
    if (FindGarminSerial()) return;
    FindNmeaGps();
}

// Callers learn only whether the port opened; the user has already been told of a failure by the
// time false comes back.
bool TSearchContext::OpenPort() {
    // The component says which step failed and why; the user is told as before, with the
    // one message.
    const TCommOutcome opened = cp1->Open();
    if (!opened) Emit(ev::Message{SErrorOpeningComPort, "", ui::MsgIcon::None});
    return opened.Ok();
}

// ---- the window -----------------------------------------------------------------------------

namespace {

// Name and bounds in pixels, relative to the parent control.
void Place(ui::TControl& c, const char* name, int left, int top, int width, int height) {
    c.Name = name;
    c.Left = left;
    c.Top = top;
    c.Width = width;
    c.Height = height;
}

}  // namespace

// Builds the controls in code, then the port, then the search context, and calls FormCreate last
// because that already uses the context.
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
    // The order matters: bFindGpsClick picks the search by the index of the item, 0 for Garmin, 1
    // for Magellan and 2 for Other.
    cGpsType.Items = {"Garmin", "Magellan", "Other"};
    Place(bStart, "bStart", 228, 21, 136, 25);
    bStart.Caption = "Show Com Ports";
    bStart.Hint = "Checks the Communication ports on the PC and reports their status";
    bStart.ShowHint = true;
    Place(bFindGps, "bFindGps", 228, 52, 135, 25);
    bFindGps.Caption = "Find GPS";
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
    // Panel2 takes what Panel1 leaves of the client height: 493 - 168 = 325 pixels.
    Place(Panel2, "Panel2", 0, 168, 514, 493 - 168);
    Panel2.Align = ui::TAlign::Client;
    Place(Memo1, "Memo1", 0, 0, 514, 493 - 168);
    Memo1.ScrollBars = ui::TScrollStyle::Vertical;
    Memo1.WordWrap = true;

    bStart.OnClick = [this](ui::TObject* s) { bStartClick(s); };
    bFindGps.OnClick = [this](ui::TObject* s) { bFindGpsClick(s); };
    bCancel.OnClick = [this](ui::TObject* s) { bCancelClick(s); };
    bHelp.OnClick = [this](ui::TObject* s) { bHelpClick(s); };

    // The context keeps this pointer, so the port must exist before it. The destructor deletes the
    // port explicitly to fix the order in which the two go.
    cp1 = new TCommPort(this);
    cp1->Name = "cp1";
    cp1->SetBaudRate(br4800);
    cp1->SetComNumber(cnCOM1);
    // The handler goes through Search, which is still null here, so the port must not be opened
    // before the context has been made.
    cp1->OnDataAvail = [this](ui::TObject* s, std::int32_t count) { cp1DataAvail(s, count); };
    Search = std::make_unique<TSearchContext>(cp1);
    // The connection through which the searches' results reach the window; it has to stand before
    // the first command runs.
    Search->Events.Connect([this](const TSearchEvent& event) { RenderEvent(event); });

    FormCreate(this);
}

TfmMainform::~TfmMainform() {
    FormDestroy(this);
    // The port goes first: closing it may still run its handlers, which use this window and
    // its search context.
    delete cp1;
    cp1 = nullptr;
    Search.reset();
}

void TfmMainform::FormCreate(ui::TObject*) {
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    Search->CancelRequested = false;
}

// The flag goes up before the port closes, so a search that loses its port in mid-run finds the
// cancel already set.
void TfmMainform::FormClose(ui::TObject*) {
    Search->CancelRequested = true;
    cp1->Close();
}

void TfmMainform::FormDestroy(ui::TObject*) {}

// Lists the ports without BeginSearchCommand, so commandRunning_ stays false; the disabled bStart
// is what marks this command as running, and PortChanged tests for it. Each way out must therefore
// enable the button again.
void TfmMainform::bStartClick(ui::TObject*) {
    Search->CancelRequested = false;
    bStart.SetEnabled(false);
    Memo1.Lines.Clear();
    if (!plat::SetCurrentDirectory(ProgramFolder())) {
        // The command ends here, but the button comes back: a window whose only listing
        // command stays disabled would be stuck.
        ui::Application().MessageBox("I/O error " + std::to_string(plat::GetLastError()),
                                     "", ui::MsgIcon::Error);
        bStart.SetEnabled(true);
        return;
    }
    Search->ScanComPorts();
    Search->ReportComPorts();
    bStart.SetEnabled(true);
}

// Raises the flag and returns; the running command stops when it next tests it.
void TfmMainform::bCancelClick(ui::TObject*) { Search->CancelRequested = true; }

void TfmMainform::cp1DataAvail(ui::TObject* sender, std::int32_t count) {
    Search->cp1DataAvail(sender, count);
}

void TfmMainform::bHelpClick(ui::TObject*) {
    if (Form2) Form2->ShowModal();
}

// Puts the window in its running state. A cancel left over from an earlier command is cleared, or
// the new one would end at once. bCancel is left enabled, being the way to stop the search. Each
// call needs its EndSearchCommand on every path out, or the buttons stay disabled and the port
// watch stays mute.
void TfmMainform::BeginSearchCommand() {
    Search->CancelRequested = false;
    receiverReported_ = false;
    commandRunning_ = true;
    bStart.SetEnabled(false);
    bFindGps.SetEnabled(false);
    cGpsType.SetEnabled(false);
    bHelp.SetEnabled(false);
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
}

// Leaves CancelRequested and receiverReported_ as the command set them, so both can still be read
// until the next command begins.
void TfmMainform::EndSearchCommand() {
    Label1.SetCaption("");
    Label2.SetCaption("");
    Label3.SetCaption("");
    Label4.SetCaption("");
    bFindGps.SetEnabled(true);
    bStart.SetEnabled(true);
    cGpsType.SetEnabled(true);
    bHelp.SetEnabled(true);
    commandRunning_ = false;
}

void TfmMainform::bFindGpsClick(ui::TObject*) {
    if (cGpsType.ItemIndex() < 0) ui::Application().MessageBox("Select a GPS Type");
    BeginSearchCommand();
    Memo1.Lines.Clear();

    switch (cGpsType.ItemIndex()) {
        case 0: Search->RunGarminChain(); break;
        case 1: Search->RunMagellanChain(); break;
        case 2: Search->FindNmeaGps(); break;
        default: break;
    }
    // After a cancel the user wants the command over, so no port holders are looked up.
    if (!Search->CancelRequested) TellHeldPorts();
    EndSearchCommand();
}

// Explains the ports that the last scan found in use, by naming what holds them. It relies on
// PortList and probes nothing itself.
void TfmMainform::TellHeldPorts() {
    for (int n = 1; n <= MaxComPort; ++n) {
        const TPortEntry& entry = Search->PortList[n];
        if (entry.Exists != 1 || entry.Status != psInUse) continue;
        const portdetails::PortInfo info = portdetails::DescribePort(n, true);
        const std::string hint = portdetails::InUseHint(info);
        // A port with no hint is passed over, and the holder is read only once there is a hint to
        // show.
        if (!hint.empty()) Search->Emit(ev::HeldPort{n, info.holder->cause, hint});
    }
}

// Searches a single port as a command of its own. The memo is not cleared, so the lines join the
// report already there.
bool TfmMainform::SearchNewPort(int n, TGpsKind kind) {
    BeginSearchCommand();
    const bool found = Search->SearchPort(n, kind);
    EndSearchCommand();
    return found;
}

// Calling it again while a watch runs changes nothing. If the start throws, watcher_ stays empty
// and a later call tries anew.
void TfmMainform::WatchPorts() {
    if (watcher_) return;
    std::string error;
    try {
        watcher_ = TPortWatcher::Start([this](const plat::PortChange& c) { PortChanged(c); },
                                       &error);
    } catch (const std::system_error&) {
        // Out of threads: the window works as before, only without the watch.
    }
}

// Ends the watch by destroying the watcher; without one this does nothing, and WatchPorts can
// start a new one afterwards.
void TfmMainform::StopWatchingPorts() { watcher_.reset(); }

// Both texts are worked out before the decision to show them, because changeLines_ and vanishing_
// have to see every change to keep their record right. A change that comes during a command is
// then dropped from the memo, not saved for later.
void TfmMainform::PortChanged(const plat::PortChange& change) {
    // Always described, so that a removal seen during a command still forgets its arrival.
    const std::string line = changeLines_.Line(change);
    // The process check is handed over as a function, so that Hint can run it when it needs the
    // answer.
    const std::string hint = vanishing_.Hint(change, TVanishingPorts::Clock::now(),
                                             [] { return ProcessRuns("brltty"); });
    // A command's report is the command's alone; "Show Com Ports" is one too.
    if (commandRunning_ || !bStart.Enabled()) return;
    Memo1.Lines.Add(line);
    if (!hint.empty()) Memo1.Lines.Add(hint);
}

namespace {

// What a quick search of a kind looks for, as its lines name it.
struct TQuickWording {
    // The Garmin and Magellan texts end in a comma so that the sentence reads on: "Quick search
    // for Garmin receivers, then NMEA data, on every usable port at once: COM3".
    const char* what;     // "Quick search for ... on every usable port at once"
    const char* nothing;  // the last line when nothing was found
    const char* exchange; // the receiver a port's exchange asks for
};

TQuickWording QuickWording(TGpsKind kind) {
    switch (kind) {
        case TGpsKind::Garmin:
            return {"Garmin receivers, then NMEA data,", "No Garmin or NMEA receiver found on any port",
                    "Garmin"};
        case TGpsKind::Magellan:
            return {"Magellan receivers, then NMEA data,",
                    "No Magellan or NMEA receiver found on any port", "Magellan"};
        case TGpsKind::Nmea:
            break;
    }
    // Plain NMEA asks for no particular receiver, so its exchange name is empty.
    return {"NMEA data", "No NMEA receiver found on any port", ""};
}

}  // namespace

// Searches all usable ports at once instead of one after another. USB and drive searches go first,
// then the ports are scanned and handed to QuickSearch, whose callback writes each port's lines as
// its result comes in. With `all` false the first find ends the command; with `all` true it goes
// on. Returns whether anything was found, even if a cancel followed.
bool TfmMainform::QuickFind(TGpsKind kind, bool all) {
    BeginSearchCommand();
    Memo1.Lines.Clear();
    const TQuickWording wording = QuickWording(kind);
    bool found = false;
    // The searches that need no port come first, as in the walk's chain; they take no time
    // worth sharing out.
    if (kind == TGpsKind::Garmin) found = Search->FindGarminUsb();
    if (kind == TGpsKind::Magellan) {
        // The find is picked up from the event stream here. The connection refers to a local
        // variable and ends with this block, while the window's own connection goes on rendering
        // the same events.
        const ui::ScopedConnection seen = Search->Events.Connect([&found](const TSearchEvent& e) {
            if (std::holds_alternative<ev::ReceiverFound>(e)) found = true;
        });
        Search->FindMagellanUsb();
    }
    // With `all` set a find does not end the command, but a cancel does. This path leaves early
    // and so has to close the command itself.
    if ((found && !all) || Search->CancelRequested) {
        if (Search->CancelRequested) Search->Emit(ev::Cancelled{});
        EndSearchCommand();
        return found;
    }
    Search->ScanComPorts();
    std::vector<int> ports;
    std::string names;
    for (int n = 1; n <= MaxComPort; ++n) {
        // Ports that are absent, in use or failing are left out. With COM3 and COM5 free and COM4
        // in use, ports becomes {3, 5}, names "COM3, COM5" and the label "Listening on 2 ports".
        if (Search->PortList[n].Exists != 1 || Search->PortList[n].Status != psOK) continue;
        ports.push_back(n);
        names += (names.empty() ? "" : ", ") + ComPortName(n);
    }
    Memo1.Lines.Add(std::string("Quick search for ") + wording.what +
                    " on every usable port at once: " +
                    (names.empty() ? std::string("none") : names));
    Label4.SetCaption("Listening on " + std::to_string(ports.size()) + " ports");
    // Fix lines and hints come after every port's own lines, as after the walk's.
    std::vector<ev::FixStatus> fixes;
    std::vector<ev::Hint> hints;
    // The callback works on this method's locals by reference, and the lines after the call depend
    // on what it has gathered in found, fixes and hints. The hand-over function lets work queued
    // for the window run while the search goes on.
    QuickSearch(
        kind, ports, all, Search->CancelRequested, [] { ui::Application().RunHandOvers(); },
        [&](const TQuickPortResult& r) {
            using Outcome = TQuickPortResult::Outcome;
            const std::string port = ComPortName(r.Number);
            // Messages and hints are taken before the outcome is looked at, so they are kept even
            // for a second find that is otherwise ignored.
            for (const auto& message : r.Messages) Memo1.Lines.Add(port + ": " + message);
            hints.insert(hints.end(), r.Hints.begin(), r.Hints.end());
            // Tells of the failed exchange ahead of the port's own outcome line. A Garmin search
            // that asked at 2 rates gives "COM3: no Garmin answer at 2 rates"; with 0 rates
            // nothing was asked and the line is left out.
            if (r.Result != Outcome::Found && r.Result != Outcome::Stopped &&
                r.ExchangeRates > 0)
                Memo1.Lines.Add(port + ": no " + wording.exchange + " answer at " +
                                std::to_string(r.ExchangeRates) +
                                (r.ExchangeRates == 1 ? " rate" : " rates"));
            switch (r.Result) {
                case Outcome::Found: {
                    if (found && !all) return;  // two at once: the first one is the answer
                    found = true;
                    // A receiver that answered the exchange brings its find event ready made; a
                    // port that was only heard sending NMEA has its event put together below.
                    if (r.Exchanged) {
                        Memo1.Lines.Add(port + ": " + wording.exchange + " at " +
                                        std::to_string(r.Exchanged->Rate) + " Baud");
                        Search->Emit(*r.Exchanged);
                        return;
                    }
                    Memo1.Lines.Add(port + ": NMEA at " + std::to_string(r.Rate) + " Baud");
                    ev::ReceiverFound e{.Search = TSearchKind::NmeaSerial,
                                        .Kind = TGpsKind::Nmea,
                                        .Connection = TConnection::Serial};
                    e.Number = r.Number;
                    e.Rate = r.Rate;
                    // WriteSerialFind prints these received lines as the evidence for an NMEA
                    // find.
                    e.Heard = r.Heard;
                    Search->Emit(e);
                    // Held back until all ports are done, while the find itself is reported at
                    // once.
                    if (r.Fix) fixes.push_back(*r.Fix);
                    return;
                }
                case Outcome::Silent:
                    Memo1.Lines.Add(port + ": silent - not a byte heard");
                    return;
                case Outcome::NotNmea:
                    Memo1.Lines.Add(port + ": not NMEA - bytes heard, but NMEA at none of " +
                                    std::to_string(r.RatesTried) + " rates");
                    return;
                case Outcome::Unopenable:
                    Memo1.Lines.Add(port + ": could not be opened");
                    return;
                case Outcome::Stopped:
                    return;
            }
        });
    // A cancelled search cannot claim that no port has a receiver, so the closing line is written
    // only when the search ran to its end.
    if (Search->CancelRequested) Search->Emit(ev::Cancelled{});
    else if (!found) Memo1.Lines.Add(wording.nothing);
    // Fix lines keep the order in which the ports were found.
    for (const auto& fix : fixes) Search->Emit(fix);
    // Ports end in any order; their hints read best in the order of the ports.
    std::stable_sort(hints.begin(), hints.end(),
                     [](const ev::Hint& a, const ev::Hint& b) { return a.Number < b.Number; });
    // The stable sort keeps several hints of one port in the order they came: hints for ports 5, 3
    // and 5 go out as 3, then the first 5, then the second.
    for (const auto& hint : hints) Search->Emit(hint);
    if (!Search->CancelRequested) TellHeldPorts();
    EndSearchCommand();
    return found;
}

// Like SearchNewPort, this adds to the report without clearing it.
bool TfmMainform::SearchNewGarminUsb() {
    BeginSearchCommand();
    const bool found = Search->FindGarminUsb();
    EndSearchCommand();
    return found;
}

// ---- the report, rendered from the context's events ----------------------------------------

namespace {

// Overloads for std::visit, one lambda per event type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the base types from the lambdas, so the visitor can be written as a
// plain Overloaded{...} list.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* const CheckingComPorts = "Checking Com Ports";

}  // namespace

// Picks the lambda that matches the type the event holds. There is no catch-all among them, so an
// event type added to the variant without a handler here fails to compile. Report lines are
// appended in the order the events arrive, which makes the order of emission the order of the
// text.
void TfmMainform::RenderEvent(const TSearchEvent& event) {
    ui::TStrings& report = Memo1.Lines;
    std::visit(
        Overloaded{
            [&](const ev::PortListed& e) {
                report.Add(ComPortName(e.Number) + "  " + PortStatusText(e.Status));
            },
            [&](const ev::SearchStarted& e) {
                // The blank lines and label changes differ by search and are part of the report's
                // layout. The Garmin USB search leaves Label4 as it was.
                switch (e.Search) {
                    case TSearchKind::NmeaSerial:
                        Label4.SetCaption(CheckingComPorts);
                        report.Add("");
                        report.Add("Looking for NMEA data output from a GPS .....");
                        break;
                    case TSearchKind::MagellanDrive:
                        Label4.SetCaption(CheckingComPorts);
                        report.Add("");
                        report.Add("Looking for Magellan USB GPS in File Transfer Mode .....");
                        report.Add("");
                        break;
                    case TSearchKind::MagellanSerial:
                        Label4.SetCaption(CheckingComPorts);
                        report.Add("");
                        report.Add("Looking for Magellan GPS which connects to a Serial port .....");
                        break;
                    case TSearchKind::GarminUsb:
                        report.Add("");
                        report.Add("Looking for a Garmin USB GPS .....");
                        report.Add("");
                        break;
                    case TSearchKind::GarminSerial:
                        report.Add("");
                        report.Add("Looking for Garmin GPS which connects to a Serial port .....");
                        report.Add("");
                        Label4.SetCaption(CheckingComPorts);
                        break;
                }
            },
            [&](const ev::PortStarted& e) {
                // The Garmin serial search asks at one rate and runs its ports together.
                if (e.Search != TSearchKind::GarminSerial) report.Add("");
            },
            [&](const ev::RateTried& e) {
                // These labels show only the latest attempt, each one overwriting the last; what
                // should last goes to the memo.
                Label1.SetCaption("Com Port : " + ComPortName(e.Number));
                Label2.SetCaption("Baud rate : " + std::to_string(e.Rate));
            },
            [&](const ev::Listening& e) {
                Label3.SetCaption("Waiting for input ... " + std::to_string(e.Tick));
            },
            [&](const ev::Missed& e) {
                const std::string port = ComPortName(e.Number);
                const std::string rate = std::to_string(e.Rate);
                // The wording follows the search: Garmin serial names no rate, Garmin USB closes
                // its block with a separator because it has no port to name, and the drive search
                // writes nothing on a miss.
                switch (e.Search) {
                    case TSearchKind::NmeaSerial:
                        report.Add("No NMEA data found on Com Port : " + port + " at " + rate +
                                   " Baud");
                        break;
                    case TSearchKind::MagellanSerial:
                        report.Add("None found on Com Port : " + port + " at " + rate + " Baud");
                        break;
                    case TSearchKind::GarminSerial:
                        report.Add("None found on Com Port : " + port);
                        break;
                    case TSearchKind::GarminUsb:
                        report.Add("None found");
                        report.Add("");
                        report.Add(SeparatorLine);
                        break;
                    case TSearchKind::MagellanDrive:
                        break;
                }
            },
            [&](const ev::ReceiverFound& e) {
                // Set for every kind of find, and reset by BeginSearchCommand.
                receiverReported_ = true;
                // Drive finds are worded as Magellan and USB finds as Garmin; everything else is a
                // serial find with a port and a rate.
                if (e.Connection == TConnection::Drive) {
                    report.Add("");
                    report.Add("Magellan GPS found as Disk Drive : " + e.Drive);
                    report.Add("");
                } else if (e.Connection == TConnection::Usb) {
                    report.Add("A Garmin USB GPS has been found on a USB port");
                    report.Add("");
                    report.Add("The GPS has this Description : " + e.Description);
                    report.Add("");
                    report.Add("In Tessarine Configuration set the following :");
                    report.Add("");
                    report.Add("On the COM Tab tick the \"Garmin USB\" Checkbox");
                    report.Add("Tick the \"Use PVT for Garmin Instead of NMEA\" Checkbox");
                    report.Add("");
                    report.Add(SeparatorLine);
                    report.Add("");
                } else {
                    WriteSerialFind(e);
                }
            },
            [&](const ev::Message& e) {
                // Goes to a message box and leaves no line in the memo.
                ui::Application().MessageBox(e.Text, e.Caption, e.Icon);
            },
            [&](const ev::Cancelled&) {
                report.Add("");
                report.Add("Cancelled");
            },
            [&](const ev::FixStatus& e) { report.Add(FixText(e.Fix)); },
            [&](const ev::Hint& e) { report.Add(HintText(e)); },
            [&](const ev::HeldPort& e) { report.Add(e.Text); },
        },
        event);
}

// Writes the block for a find on a com port: the evidence, the port and rate, then the settings to
// enter. An NMEA find on COM3 at 4800 shows the lines heard and then "NMEA Input found on Com Port
// : COM3 at 4800 Baud"; the other kinds show the receiver's description instead.
void TfmMainform::WriteSerialFind(const ev::ReceiverFound& found) {
    ui::TStrings& report = Memo1.Lines;
    const std::string port = ComPortName(found.Number);
    const std::string rate = std::to_string(found.Rate);
    report.Add("");
    report.Add(SeparatorLine);
    if (found.Kind == TGpsKind::Nmea) {
        for (const auto& line : found.Heard) report.Add(line);
        report.Add("");
        report.Add("NMEA Input found on Com Port : " + port + " at " + rate + " Baud");
    } else {
        report.Add(found.Description);
        report.Add("");
        // NMEA has been dealt with above, so what is not Garmin here is worded as Magellan.
        report.Add(std::string(found.Kind == TGpsKind::Garmin ? "Garmin" : "Magellan") +
                   " GPS found on Com Port : " + port + " at " + rate + " Baud");
    }
    report.Add("");
    WriteConfigurationAdvice(port, rate);
    report.Add("");
    report.Add(SeparatorLine);
    // The Magellan and Garmin blocks end with a blank line; the NMEA block does not.
    if (found.Kind != TGpsKind::Nmea) report.Add("");
}

// Port and rate come from the find, already as text; parity and stop bits are the same for every
// receiver.
void TfmMainform::WriteConfigurationAdvice(const std::string& port, const std::string& rate) {
    ui::TStrings& report = Memo1.Lines;
    report.Add("In Tessarine Configuration set the following :");
    report.Add("");
    report.Add("Com Port to " + port);
    report.Add("Baud Rate to " + rate);
    report.Add("Parity to None");
    report.Add("Stop Bits to 1");
}

// ---- program start and end ------------------------------------------------------------------

void CreateForms() {
    // Neither form is given an owner, so nothing else frees them and DestroyForms has to.
    fmMainform = new TfmMainform(nullptr);
    Form2 = new TForm2(nullptr);
}

// Takes the forms down in the reverse order of their making. Form2 is set to null before the main
// window goes, so bHelpClick, which tests it, cannot reach a deleted form. Since both pointers end
// as null, a second call does nothing.
void DestroyForms() {
    delete Form2;
    Form2 = nullptr;
    delete fmMainform;
    fmMainform = nullptr;
}
