/*
 * Runs the port listing, the searches for a receiver and the switch to NMEA on one port object and
 * one search context, and tells results as events of that context. The searches and the switch are
 * bracketed by Begin and End, which reset the flags and clear the status. Whether a receiver was
 * reported is learned by listening to the context's own events. The probe fills the context's port
 * list; TellHeldPorts and TellNoUsablePort read it afterwards to explain ports that were passed
 * over, so they must follow the probe.
 */
#include "app/commands/Commands.h"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "app/commands/Report.h"
#include "app/system/PortDetails.h"
#include "app/search/QuickSearch.h"
#include "app/search/SwitchToNmea.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

namespace {

// Why the quick search leaves out a port the probe found: the holder as `ports -v` words it,
// or the probe's status.
std::string LeftOutReason(int n, std::int32_t status) {
    if (status == psInUse) {
        const portdetails::PortInfo info = portdetails::DescribePort(n, true);
        if (!info.denied && info.holder && info.holder->why == plat::PortHolder::Why::Console)
            return "the kernel's console";
        if (info.InUse()) return HolderText(info);
    }
    return PortStatusText(status);
}

// Why the walk did not try a port the probe found, to follow "COMn "; "" for a port whose
// holder gets a hint line of its own.
std::string UntriedReason(int n, std::int32_t status) {
    // An openable port gets here only when its number is above MaxSearchPort: TellNoUsablePort
    // returns earlier if one within the range is usable.
    if (status == psOK) return "is past COM" + std::to_string(MaxSearchPort) +
                               ", where this search stops (the quick search tries every port)";
    if (status == psInUse) {
        const portdetails::PortInfo info = portdetails::DescribePort(n, true);
        if (!HeldPortHint(info).empty()) return {};
        // HolderText would say "it is the kernel's console", which does not read on from "is in
        // use, ", so the console is worded before that line.
        if (!info.denied && info.holder && info.holder->why == plat::PortHolder::Why::Console)
            return "is the kernel's console";
        if (info.InUse()) return "is in use, " + HolderText(info);
        return "is in use";
    }
    return std::string("fails to open (") + PortStatusText(status) + ")";
}

}  // namespace

TGpsCommands::TGpsCommands()
    : port_(std::make_unique<TCommPort>(nullptr)),
      context_(std::make_unique<TSearchContext>(port_.get())) {
    port_->Name = "cp1";
    port_->SetBaudRate(br4800);
    port_->SetComNumber(cnCOM1);
    TSearchContext* context = context_.get();
    port_->OnDataAvail = [context](ui::TObject* s, std::int32_t count) {
        context->cp1DataAvail(s, count);
    };
    // Sets reported_ for whatever search emits the event, so the walk and the quick search need
    // not pass their result back; FindGps returns this flag.
    seen_ = context_->Events.Connect([this](const TSearchEvent& e) {
        if (std::holds_alternative<ev::ReceiverFound>(e)) reported_ = true;
    });
}

TGpsCommands::~TGpsCommands() {
    // The port goes first: closing it may still run its handlers, which use the context.
    port_.reset();
    // Disconnected while the signal it listens to, a member of the context, still exists.
    seen_ = {};
    context_.reset();
}

void TGpsCommands::Close() {
    context_->CancelRequested = true;
    port_->Close();
}

void TGpsCommands::ShowComPorts() {
    context_->CancelRequested = false;
    context_->Emit(ev::ReportCleared{});
    // A failure here ends the command with an error message, after the report was already cleared
    // and without a probe.
    if (!plat::SetCurrentDirectory(ProgramFolder())) {
        context_->Emit(ev::Message{"I/O error " + std::to_string(plat::GetLastError()), "",
                                   ui::MsgIcon::Error});
        return;
    }
    context_->ScanComPorts();
    context_->ReportComPorts();
}

void TGpsCommands::Begin(bool clearReport) {
    context_->CancelRequested = false;
    reported_ = false;
    running_ = true;
    context_->Emit(ev::StatusCleared{});
    if (clearReport) context_->Emit(ev::ReportCleared{});
}

void TGpsCommands::End() {
    // running_ stays true during this event, so a handler that asks Running() still gets true.
    context_->Emit(ev::StatusCleared{});
    running_ = false;
}

bool TGpsCommands::FindGps(std::optional<TGpsKind> kind, bool quick, bool all) {
    Begin(true);
    if (kind && quick) {
        FindQuick(*kind, all);
    } else if (kind) {
        context_->RunChain(*kind);
        if (!reported_ && !context_->CancelRequested) TellNoUsablePort();
        if (!context_->CancelRequested) TellHeldPorts();
    }
    // Runs after either search, the quick one or the walk, since a receiver without a serial port
    // is in neither's port list.
    if (kind && !reported_ && !context_->CancelRequested) TellUnported();
    End();
    return reported_;
}

bool TGpsCommands::SearchNewPort(int n, TGpsKind kind) {
    Begin(false);
    const bool found = context_->RunChain(kind, n);
    End();
    return found;
}

bool TGpsCommands::SearchNewGarminUsb() {
    Begin(false);
    const bool found = context_->FindGarminUsb();
    End();
    return found;
}

