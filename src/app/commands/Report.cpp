/*
 * Puts search events and port facts into the words a user reads. TReport::Render picks a branch by
 * event type; the branches write report lines through Add, captions of four status labels through
 * SetStatus, or pass messages and clearing on as signals. The free functions further down word one
 * fact at a time and return text, which Render and the search commands build into longer lines.
 * HolderText and HolderFix describe the same port record and HeldPortHint joins them; the Unported
 * functions work the same way for devices without a port. TPortChangeLines remembers descriptions
 * between an arrival and its removal.
 */
#include "app/commands/Report.h"

#include <chrono>
#include <cstdio>
#include <variant>

#include "app/system/KnownDevices.h"
#include "gps/ReceiverSwitch.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"

namespace {

// Overloads for std::visit, one lambda per event type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* const CheckingComPorts = "Checking Com Ports";

}  // namespace

// std::visit needs a match for each event type in the variant, so a new event type does not
// compile until it has a branch here. An event whose branch adds no line, such as a Magellan drive
// miss, leaves the report as it is.
void TReport::Render(const TSearchEvent& event) {
    std::visit(
        Overloaded{
            [&](const ev::PortListed& e) {
                Add(ComPortName(e.Number) + "  " + PortStatusText(e.Status));
            },
            [&](const ev::SearchStarted& e) {
                switch (e.Search) {
                    case TSearchKind::NmeaSerial:
                        SetStatus(4, CheckingComPorts);
                        Add("");
                        Add("Looking for NMEA data output from a GPS .....");
                        break;
                    case TSearchKind::MagellanDrive:
                        SetStatus(4, CheckingComPorts);
                        Add("");
                        Add("Looking for Magellan USB GPS in File Transfer Mode .....");
                        Add("");
                        break;
                    case TSearchKind::MagellanSerial:
                        SetStatus(4, CheckingComPorts);
                        Add("");
                        Add("Looking for Magellan GPS which connects to a Serial port .....");
                        break;
                    case TSearchKind::GarminUsb:
                        Add("");
                        Add("Looking for a Garmin USB GPS .....");
                        Add("");
                        break;
                    case TSearchKind::GarminSerial:
                        Add("");
                        Add("Looking for Garmin GPS which connects to a Serial port .....");
                        Add("");
                        SetStatus(4, CheckingComPorts);
                        break;
                }
            },
            [&](const ev::PortStarted& e) {
                // The Garmin serial search asks at one rate and runs its ports together.
                if (e.Search != TSearchKind::GarminSerial) Add("");
            },
            [&](const ev::RateTried& e) {
                SetStatus(1, "Com Port : " + ComPortName(e.Number));
                SetStatus(2, "Baud rate : " + std::to_string(e.Rate));
            },
            [&](const ev::Listening& e) {
                SetStatus(3, "Waiting for input ... " + std::to_string(e.Tick));
            },
            [&](const ev::Missed& e) {
                const std::string port = ComPortName(e.Number);
                const std::string rate = std::to_string(e.Rate);
                switch (e.Search) {
                    case TSearchKind::NmeaSerial:
                        Add("No NMEA data found on Com Port : " + port + " at " + rate +
                                   " Baud");
                        break;
                    case TSearchKind::MagellanSerial:
                        Add("None found on Com Port : " + port + " at " + rate + " Baud");
                        break;
                    case TSearchKind::GarminSerial:
                        Add("None found on Com Port : " + port);
                        break;
                    case TSearchKind::GarminUsb:
                        Add("None found");
                        Add("");
                        Add(SeparatorLine);
                        break;
                    case TSearchKind::MagellanDrive:
                        break;
                }
            },
            [&](const ev::ReceiverFound& e) {
                if (e.Connection == TConnection::Drive) {
                    Add("");
                    Add("Magellan GPS found as Disk Drive : " + e.Drive);
                    Add("");
                } else if (e.Connection == TConnection::Usb) {
                    Add("A Garmin USB GPS has been found on a USB port");
                    Add("");
                    Add("The GPS has this Description : " + e.Description);
                    Add("");
                    Add("In Tessarine Configuration set the following :");
                    Add("");
                    Add("On the COM Tab tick the \"Garmin USB\" Checkbox");
                    Add("Tick the \"Use PVT for Garmin Instead of NMEA\" Checkbox");
                    Add("");
                    Add(SeparatorLine);
                    Add("");
                } else {
                    WriteSerialFind(e);
                }
            },
            [&](const ev::Message& e) { MessageShown.Emit(e); },
            [&](const ev::Cancelled&) {
                Add("");
                Add("Cancelled");
            },
            [&](const ev::FixStatus& e) {
                // With several receivers their lines follow one another: each names its port.
                const auto named = [&](const std::string& text, std::size_t word) {
                    // `word` is the length of the word before the colon, 3 for "Fix" and 8 for
                    // "Receiver", so the port goes in ahead of it: "Fix: 3D" becomes "Fix on COM4:
                    // 3D". The numbers passed below must change along with the first words in
                    // FixText and ReceiverText.
                    return e.NamePort ? text.substr(0, word) + " on " + ComPortName(e.Number) + text.substr(word)
                                      : text;
                };
                Add(named(FixText(e.Fix), 3));  // "Fix: ..."
                // A receiver that told nothing, not even its satellite systems, gets no line.
                if (e.Identity.Told() || !e.Identity.Systems.empty())
                    Add(named(ReceiverText(e.Identity), 8));  // "Receiver: ..."
                for (const auto& finding : e.Health) Add(HealthText(finding));
            },
            [&](const ev::Hint& e) { Add(HintText(e)); },
            [&](const ev::HeldPort& e) { Add(HeldPortHint(e.Port)); },
            [&](const ev::UnportedDevice& e) { Add(UnportedHint(e.Receiver)); },
            [&](const ev::ReportCleared&) { Cleared.Emit(); },
            [&](const ev::StatusCleared&) {
                // Empty captions get past SetStatus's check for repeats, so all four labels are
                // signalled even when they were empty already.
                for (int label : {1, 2, 3, 4}) SetStatus(label, "");
            },
            [&](const ev::QuickStarted& e) {
                std::string names;
                for (int n : e.Ports) names += (names.empty() ? "" : ", ") + ComPortName(n);
                Add(std::string("Quick search for ") + QuickWording(e.Kind).What +
                    " on every usable port at once: " + (names.empty() ? std::string("none") : names));
                for (const auto& [n, why] : e.LeftOut) Add(ComPortName(n) + ": " + why);
                SetStatus(4, "Listening on " + std::to_string(e.Ports.size()) +
                                 (e.Ports.size() == 1 ? " port" : " ports"));
            },
            [&](const ev::QuickPortEnded& e) { WriteQuickPort(e); },
            [&](const ev::QuickEnded& e) {
                if (!e.Found) Add(QuickWording(e.Kind).Nothing);
            },
            [&](const ev::SwitchStarted& e) {
                SetStatus(4, "Listening on " + ComPortName(e.Number));
            },
            [&](const ev::SwitchEnded& e) { WriteSwitch(e); },
            [&](const ev::PortGone& e) {
                Add(ComPortName(e.Number) + " has gone; the search stopped trying it");
            },
            [&](const ev::NoUsablePort& e) {
                std::string line = "No usable port: ";
                for (std::size_t i = 0; i < e.Ports.size(); ++i)
                    line += (i ? "; " : "") + ComPortName(e.Ports[i].first) + " " + e.Ports[i].second;
                Add(line);
            },
        },
        event);
}

