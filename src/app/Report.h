// The one report: every front end turns the events of its commands into what the user reads
// through this, so the window's memo, its status lines and message boxes, and the command
// line's standard output say the same thing in the same words. All wording of the probe, the
// walk, the quick search and the watch lives here; nothing else composes a report line.
#pragma once

#include <array>
#include <string>

#include "app/SearchContext.h"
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