bool TGpsCommands::SwitchToNmea(int n, bool save) {
    Begin(true);
    TSearchContext& search = *context_;
    search.Emit(ev::SwitchStarted{n});
    const ev::SwitchEnded ended = SwitchReceiverToNmea(
        n, save, search.CancelRequested, [] { ui::Application().RunHandOvers(); });
    search.Emit(ended);
    // SwitchEnded goes out first, then Cancelled, so the report shows what was heard and sent
    // before the line "Cancelled".
    if (ended.Result == TSwitchOutcome::Cancelled) search.Emit(ev::Cancelled{});
    End();
    return ended.Result == TSwitchOutcome::Switched || ended.Result == TSwitchOutcome::AlreadyNmea;
}

void TGpsCommands::TellHeldPorts() {
    for (int n = 1; n <= MaxComPort; ++n) {
        const TPortEntry& entry = context_->PortList[n];
        if (entry.Exists != 1 || entry.Status != psInUse) continue;
        portdetails::PortInfo info = portdetails::DescribePort(n, true);
        if (info.InUse() && !info.cause.empty()) context_->Emit(ev::HeldPort{std::move(info)});
    }
}

void TGpsCommands::TellNoUsablePort() {
    // The walk's last probe is in the port list; a machine without any port says nothing
    // here (the front ends say where they looked).
    const TPortEntry* list = context_->PortList;
    for (int n = 1; n <= MaxSearchPort; ++n)
        if (list[n].Exists == 1 && list[n].Status == psOK) return;
    ev::NoUsablePort none;
    for (int n = 1; n <= MaxComPort; ++n) {
        if (list[n].Exists != 1) continue;
        // An empty reason keeps the port out of the list; if that leaves the list empty, no event
        // is sent.
        std::string why = UntriedReason(n, list[n].Status);
        if (!why.empty()) none.Ports.emplace_back(n, std::move(why));
    }
    if (!none.Ports.empty()) context_->Emit(none);
}

void TGpsCommands::TellUnported() {
    for (auto& r : portdetails::UnportedReceivers())
        context_->Emit(ev::UnportedDevice{std::move(r)});
}

bool TGpsCommands::FindQuick(TGpsKind kind, bool all) {
    TSearchContext& search = *context_;
    bool found = false;
    // The searches that need no port come first, as in the walk's chain; they take no time
    // worth sharing out. The serial ones run on every port at once.
    for (const TChainStep& step : GpsKindEntry(kind).Chain)
        if (!step.UsesPort && search.RunSearch(step.Search)) found = true;
    // Without `all` one find is enough and the serial ports are not even probed; no QuickStarted
    // or QuickEnded follows in either case.
    if ((found && !all) || search.CancelRequested) {
        if (search.CancelRequested) search.Emit(ev::Cancelled{});
        return found;
    }
    search.ScanComPorts();
    std::vector<int> ports;
    for (int n = 1; n <= MaxComPort; ++n)
        if (search.PortList[n].Exists == 1 && search.PortList[n].Status == psOK) ports.push_back(n);
    ev::QuickStarted started{kind, ports};
    // The reasons are gathered only when no port is usable; with at least one, left-out ports go
    // unexplained here.
    if (ports.empty())
        for (int n = 1; n <= MaxComPort; ++n)
            if (search.PortList[n].Exists == 1)
                started.LeftOut.emplace_back(n, LeftOutReason(n, search.PortList[n].Status));
    search.Emit(started);
    // Fix lines and hints come after every port's own lines, as after the walk's.
    std::vector<ev::FixStatus> fixes;
    std::vector<ev::Hint> hints;
    QuickSearch(kind, ports, all, search.CancelRequested, [] { ui::Application().RunHandOvers(); },
                [&](const TQuickPortResult& r) {
                    ev::QuickPortEnded e = r.Event;
                    // Ports run together, so two can find a receiver before the rest stop. Without
                    // `all` the first sets `found`; for the second, Told becomes false: its event
                    // still goes out, but no ReceiverFound or fix line follows it.
                    e.Told = !(e.Result == TQuickOutcome::Found && found && !all);
                    hints.insert(hints.end(), r.Hints.begin(), r.Hints.end());
                    search.Emit(e);
                    if (e.Result != TQuickOutcome::Found || !e.Told) return;
                    found = true;
                    // A find by the maker's own exchange arrives as a complete event; an NMEA find
                    // has its event built below from the port's result.
                    if (r.Exchanged) {
                        search.Emit(*r.Exchanged);
                        return;
                    }
                    ev::ReceiverFound f{.Search = TSearchKind::NmeaSerial,
                                        .Kind = TGpsKind::Nmea,
                                        .Connection = TConnection::Serial};
                    f.Number = e.Number;
                    f.Rate = e.Rate;
                    f.Heard = r.Heard;
                    search.Emit(f);
                    if (r.Fix) {
                        fixes.push_back(*r.Fix);
                        // With several receivers possible, the fix lines must say which port they
                        // mean.
                        fixes.back().NamePort = all;
                    }
                });
    if (search.CancelRequested) search.Emit(ev::Cancelled{});
    else search.Emit(ev::QuickEnded{kind, found});
    for (const auto& fix : fixes) search.Emit(fix);
    // Ports end in any order; their hints read best in the order of the ports.
    std::stable_sort(hints.begin(), hints.end(),
                     [](const ev::Hint& a, const ev::Hint& b) { return a.Number < b.Number; });
    for (const auto& hint : hints) search.Emit(hint);
    if (!search.CancelRequested) TellHeldPorts();
    return found;
}
