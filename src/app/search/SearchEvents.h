// What the port probe and the searches tell the world, as data. The window renders these
// events into its report, status lines and message boxes; the command-line front end builds its
// report, status line, exit status and JSON from the same events. Nothing ever reads the
// report text back: what a device sent travels inside an event's fields, never as structure.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "app/system/PortDetails.h"
#include "gps/BinaryFrames.h"
#include "gps/NmeaFix.h"
#include "gps/ReceiverFacts.h"
#include "ui/Application.h"

// The searches of "Find GPS", one per heading of the report.
enum class TSearchKind : std::uint8_t {
    NmeaSerial,      // any receiver that streams NMEA sentences on a serial port
    MagellanDrive,   // a Magellan receiver in file transfer mode, mounted as a drive
    MagellanSerial,  // a Magellan receiver answering its version request on a serial port
    GarminUsb,       // the Garmin USB device
    GarminSerial,    // a Garmin receiver speaking its packet protocol on a serial port
};

enum class TGpsKind : std::uint8_t { Nmea, Magellan, Garmin };
enum class TConnection : std::uint8_t { Serial, Usb, Drive };

// What became of one port of the quick search.
enum class TQuickOutcome : std::uint8_t {
    Found,       // the kind's exchange answered, or NMEA at a rate
    Silent,      // nothing on the line at the first rate: no receiver talks on it
    NotNmea,     // the line carried something at some rate, NMEA at none
    Unopenable,  // the port could not be opened or set up
    Stopped,     // cancelled, or another port was found first
};

// What became of a switch of a receiver to NMEA.
enum class TSwitchOutcome : std::uint8_t {
    Switched,     // NMEA with valid checksums came after the message
    AlreadyNmea,  // NMEA was heard before anything was sent: nothing was
    NotHeard,     // no UBX or SiRF receiver heard: nothing was sent
    NoPort,       // no such port, or another program holds it: nothing was sent
    Refused,      // the receiver refused (NAK) what it was sent
    NoNmea,       // the receiver took the message, and still sends no NMEA
    NoAnswer,     // neither an answer nor NMEA came
    // The receiver's rate does not fit the message that would switch it: nothing was sent.
    RateTooHigh,
    // The receiver did not answer the polls that say what may be set: no setting was sent.
    PollUnanswered,
    Cancelled,
};

// How a receiver answered one message it was sent.
enum class TSwitchAnswer : std::uint8_t { None, Answered, Acknowledged, Refused };

// One message sent to a receiver, as it went on the wire.
struct TSwitchMessage {
    std::string Name;   // "UBX-CFG-PRT", "SiRF 129 (switch to NMEA)"
    std::string Bytes;  // every byte sent
    TSwitchAnswer Answer = TSwitchAnswer::None;
};

