// Everything one search needs, in one object: the port list, the cancel request, the port it
// talks through and each kind's protocol state. Nothing a search reads or writes is global,
// so contexts on different ports can exist side by side. A context tells what happens as
// events (SearchEvents.h); it shows nothing itself.
//
// How the four engines go through a context (TGpsCommands holds one; the quick search makes
// one more per port it asks):
//
//   walk: FindGps(kind)           watch: SearchNewPort(n, kind)     SearchNewGarminUsb()
//        |                               |                                |
//        v                               v                                |
//   RunChain(kind) ---------------- RunChain(kind, n): OnlyPort = n,      |
//        |                          the chain's serial searches alone     |
//        v                               |                                |
//   GpsKinds: kind -> chain of steps <---+                                |
//        |   (search, uses a port, a find ends it)                        |
//        v                                                                v
//   RunSearch(step) --+--> FindGarminUsb, FindMagellanUsb  (no port) <----+
//                     |
//                     +--> FindGarminSerial, FindMagellanSerial, FindNmeaGps
//                              |
//                              v
//                          WalkSerialPorts: probe, then each usable port x each rate:
//                          cp1 open, purge, close, open, try, purge, close
//
//   quick: FindGps(kind, quick)
//        +--> RunSearch(each step that needs no port), in this context
//        +--> QuickSearch(kind, usable ports): one thread per port, each with
//               a context of its own (OnlyPort = n): RunSearch(the chain's
//               exchanges), then NMEA on the port's own line, judged by rate
//               --> one outcome per port, handed back to this thread
//
//   switch: SwitchToNmea(n) --> SwitchReceiverToNmea on a line of its own;
//           the context lends its cancel request and its events only
//
//   every engine --> Events --> TReport (the words) / the CLI's JSON (the facts)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/search/GpsKinds.h"
#include "app/search/SearchEvents.h"
#include "app/system/PortNames.h"
#include "commport/CommPort.h"
#include "gps/gargps.h"
#include "gps/maggps.h"
#include "gps/ReceiverFacts.h"
#include "gps/StreamLexer.h"
#include "ui/Controls.h"
#include "util/Outcome.h"

enum TPortStatus : std::int32_t {
    psNone = 0,
    psOK = 1,
    psInUse = 2,
    psGeneralFailure = 3,
    psSharingViolation = 4
};

struct TPortEntry {
    std::int32_t Exists;
    std::int32_t Status;
};

constexpr int MaxComPort = 255;     // the probe looks at COM1..COM255
constexpr int MaxSearchPort = 40;   // the searches at COM1..COM40

// The framing line of a finding in the report: 35 hyphens.
extern const char* const SeparatorLine;

// The report's name for a probe status.
const char* PortStatusText(std::int32_t status);
// The probe status of COMn: opened and closed again at once.
TPortEntry ProbeComPort(int n);

// A drive's root as the marker path is built on it: trimmed, without a trailing separator.
std::string DriveRoot(const std::string& text);

// The step of the drive search that failed: the system's list of drives could not be had.
enum class TDriveStep : std::uint8_t { None, DriveList };
using TDriveOutcome = TOutcome<TDriveStep>;

// The walk's listener: what it heard on the port and rate being tried, and the walk's own rule
// for what counts as NMEA. That rule is "$GP" and more than two "$G" pairs anywhere in the
// raw text, not sentences: it is what "Find GPS" has always done, so it is kept byte for byte
// and must not be brought in line with the quick search's judge (gps/NmeaRateJudge), which
// decides on the stream lexer's sentences, frames and debris.
struct TNmeaListener {
    std::string RxText;
    std::int32_t SentenceCount = 0;
    bool NmeaFound = false;

    // The walk's rule, one received byte at a time: appends to RxText and sets NmeaFound once "$GP"
    // and more than two "$G" pairs were heard.
    void NmeaHandleByte(unsigned char byte);
    void Clear();

private:
    // The "$G" pairs of every byte heard since the last clearing, counted as they arrive;
    // the same number a count over the whole text would give, without its quadratic cost.
    std::int32_t dollarGPairs_ = 0;
    bool gpHeard_ = false;
    std::size_t gpStart_ = 0;  // where the first "$GP" begins in RxText
    // The two bytes heard last; RxText stops growing past the echo limit, so it cannot tell.
    char last1_ = 0, last2_ = 0;
};

