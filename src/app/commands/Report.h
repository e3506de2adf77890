// The one report: every front end turns the events of its commands into what the user reads
// through this, so the window's memo, its status lines and message boxes, and the command
// line's standard output say the same thing in the same words. All wording of the probe, the
// walk, the quick search and the watch lives here; nothing else composes a report line.
#pragma once

#include <array>
#include <map>
#include <string>

#include "app/search/SearchContext.h"
#include "app/system/PortDetails.h"
#include "app/system/PortWatcher.h"
#include "gps/NmeaFix.h"
#include "platform/PortWatch.h"
#include "ui/Controls.h"

class TReport {
public:
    // Turns one event into report lines, status-line changes and message boxes.
    void Render(const TSearchEvent& event);

    // A line is added to the report.
    ui::Signal<const std::string&> LineAdded;
    // The report starts afresh.
    ui::Signal<> Cleared;
    // Status line `label` (1..4, as the window's Label1..Label4) shows `caption` now; a text
    // is told when it changes, an emptying always.
    ui::Signal<int, const std::string&> StatusChanged;
    // A message box, to be shown at this moment.
    ui::Signal<const ev::Message&> MessageShown;

    // What status line `label` (1..4) shows.
    const std::string& Status(int label) const { return status_.at(static_cast<std::size_t>(label - 1)); }

private:
    void Add(const std::string& line) { LineAdded.Emit(line); }
    void SetStatus(int label, const std::string& caption);
    void WriteSerialFind(const ev::ReceiverFound& found);
    void WriteConfigurationAdvice(const std::string& port, const std::string& rate);
    void WriteQuickPort(const ev::QuickPortEnded& e);
    void WriteSwitch(const ev::SwitchEnded& e);
    std::array<std::string, 4> status_{};
};

// The report line of a hint, beginning "Hint: ", with what to do about it.
std::string HintText(const ev::Hint& hint);
// After the fix line: "Receiver: u-blox NEO-M8N-0, firmware SPG 3.01, protocol version 18.00
// (GPS+GLONASS)", or what its talkers show where it does not name itself.
std::string ReceiverText(const TReceiverIdentity& identity);
// A health finding's hint line, "Hint: the receiver says its antenna is open (GPTXT): ...".
std::string HealthText(const THealthFinding& finding);

// The watch's line for a port that came or went, as the command line writes it: e.g.
// "COM5 has appeared: /dev/ttyUSB0 (USB 067b:2303 Prolific PL2303 serial adapter)".
// `entry` is the probe of an arrived port. `present`: a port there when the watch began
// ("COM5 is present: ...").
std::string WatchChangeText(const plat::PortChange& change, const TPortEntry& entry,
                            bool present = false);

// What a quick search looks for, in its lines: "NMEA data", "Garmin receivers, then NMEA
// data," and the receiver a port's exchange asks for ("Garmin", "Magellan", "").
struct TQuickWording {
    const char* What;
    const char* Nothing;
    const char* Exchange;
};
TQuickWording QuickWording(TGpsKind kind);

// How a receiver answered a message of switch-to-nmea, in its lines and `--json`:
// "answered", "acknowledged", "refused (NAK)", "no answer".
const char* SwitchAnswerText(TSwitchAnswer answer);

// The name of a quick-search outcome in `--json`: "found", "silent", "not-nmea",
// "unopenable", "stopped".
const char* QuickOutcomeName(TQuickOutcome outcome);

// The fix line: "Fix: 3D (GPS) - 8 satellites used, 11 seen, HDOP 0.9, UTC 12:34:56".
std::string FixText(const TNmeaFix& fix);

// ---- what stands behind a port, in words --------------------------------------------------

// What to do about brltty, the braille display driver, taking a receiver's port.
extern const char* const BrlttyFix;

// Why a busy port is busy, as its detail line and its hint say: "held by gpsd (pid 812)",
// "it is the kernel's console", "permission denied - ..."; "" for a port not in use.
std::string HolderText(const portdetails::PortInfo& info);
// What to do about a holder known to take GPS receivers' ports (`cause`); "" for any other.
std::string HolderFix(const portdetails::PortInfo& info);
// The kind of reason a busy port is busy, as --json names it: "process", "lock file",
// "console", "exclusive", "flock", "serial mouse", "permission", or "" when unknown.
const char* HolderKind(const portdetails::PortInfo& info);
// After a find: the hint for a port it skipped as In Use whose holder is known to take GPS
// receivers' ports; "" for any other port.
std::string HeldPortHint(const portdetails::PortInfo& info);

// A receiver or adapter plugged in with no serial port: what it is ("USB 067b:2303 Prolific
// PL2303 ... (interface 1-2:1.0)"), why it has none ("driver not loaded", ...), what to do
// ("sudo modprobe pl2303", ...), and the hint after a find that found nothing.
std::string UnportedWhat(const portdetails::UnportedReceiver& r);
std::string UnportedWhy(const portdetails::UnportedReceiver& r);
std::string UnportedFix(const portdetails::UnportedReceiver& r);
std::string UnportedHint(const portdetails::UnportedReceiver& r);

// The hint for a port that vanished moments after it appeared while brltty runs.
std::string VanishedHint(const TVanishedPort& vanished);

// The window's line for a change, e.g. "COM5 has appeared (USB 067b:2303 Prolific PL2303
// serial adapter, ...)". A removal repeats what its arrival said about the device, when this
// watch saw that arrival.
class TPortChangeLines {
public:
    std::string Line(const plat::PortChange& change);

private:
    std::map<int, std::string> described_;
};