void TReport::WriteSerialFind(const ev::ReceiverFound& found) {
    const std::string port = ComPortName(found.Number);
    const std::string rate = std::to_string(found.Rate);
    Add("");
    Add(SeparatorLine);
    if (found.Kind == TGpsKind::Nmea) {
        for (const auto& line : found.Heard) Add(line);
        Add("");
        Add("NMEA Input found on Com Port : " + port + " at " + rate + " Baud");
    } else {
        Add(found.Description);
        Add("");
        // A kind other than Garmin is called Magellan here, which holds because NMEA took the
        // branch above. A new TGpsKind would need its own name.
        Add(std::string(found.Kind == TGpsKind::Garmin ? "Garmin" : "Magellan") +
                   " GPS found on Com Port : " + port + " at " + rate + " Baud");
    }
    Add("");
    WriteConfigurationAdvice(port, rate);
    Add("");
    Add(SeparatorLine);
    // The Magellan and Garmin blocks end with a blank line; the NMEA block does not.
    if (found.Kind != TGpsKind::Nmea) Add("");
}

void TReport::WriteConfigurationAdvice(const std::string& port, const std::string& rate) {
    Add("In Tessarine Configuration set the following :");
    Add("");
    Add("Com Port to " + port);
    Add("Baud Rate to " + rate);
    Add("Parity to None");
    Add("Stop Bits to 1");
}


void TReport::SetStatus(int label, const std::string& caption) {
    // Labels count from 1 and status_ from 0. A label below 1 or past the end makes at() throw;
    // label 0 becomes a huge index, not slot -1.
    std::string& shown = status_.at(static_cast<std::size_t>(label - 1));
    // An emptying is always told: whoever shows the line may have shown something else.
    if (shown == caption && !caption.empty()) return;
    shown = caption;
    StatusChanged.Emit(label, caption);
}

