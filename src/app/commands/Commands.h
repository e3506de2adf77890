// The program's commands, callable by any front end: "Show Com Ports", "Find GPS" of a kind
// (the walk, or every port at once), the search of a port or Garmin USB unit that has just
// appeared, and cancel. Each holds a search context of its own and tells what happens only
// as that context's events; a front end renders them through a report and shows nothing it
// did not get from an event.
#pragma once

#include <memory>
#include <optional>

#include "app/search/SearchContext.h"
#include "commport/CommPort.h"

class TGpsCommands {
public:
    TGpsCommands();
    ~TGpsCommands();
    TGpsCommands(const TGpsCommands&) = delete;
    TGpsCommands& operator=(const TGpsCommands&) = delete;

    // Every event of the commands, in order, on the user-interface thread.
    ui::Signal<const TSearchEvent&>& Events() { return context_->Events; }
    // The context the commands run in and the port it talks through.
    TSearchContext& Context() { return *context_; }
    const TSearchContext& Context() const { return *context_; }
    TCommPort& Port() { return *port_; }

    // "Show Com Ports": the probe of COM1..COM255, one event per existing port.
    void ShowComPorts();
    // "Find GPS" for a kind (none chosen: the command begins and ends with no search), the
    // walk of the searches of the kind or, with `quick`, every usable port at once (with
    // `all`, every receiver rather than the first). True when a receiver was reported.
    bool FindGps(std::optional<TGpsKind> kind, bool quick = false, bool all = false);
    // The searches of a kind that use a serial port, on COMn alone, for a port that has just
    // appeared. The report is not cleared.
    bool SearchNewPort(int n, TGpsKind kind);
    // The Garmin USB search alone, for a unit that has just appeared.
    bool SearchNewGarminUsb();
    // switch-to-nmea on COMn: a u-blox or SiRF receiver heard talking its binary protocol is
    // sent the message that turns its NMEA output on (with `save`, stored in the receiver).
    // True when NMEA comes from it afterwards, or came already.
    bool SwitchToNmea(int n, bool save);
    // The running command winds down at its next look.
    void Cancel() { context_->CancelRequested = true; }
    bool CancelRequested() const { return context_->CancelRequested; }
    // The program ends: a running command winds down, the port closes.
    void Close();

    // True while a search command runs.
    bool Running() const { return running_; }
    // True when the last search command reported a receiver.
    bool ReceiverReported() const { return reported_; }

private:
    void Begin(bool clearReport);
    void End();
    // "Find GPS" with every usable port at once.
    bool FindQuick(TGpsKind kind, bool all);
    // After a find: a hint for each port it skipped as In Use whose holder is known to take
    // GPS receivers' ports.
    void TellHeldPorts();
    // After a walk that found nothing: when no port it tries was usable, why each port the
    // probe found was not tried (a port held by a program with a hint of its own is left to
    // that hint).
    void TellNoUsablePort();
    // After a find that found nothing: each receiver plugged in with no serial port for it.
    void TellUnported();
    std::unique_ptr<TCommPort> port_;
    std::unique_ptr<TSearchContext> context_;
    ui::ScopedConnection seen_;
    bool running_ = false;
    bool reported_ = false;
};