// The report lines that echo heard text: from its first "$GP", at most 5000 characters,
// split at carriage returns.
std::vector<std::string> NmeaEchoLines(const std::string& heard);


// A baud rate as the serial searches try it.
struct TSearchRate {
    std::uint32_t baud;
    cpTBaudRate value;
};

// What one serial search adds to the road the three share (WalkSerialPorts).
struct TSerialSearch {
    TSearchKind kind;
    std::span<const TSearchRate> rates;  // in the order tried
    std::function<void()> beforeRate;    // first thing for each rate; may be empty
    // Runs with the port open (twice over) and tells what this try found.
    std::function<void(int port, const TSearchRate& rate)> tryRate;
    // Asked once the port is closed again: closing it runs hand-overs, which may complete a
    // find.
    std::function<bool()> found;
};

class TSearchContext {
public:
    // The searches talk through `port`; the context does not own it.
    explicit TSearchContext(TCommPort* port);
    TSearchContext(const TSearchContext&) = delete;
    TSearchContext& operator=(const TSearchContext&) = delete;

    // Entry n describes COMn; entry 0 is unused.
    TPortEntry PortList[MaxComPort + 1]{};
    // Atomic: a quick search sets it from the thread that waits for the ports' contexts.
    std::atomic<bool> CancelRequested{false};
    // The COM number being searched, 0 between ports.
    int Port = 0;
    // Set while a watch searches a port that has just appeared: the serial searches probe and
    // try COMn alone (any n up to 255). 0: the walk of "Find GPS" over COM1..COM40.
    int OnlyPort = 0;
    TCommPort* cp1;
    TNmeaListener Nmea;
    // What the NMEA search hears, read for the frames of binary protocols as well.
    TStreamLexer Binary;
    // What the receiver on the port and rate being tried says of itself and its health, read
    // from Binary's tokens as they arrive.
    TReceiverReader Receiver;
    // Garmin's packet link through the serial port and through the USB device.
    TGarminSerialLink GarminSerial;
    TGarminUsbLink GarminUsb;
    TMagellanLink Magellan;

    // Every event of this context, in order, on the user-interface thread.
    ui::Signal<const TSearchEvent&> Events;

    void ScanComPorts();
    // The probe's outcome as events: one per existing port.
    void ReportComPorts();

    // The road of the serial searches, from the port probe to the "Cancelled" event: every
    // usable port among COM1..COM40 at each rate, opened, purged, closed and opened again,
    // tried, then purged and closed; it stops at a find or a cancel. Returns search.found().
    bool WalkSerialPorts(const TSerialSearch& search);

    void FindNmeaGps();
    // What it returns says whether the drives could be listed; it shows nothing either way.
    TDriveOutcome FindMagellanUsb();
    bool FindMagellanSerial();
    bool FindGarminUsb();
    bool FindGarminSerial();
    // One search of a chain (GpsKinds.h); true when it reported a receiver.
    bool RunSearch(TSearchKind search);
    // "Find GPS" for a kind: its chain as the table gives it. With `onlyPort` (COMn), the
    // chain's serial searches alone, on that port alone, for a port that has just appeared.
    // True when a receiver was reported.
    bool RunChain(TGpsKind kind, int onlyPort = 0);

    // The port's received bytes while the NMEA search listens.
    void cp1DataAvail(ui::TObject* sender, std::int32_t count);
    // Hands what Binary cut so far to Receiver.
    void TakeHeard();
    // After a find: hears the rest of the receiver's burst, where receivers put their own
    // lines, until the line pauses or a second has passed.
    void HearBurstOut();

    void Emit(const TSearchEvent& event) { Events.Emit(event); }

private:
    TCommOutcome OpenPort();
    void TellGarminFailure(const TGarminOutcome& outcome);
    // The NMEA search's hints, told once its own lines are out.
    std::vector<ev::Hint> hints_;
    void CheckDrive(const std::string& drive);
};