// Writes the lines of one port in a fixed order: the messages it gathered, then the maker's
// exchange that went unanswered, then the outcome. A find that came after the first in a search
// for one receiver arrives with Told false and adds no outcome line, though its messages are still
// written.
void TReport::WriteQuickPort(const ev::QuickPortEnded& e) {
    const std::string port = ComPortName(e.Number);
    const char* exchange = QuickWording(e.Kind).Exchange;
    for (const auto& message : e.Messages) Add(port + ": " + message);
    // Left out for a find, where the outcome line says what did answer, and for a stopped port,
    // which reached no outcome. Otherwise a Garmin search that asked at two rates gives "COM4: no
    // Garmin answer at 2 rates".
    if (e.Result != TQuickOutcome::Found && e.Result != TQuickOutcome::Stopped &&
        e.ExchangeRates > 0)
        Add(port + ": no " + exchange + " answer at " + std::to_string(e.ExchangeRates) +
            (e.ExchangeRates == 1 ? " rate" : " rates"));
    switch (e.Result) {
        case TQuickOutcome::Found:
            if (e.Told)
                Add(port + ": " + (e.Exchanged ? exchange : "NMEA") + " at " +
                    std::to_string(e.Rate) + " Baud");
            return;
        case TQuickOutcome::Silent:
            Add(port + ": silent - not a byte heard");
            return;
        case TQuickOutcome::NotNmea:
            Add(port + ": not NMEA - bytes heard, but NMEA at none of " +
                std::to_string(e.RatesTried.size()) + " rates");
            return;
        case TQuickOutcome::Unopenable:
            Add(port + ": could not be opened");
            return;
        case TQuickOutcome::Stopped:
            return;
    }
}

namespace {

// A binary protocol as a hint names it beside NMEA.
const char* BesideName(TBinaryProtocol protocol) {
    // The switch has no default, so that a compiler can warn when an enumerator is added. The last
    // case breaks to the return below, which also serves a value outside the enumeration.
    switch (protocol) {
        case TBinaryProtocol::Ubx: return "u-blox UBX";
        case TBinaryProtocol::Sirf: return "SiRF binary";
        case TBinaryProtocol::Garmin: return "Garmin binary";
        case TBinaryProtocol::Rtcm3: break;
    }
    return "RTCM 3";
}

}  // namespace

const char* SwitchAnswerText(TSwitchAnswer answer) {
    switch (answer) {
        case TSwitchAnswer::Answered: return "answered";
        case TSwitchAnswer::Acknowledged: return "acknowledged";
        case TSwitchAnswer::Refused: return "refused (NAK)";
        case TSwitchAnswer::None: break;
    }
    return "no answer";
}

// Writes up a switch in two stages. The first switch handles the outcomes told in a single line.
// The rest share the line of what was heard and the list of messages sent, and the second switch
// then adds the result.
void TReport::WriteSwitch(const ev::SwitchEnded& e) {
    const std::string port = ComPortName(e.Number);
    const std::string rate = std::to_string(e.Rate) + " Baud";
    switch (e.Result) {
        case TSwitchOutcome::NoPort:
            Add(port + ": " +
                (e.PortStatus == psNone ? std::string("no such port")
                                        : std::string(PortStatusText(e.PortStatus))) +
                "; nothing was sent");
            return;
        case TSwitchOutcome::NotHeard:
            Add(port + ": no UBX or SiRF receiver heard; nothing was sent");
            return;
        case TSwitchOutcome::AlreadyNmea:
            Add(port + ": NMEA heard at " + rate + "; nothing was sent");
            return;
        default: break;
    }
    if (!e.ProtocolKnown) return;  // cancelled while listening
    std::string heard = port + ": " +
                        (e.Protocol == TBinaryProtocol::Ubx ? "u-blox UBX" : "SiRF binary") +
                        " messages heard at " + rate;
    // For UBX, the generation is added only when positive, with the version text beside it;
    // otherwise the version stands alone if there is one. Generation 8 and version "X" give "COM3:
    // u-blox UBX messages heard at 9600 Baud, generation 8 (X)". For SiRF neither is shown.
    if (e.Protocol == TBinaryProtocol::Ubx && e.Generation > 0)
        heard += ", generation " + std::to_string(e.Generation) + " (" + e.Version + ")";
    else if (e.Protocol == TBinaryProtocol::Ubx && !e.Version.empty())
        heard += " (" + e.Version + ")";
    Add(heard);
    for (const TSwitchMessage& m : e.Sent)
        Add("Sent " + m.Name + ": " + HexBytes(m.Bytes) + " - " + SwitchAnswerText(m.Answer));
    switch (e.Result) {
        case TSwitchOutcome::Switched:
            Add(port + ": switched to NMEA at " + rate);
            // SiRF is asked about first because its branch tells nothing of Saved or SaveAsked.
            // For UBX the order matters too: Saved wins, then an unconfirmed request to save, and
            // last the case where saving was not asked for.
            if (e.Protocol == TBinaryProtocol::Sirf)
                Add("The receiver keeps the setting in its battery-backed memory for as long as "
                    "that has power");
            else if (e.Saved)
                Add("Saved in the receiver's non-volatile memory");
            else if (e.SaveAsked)
                Add("Not saved: the receiver did not acknowledge storing it; a power cycle "
                    "undoes the change");
            else
                Add("Not saved: a power cycle undoes the change (--save stores it in the "
                    "receiver)");
            return;
        case TSwitchOutcome::Refused:
            Add(port + ": the receiver refused " + e.RefusedMessage + " (NAK); it still sends "
                "no NMEA");
            return;
        case TSwitchOutcome::NoNmea:
            Add(port + ": the receiver acknowledged the switch but sends no NMEA at " + rate);
            return;
        case TSwitchOutcome::NoAnswer:
            Add(port + ": no answer and no NMEA at " + rate);
            return;
        case TSwitchOutcome::RateTooHigh:
            Add(port + ": " + rate + " does not fit SiRF message 129 (its rate field holds at most " +
                std::to_string(sirf::HighestSwitchRate) +
                "); nothing was sent - set the receiver to 57600 Baud or below first, or switch "
                "it with its maker's tool (SiRFDemo)");
            return;
        // Both texts say that nothing was set; VersionAnswered tells a receiver that ignored this
        // one poll from one that answered neither.
        case TSwitchOutcome::PollUnanswered:
            Add(port + (e.VersionAnswered
                            ? ": the receiver did not answer UBX-CFG-PRT (poll); nothing was set"
                            : ": the receiver answered neither UBX-MON-VER nor UBX-CFG-PRT (poll); "
                              "nothing was set"));
            return;
        // A cancel after the protocol was recognised ends here: the lines above stay, and the
        // separate Cancelled event adds its own line.
        default: return;
    }
}