namespace ev {

// "Show Com Ports": a port that exists, with its probe status.
struct PortListed {
    int Number;
    std::int32_t Status;
};

// A search begins (its heading).
struct SearchStarted {
    TSearchKind Search;
};

// A serial search comes to a usable port: the Index-th of Count usable ports.
struct PortStarted {
    TSearchKind Search;
    int Number;
    int Index;
    int Count;
};

// A serial search tries a port at a rate: the RateIndex-th of RateCount rates.
struct RateTried {
    TSearchKind Search;
    int Number;
    std::uint32_t Rate;
    int RateIndex;
    int RateCount;
};

// The NMEA search's listening, in tenths of its window: Tick of Of.
struct Listening {
    int Tick;
    int Of;
};

// A port (and rate, when the search tries rates) that gave no receiver.
struct Missed {
    TSearchKind Search;
    int Number;           // 0 for a search that is not on a serial port
    std::uint32_t Rate;   // 0 when the search asks at one rate only and does not name it
};

// A receiver was found.
struct ReceiverFound {
    TSearchKind Search = TSearchKind::NmeaSerial;
    TGpsKind Kind = TGpsKind::Nmea;
    TConnection Connection = TConnection::Serial;
    int Number = 0;               // COM number, serial only
    std::uint32_t Rate = 0;       // baud rate, serial only
    std::string Drive{};             // the drive's root, drive only
    std::string Description{};       // the receiver's answer: version line or product text
    std::vector<std::string> Heard{};  // NMEA: the heard text as the report shows it
};

// A message box, shown at this moment.
struct Message {
    std::string Text;
    std::string Caption{};
    ui::MsgIcon Icon = ui::MsgIcon::None;
};

// A search noticed the cancel request and stopped.
struct Cancelled {};

// After an NMEA find and the search's own lines: the receiver's fix, as the sentences heard
// until the find tell it.
struct FixStatus {
    int Number = 0;
    std::uint32_t Rate = 0;
    TNmeaFix Fix{};
    // What the receiver said of itself and of its health while it was heard.
    TReceiverIdentity Identity{};
    std::vector<THealthFinding> Health{};
    // The line names its port: several receivers' fix lines follow one another.
    bool NamePort = false;
};

// After a search's own lines: a receiver heard talking a binary protocol on a port and rate
// that gave no find, which is why it was not found there.
struct Hint {
    TBinaryProtocol Protocol = TBinaryProtocol::Ubx;
    int Number = 0;
    std::uint32_t Rate = 0;
    // Not binary, but NMEA from other talkers than GP alone ("GN", or "GN, GL"): the walk's
    // rule wants GP sentences. `Protocol` does not apply then.
    std::string Talkers{};
    // NMEA was heard at this port and rate (found, or from talkers the walk does not take),
    // with whole frames of `Protocol` beside it: the receiver talks both, and its NMEA output
    // is on.
    bool BesideNmea = false;
};

// After a search's own lines: a port it skipped as In Use, held by a program known to take
// GPS receivers' ports (its `cause`).
struct HeldPort {
    portdetails::PortInfo Port;
};

// After a find that found nothing: a receiver or adapter plugged in with no serial port for
// it.
struct UnportedDevice {
    portdetails::UnportedReceiver Receiver;
};

// After a walk's own lines, when none of the ports it tries (COM1..COM40) was usable: each
// port the probe found, and why the walk did not try it ("is the kernel's console").
struct NoUsablePort {
    std::vector<std::pair<int, std::string>> Ports{};
};

// After a walk's own lines: a port that was there at the probe and could not be found when
// the walk opened it again (unplugged, or its driver went away). The walk stopped trying it.
struct PortGone {
    TSearchKind Search;
    int Number = 0;
};

// A command begins afresh: what the report showed goes.
struct ReportCleared {};

// The four status lines are emptied, at a search command's beginning and end.
struct StatusCleared {};

// The quick search begins listening on these ports, all at once.
struct QuickStarted {
    TGpsKind Kind = TGpsKind::Nmea;
    std::vector<int> Ports{};
    // When no port is usable: each port the probe found, and why it was left out.
    std::vector<std::pair<int, std::string>> LeftOut{};
};

// One port of a quick search has its outcome.
struct QuickPortEnded {
    TGpsKind Kind = TGpsKind::Nmea;  // what the search looks for
    int Number = 0;
    TQuickOutcome Result = TQuickOutcome::Stopped;
    // What the kind's exchange told on the way, as the walk shows it in a message box.
    std::vector<std::string> Messages{};
    // Rates the kind's exchange asked at; 0 for an NMEA search.
    int ExchangeRates = 0;
    // A find by the kind's exchange (Garmin, Magellan) rather than by NMEA.
    bool Exchanged = false;
    std::uint32_t Rate = 0;  // the rate of a find
    // The rates listened to for NMEA, in order; those the driver would not set, named apart.
    std::vector<std::uint32_t> RatesTried{};
    std::vector<std::uint32_t> RatesRefused{};
    // False for a find that came after the first when only the first is wanted: it is not
    // the answer, and the report does not name it.
    bool Told = true;
};

// The quick search is over without a cancel.
struct QuickEnded {
    TGpsKind Kind = TGpsKind::Nmea;
    bool Found = false;
};

// switch-to-nmea begins listening on a port.
struct SwitchStarted {
    int Number = 0;
};

// switch-to-nmea has its outcome, with everything it sent.
struct SwitchEnded {
    int Number = 0;
    TSwitchOutcome Result = TSwitchOutcome::NotHeard;
    // NoPort: the probe's status of the port (0: it does not exist).
    std::int32_t PortStatus = 0;
    // The receiver's protocol and the rate it talks at, once heard (NMEA: the rate only).
    bool ProtocolKnown = false;
    TBinaryProtocol Protocol = TBinaryProtocol::Ubx;
    std::uint32_t Rate = 0;
    // u-blox: the generation told by its version answer (0: unknown), and that answer.
    int Generation = 0;
    std::string Version{};
    std::vector<TSwitchMessage> Sent{};
    bool SaveAsked = false;  // --save
    bool Saved = false;      // the receiver acknowledged storing the setting
    // The name of the message refused, for a refusal.
    std::string RefusedMessage{};
    // PollUnanswered: whether the version poll was answered (the port poll never was).
    bool VersionAnswered = false;
};

}  // namespace ev

using TSearchEvent = std::variant<ev::PortListed, ev::SearchStarted, ev::PortStarted,
                                  ev::RateTried, ev::Listening, ev::Missed,
                                  ev::ReceiverFound, ev::Message, ev::Cancelled, ev::FixStatus,
                                  ev::Hint, ev::HeldPort, ev::ReportCleared, ev::StatusCleared,
                                  ev::QuickStarted, ev::QuickPortEnded, ev::QuickEnded,
                                  ev::UnportedDevice, ev::SwitchStarted, ev::SwitchEnded,
                                  ev::NoUsablePort, ev::PortGone>;