namespace {

std::string DateText(TUtcTime t) {
    // floor rounds towards the past, so a time before 1970 keeps its own day; a plain cast would
    // round it towards 1970 and give the next day. An hour before the epoch yields 1969-12-31.
    const auto days = std::chrono::floor<std::chrono::days>(t);
    const std::chrono::year_month_day ymd{days};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

std::string SecondsText(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

}  // namespace

std::string ReceiverText(const TReceiverIdentity& id) {
    std::string systems;
    for (const auto& s : id.Systems) systems += (systems.empty() ? "" : "+") + s;
    // When Told() is false, the satellite systems are all that is left to describe the receiver
    // by. With GPS and GLONASS heard the line is "Receiver: a GPS+GLONASS receiver; it does not
    // name itself".
    if (!id.Told())
        return systems.empty() ? std::string("Receiver: it does not name itself")
                               : "Receiver: a " + systems + " receiver; it does not name itself";
    std::string name = id.Maker;
    if (!id.Model.empty()) name += (name.empty() ? "" : " ") + id.Model;
    // "unnamed" covers a receiver that told a firmware or protocol version but neither maker nor
    // model. The parts follow in a fixed order and empty ones are dropped: maker A, model B1 and
    // firmware 2.0 with GPS give "Receiver: A B1, firmware 2.0 (GPS)".
    std::string line = "Receiver: " + (name.empty() ? std::string("unnamed") : name);
    if (!id.Firmware.empty()) line += ", firmware " + id.Firmware;
    if (!id.ProtocolVersion.empty()) line += ", protocol version " + id.ProtocolVersion;
    if (!systems.empty()) line += " (" + systems + ")";
    return line;
}

// Words a finding that was made elsewhere. Which fields are read depends on the code, so a code
// must come with its own fields filled in. A code without a case gives an empty text.
std::string HealthText(const THealthFinding& f) {
    switch (f.Code) {
        case THealthCode::NoFix:
            return "Hint: no valid fix in the " + SecondsText(f.Listened) +
                   " the receiver was heard; it needs open sky, and up to a minute for its first "
                   "fix (longer after weeks off or a long move)";
        case THealthCode::AntennaOpen:
            return "Hint: the receiver says its antenna is open (" + f.From +
                   "): no antenna is connected, or its cable or connector is broken";
        case THealthCode::AntennaShort:
            return "Hint: the receiver says its antenna is shorted (" + f.From +
                   "): check the antenna cable and connector for damage";
        case THealthCode::WeekRollover:
            // A receiver 1024 weeks behind that says 2004-10-01 gets the true date 2024-05-17,
            // 7168 days later; both dates and the week count come with the finding and have to
            // agree.
            return "Hint: the receiver's date " + DateText(f.ReceiverTime) + " is " +
                   std::to_string(f.WeeksBehind) +
                   " weeks behind (the GPS week number rollover); the true date is " +
                   DateText(f.CorrectedTime) +
                   ": its firmware needs updating, or the time program a correction";
        case THealthCode::NullPosition:
            return "Hint: the receiver reports a valid fix at 0,0: its position is not real "
                   "(a receiver still starting, or a simulation)";
        case THealthCode::ClockOffset:
            // The sign is told in words, so the duration is made positive first: an offset of
            // -2500 ms reads "2.5 s (the receiver behind)".
            return "Hint: the receiver's UTC and the computer's clock differ by " +
                   SecondsText(std::chrono::abs(f.Offset)) +
                   (f.Offset.count() < 0 ? " (the receiver behind)" : " (the receiver ahead)") +
                   ": set the computer's clock, or check the receiver's time";
        case THealthCode::StaleDate:
            return "Hint: the receiver's date " + DateText(f.ReceiverTime) +
                   " is years from the computer's " + DateText(f.ComputerTime) +
                   ": a recording or simulator replaying old data, or a receiver whose clock is "
                   "wrong";
    }
    return {};
}

// Three kinds of hint share one event and are told apart in this order: binary frames beside NMEA,
// NMEA from an unexpected talker, and a binary protocol alone. BesideNmea has to be tested before
// the protocol switch, which would otherwise advise turning NMEA on for a receiver that already
// sends it.
std::string HintText(const ev::Hint& hint) {
    // Ends in a dash and a space, so the advice can follow directly: " heard on COM4 at 9600 Baud
    // - ".
    const std::string where =
        " heard on " + ComPortName(hint.Number) + " at " + std::to_string(hint.Rate) + " Baud - ";
    if (hint.BesideNmea)
        return std::string("Hint: NMEA with ") + BesideName(hint.Protocol) + " frames" + where +
               "the receiver sends both on this port; a program that reads NMEA alone may "
               "stumble on the frames: turn the binary output off on this port if it does";
    if (!hint.Talkers.empty())
        return "Hint: NMEA sentences from talker " + hint.Talkers + where +
               "the receiver talks NMEA, but not as the GP sentences this search and older "
               "mapping programs look for: set its main talker ID to GP (u-blox: UBX-CFG-NMEA), "
               "or run quorvane-cli find other --quick, which takes any talker";
    switch (hint.Protocol) {
        case TBinaryProtocol::Garmin:
            return "Hint: Garmin binary packets" + where +
                   "choose \"Garmin\", or set the receiver's interface to NMEA";
        case TBinaryProtocol::Ubx:
            return "Hint: u-blox UBX binary messages" + where +
                   "enable NMEA output on this port of the receiver, e.g. with u-center or "
                   "UBX-CFG-PRT, or run: quorvane-cli switch-to-nmea " +
                   ComPortName(hint.Number);
        case TBinaryProtocol::Sirf:
            return "Hint: SiRF binary messages" + where +
                   "switch the receiver to NMEA mode, e.g. with gpsctl -n (gpsd-clients) or "
                   "SiRFDemo, or run: quorvane-cli switch-to-nmea " +
                   ComPortName(hint.Number);
        case TBinaryProtocol::Rtcm3:
            return "Hint: RTCM 3 correction messages" + where +
                   "the port carries corrections, not positions: set the receiver to send "
                   "NMEA on it, or search the port it sends NMEA on";
    }
    return {};
}

// The three texts are, in order, What, Nothing and Exchange. What ends in a comma for Garmin and
// Magellan because Render goes on with "on every usable port at once"; plain NMEA needs none. Its
// Exchange is empty, as no maker's exchange belongs to it.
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
    return {"NMEA data", "No NMEA receiver found on any port", ""};
}

const char* QuickOutcomeName(TQuickOutcome outcome) {
    switch (outcome) {
        case TQuickOutcome::Found: return "found";
        case TQuickOutcome::Silent: return "silent";
        case TQuickOutcome::NotNmea: return "not-nmea";
        case TQuickOutcome::Unopenable: return "unopenable";
        case TQuickOutcome::Stopped: break;
    }
    return "stopped";
}

// Tests the change from the special to the general: a Garmin USB unit, then a device that no COM
// number leads to, then a numbered port. `present` matters only to the arrival of a numbered port,
// where it turns "has appeared" into "is present".
std::string WatchChangeText(const plat::PortChange& change, const TPortEntry& entry,
                            bool present) {
    if (change.GarminUsb)
        return std::string("Garmin USB GPS receiver has ") + (change.Arrived ? "appeared" : "gone") +
               ": " + change.Device + (change.Arrived ? " (USB 091e:0003)" : "");
    if (change.Number == 0)
        return change.Device + (change.Arrived ? " has appeared, but no COM number leads to it"
                                               : " has gone");
    std::string line = ComPortName(change.Number) + (!change.Arrived ? " has gone"
                                                     : present      ? " is present"
                                                                    : " has appeared");
    if (!change.Device.empty()) line += ": " + change.Device;
    // A port that has gone is not looked up: its device is no longer there to describe, so the
    // line ends with what the change itself carried.
    if (!change.Arrived) return line;
    const portdetails::PortInfo info =
        portdetails::DescribePort(change.Number, entry.Status == psInUse);
    if (info.usb) {
        line += " (USB " + info.usb->vendorId + ":" + info.usb->productId;
        if (!info.knownAs.empty()) line += " " + info.knownAs;
        line += ")";
    }
    if (entry.Status != psOK) line += " - " + std::string(PortStatusText(entry.Status));
    return line;
}

// Builds one line from the state and whatever details were heard, for example "Fix: 3D (DGPS) - 8
// satellites used, 11 seen, HDOP 0.9, UTC 12:00:00". If no usable sentence came, the line says
// that instead of the details, so that "not known" is not taken for a receiver without a fix.
std::string FixText(const TNmeaFix& fix) {
    std::string line = "Fix: ";
    switch (fix.state) {
        case TNmeaFix::State::Unknown: line += "not known"; break;
        case TNmeaFix::State::None: line += "none yet"; break;
        case TNmeaFix::State::Fix:
            // Dimension 0 means a fix is known but not whether it is 2D or 3D, hence the plain
            // "yes".
            line += fix.dimension ? std::to_string(fix.dimension) + "D" : std::string("yes");
            if (!fix.kind.empty()) line += " (" + fix.kind + ")";
            break;
    }
    if (!fix.heard) return line + " - no GGA, GSA, GSV or RMC sentence with a valid checksum heard";
    std::vector<std::string> parts;
    // A negative count means not told, while 0 is a real answer and is shown. "satellites" is
    // written once, with whichever count comes first: "8 satellites used, 11 seen", or "11
    // satellites seen" when the used count is missing.
    if (fix.used >= 0) {
        parts.push_back(std::to_string(fix.used) + " satellites used");
        if (fix.seen >= 0) parts.push_back(std::to_string(fix.seen) + " seen");
    } else if (fix.seen >= 0) {
        parts.push_back(std::to_string(fix.seen) + " satellites seen");
    }
    if (!fix.hdop.empty()) parts.push_back("HDOP " + fix.hdop);
    if (!fix.utc.empty()) parts.push_back("UTC " + fix.utc);
    for (std::size_t i = 0; i < parts.size(); ++i) line += (i == 0 ? " - " : ", ") + parts[i];
    return line;
}

// ---- what stands behind a port, in words --------------------------------------------------

const char* const BrlttyFix =
    "brltty, the braille display driver, takes USB serial adapters it mistakes for braille "
    "displays: remove it (sudo apt remove brltty) if no braille display is used";

// Gives the reason a port cannot be used, worded to stand after "is in use, " or "COMn: ". A
// denial is told before a holder; with neither, the text is empty, so callers ask InUse() before
// building a line.
std::string HolderText(const portdetails::PortInfo& info) {
    if (info.denied) {
        // Joining the group is suggested only when it would help: the group has to be known and
        // allowed to use the device, and it must not be root, which is no group to join for the
        // sake of a serial port.
        if (!info.denied->group.empty() && info.denied->group != "root" &&
            info.denied->groupMayUse) {
            const std::string g = EscapeLine(info.denied->group);
            return "permission denied - add yourself to the " + g + " group (sudo usermod -aG " +
                   g + " $USER)";
        }
        return "permission denied - the device's owner and mode do not let you open it";
    }
    if (!info.holder) return {};
    const plat::PortHolder& h = *info.holder;
    using Why = plat::PortHolder::Why;
    switch (h.why) {
        case Why::Process:
            return "held by " +
                   (h.program.empty() ? std::string("a program") : EscapeLine(h.program)) +
                   " (pid " + std::to_string(h.pid) + ")";
        case Why::LockFile:
            return "locked by pid " + std::to_string(h.pid) + " (lock file " +
                   EscapeLine(h.lockFile) + ")";
        case Why::Console: return "it is the kernel's console";
        case Why::Exclusive: return "another program opened it for itself alone (exclusive mode)";
        case Why::Flock: return "another program holds a lock on it (flock)";
        case Why::SerialMouse:
            return "held by the serial mouse driver" +
                   (h.device.empty() ? std::string() : " (" + EscapeLine(h.device) + ")");
        case Why::None: break;
    }
    return "held by another program";
}

// Returns advice for the causes known by name and "" for others, which is what keeps HeldPortHint
// silent. `cause` is compared as a fixed word, so a new cause needs its name set in the port
// details and a branch here.
std::string HolderFix(const portdetails::PortInfo& info) {
    if (info.cause == "gpsd")
        return "gpsd is serving this receiver: read from gpsd instead (gpspipe -r, or a client "
               "on localhost:2947), or stop gpsd to use the port yourself";
    if (info.cause == "brltty") return BrlttyFix;
    // This text stops at "udev rule" because HeldPortHint appends the rule itself from
    // modemManagerRule when there is one.
    if (info.cause == "ModemManager")
        return "ModemManager probes new serial ports for modems: keep it off this port with a "
               "udev rule";
    if (info.cause == "sermouse") {
        // Windows' serenum takes a receiver that talks while Windows starts for a serial
        // mouse, and the mouse driver then keeps the port. The port's instance ID names its
        // registry key.
        const std::string key = info.instanceId.empty()
                                    ? std::string("the port's Device Parameters registry key")
                                    : "HKLM\\SYSTEM\\CurrentControlSet\\Enum\\" +
                                          EscapeLine(info.instanceId) + "\\Device Parameters";
        // Two steps are named, since disabling the mouse frees the port now, while the registry
        // value keeps it from being taken for a mouse again. Where no instance ID is known, the
        // key is described in words.
        return "Windows took the receiver for a serial mouse when it started: disable (do not "
               "uninstall) that mouse in Device Manager, and keep serenum off the port with the "
               "DWORD value SkipEnumerations = 0xffffffff in " + key;
    }
    return {};
}

// A short name of what stands behind the port, tested in the same order as HolderText: a denial
// wins over a holder. No holder and a holder without a reason both give "".
const char* HolderKind(const portdetails::PortInfo& info) {
    if (info.denied) return "permission";
    if (!info.holder) return "";
    using Why = plat::PortHolder::Why;
    switch (info.holder->why) {
        case Why::Process: return "process";
        case Why::LockFile: return "lock file";
        case Why::Console: return "console";
        case Why::Exclusive: return "exclusive";
        case Why::Flock: return "flock";
        case Why::SerialMouse: return "serial mouse";
        case Why::None: break;
    }
    return "";
}

// Empty unless the port is in use and HolderFix knows advice for its cause. UntriedReason in
// Commands.cpp relies on this: a non-empty hint makes it leave the port out of the "No usable
// port" line, because the hint follows by itself. Loosening the test here would drop ports from
// that line.
std::string HeldPortHint(const portdetails::PortInfo& info) {
    const std::string fix = HolderFix(info);
    if (!info.InUse() || fix.empty()) return {};
    std::string hint = "Hint: " + ComPortName(info.number) + " is in use, " + HolderText(info) +
                       " - " + fix;
    if (!info.modemManagerRule.empty()) hint += ": " + info.modemManagerRule;
    return hint;
}

namespace {

// What Device Manager's problem codes mean for a port, and the usual way out.
void WindowsProblem(unsigned code, std::string& why, std::string& fix) {
    // Set before the switch so that a code without a case still names its number; the default then
    // adds only general advice. UnportedWhy and UnportedFix both call this and use one of the two
    // strings, which keeps the reason and the way out of one code side by side.
    why = "problem code " + std::to_string(code);
    switch (code) {
        case 28:
            why = "no driver is installed for it (problem code 28)";
            fix = "install the adapter's driver (Windows Update, or its maker's: Prolific, FTDI, "
                  "Silicon Labs, WCH), then plug it in again";
            return;
        case 10:
            why = "it cannot start (problem code 10)";
            fix = "often a driver that refuses the chip (a PL2303 its driver no longer supports, "
                  "or a counterfeit): install a driver version that takes it, or use another "
                  "adapter";
            return;
        case 22:
            why = "it is disabled (problem code 22)";
            fix = "enable it in Device Manager";
            return;
        case 1:
            why = "it is not configured (problem code 1)";
            fix = "update its driver in Device Manager";
            return;
        case 43:
            why = "Windows stopped it after it reported a fault (problem code 43)";
            fix = "plug it in again, into another socket or with another cable";
            return;
        default:
            fix = "see the device's state in Device Manager";
            return;
    }
}

}  // namespace

namespace {

// The device itself, as the hint names it.
std::string UnportedName(const portdetails::UnportedReceiver& r) {
    std::string name;
    if (r.vendorId.empty()) {
        name = r.product.empty() ? std::string("A serial port device") : EscapeLine(r.product);
    } else {
        name = "USB " + EscapeLine(r.vendorId) + ":" + EscapeLine(r.productId);
        if (!r.knownAs.empty()) name += " " + r.knownAs;
        else if (!r.product.empty()) name += " " + EscapeLine(r.product);
    }
    return name;
}

}  // namespace

std::string UnportedWhat(const portdetails::UnportedReceiver& r) {
    return UnportedName(r) + " (" + (r.Windows() ? "" : "interface ") + EscapeLine(r.location) +
           ")";
}

// The reason alone, matching the advice UnportedFix gives for the same record; the two test their
// cases in the same order and have to be changed together.
std::string UnportedWhy(const portdetails::UnportedReceiver& r) {
    std::string why, fix;
    if (r.Windows()) {
        WindowsProblem(r.problem, why, fix);
        return why;
    }
    if (r.driver == "usbfs") {
        const std::string program = EscapeLine(r.holderProgram);
        // A pid of 0 means the holder was not identified. The program name may be missing even
        // when the pid is known, and "a program" then stands in.
        return r.holderPid ? "held through usbfs by " +
                                 (program.empty() ? std::string("a program") : program) +
                                 " (pid " + std::to_string(r.holderPid) + ")"
                           : std::string("held through usbfs by another program");
    }
    return "driver not loaded";
}

std::string UnportedFix(const portdetails::UnportedReceiver& r) {
    std::string why, fix;
    if (r.Windows()) {
        WindowsProblem(r.problem, why, fix);
        return fix;
    }
    // While a program holds the device through usbfs no kernel serial driver is bound to it, and
    // ending the program does not bind one by itself, hence the advice to plug the device in
    // again.
    if (r.driver == "usbfs")
        return r.holderProgram == "brltty"
                   ? std::string(BrlttyFix) + ", then plug the device in again"
                   : std::string("end that program, then plug the device in again");
    return r.module.empty() ? "no driver of this system is known to serve it"
                            : "sudo modprobe " + r.module;
}

// Joins name, reason and advice into one line, for example "Hint: USB 10c4:ea60 is plugged in but
// has no serial port: driver not loaded - sudo modprobe cp210x". On Windows it says "working COM
// port", since the reason there is a problem code of the device.
std::string UnportedHint(const portdetails::UnportedReceiver& r) {
    return "Hint: " + UnportedName(r) + " is plugged in but has no " +
           (r.Windows() ? "working COM port: " : "serial port: ") + UnportedWhy(r) + " - " +
           UnportedFix(r);
}

// ---- the watch's lines ----------------------------------------------------------------------

namespace {

// A name the system or the user gave (a link's target, a device): what cannot be shown as it
// is, is shown as \xNN; a tab too, since the line is a name's alone.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : EscapeLine(text)) {
        // The tab is replaced after EscapeLine has run; done before, the backslash of "\x09" would
        // itself go through the escaping.
        if (c == '\t') out += "\\x09";
        else out += c;
    }
    return out;
}

}  // namespace

std::string VanishedHint(const TVanishedPort& vanished) {
    // The cast drops fractions: 900 ms becomes 0 and reads "less than a second", 2900 ms reads "2
    // s".
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(vanished.After).count();
    std::string port =
        vanished.Number > 0 ? ComPortName(vanished.Number) : Printable(vanished.Device);
    if (vanished.Number > 0 && !vanished.Device.empty())
        port += " (" + Printable(vanished.Device) + ")";
    return "Hint: " + port + " vanished " +
           (seconds < 1 ? std::string("less than a second") : std::to_string(seconds) + " s") +
           " after it appeared, and brltty runs - " + BrlttyFix;
}

// Gives the line for one change and keeps what the removal line will need. An arrival looks the
// device up and stores its description under the COM number; the removal reads it back, as the
// device can no longer be asked by then. So the changes have to pass through the same object in
// the order they happen: "COM5 has appeared (USB 10c4:ea60)", later "COM5 has gone (USB
// 10c4:ea60)".
std::string TPortChangeLines::Line(const plat::PortChange& change) {
    if (!change.Notice.empty()) return "Watching for ports: " + Printable(change.Notice);
    if (change.GarminUsb)
        return std::string("Garmin USB GPS receiver") +
               (change.Arrived ? " has appeared (USB 091e:0003)" : " has gone");
    if (change.Number == 0)
        return Printable(change.Device) +
               (change.Arrived ? " has appeared, but no COM number leads to it" : " has gone");
    const std::string port = ComPortName(change.Number);
    if (!change.Arrived) {
        // A port whose arrival did not pass through here has no entry and goes without a
        // description.
        const auto it = described_.find(change.Number);
        const std::string line = port + " has gone" + (it != described_.end() ? it->second : "");
        // Erased after the line has copied the text. The number may next go to another device,
        // which must not inherit this description.
        if (it != described_.end()) described_.erase(it);
        return line;
    }
    std::string about;
    const plat::PortDevice device = plat::DescribeComPort(change.Number, false);
    // The USB numbers are preferred to the device name the change carries; with neither, the
    // brackets are left out.
    if (device.usb) {
        about = "USB " + Printable(device.usb->vendorId) + ":" + Printable(device.usb->productId);
        const std::string known = KnownUsbDevice(device.usb->vendorId, device.usb->productId);
        if (!known.empty()) about += " " + known;
    } else if (!change.Device.empty()) {
        about = Printable(change.Device);
    }
    if (!about.empty()) about = " (" + about + ")";
    // Stored with its leading space and brackets, ready to append, and also when empty, so that it
    // replaces what an earlier device left under the same number.
    described_[change.Number] = about;
    return port + " has appeared" + about;
}
