/*
 * Turns search events into the lines of a text report and a few status captions. Render picks a
 * case by the event's type; short ones are written in place, while serial finds, quick-search
 * ports and protocol switches go to their own Write methods. Lines go out through Add, and
 * captions through SetStatus, which remembers what is shown and drops repeats. The free functions
 * further down hold the wording for hints, outcomes, answers and port changes and keep no state;
 * some of them serve Render as well.
 */
#include "app/Report.h"

#include <variant>

#include "app/PortDetails.h"
#include "gps/ReceiverSwitch.h"


namespace {

// Overloads for std::visit, one lambda per event type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide: lets Render write Overloaded{...} without naming the lambdas' types.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

const char* const CheckingComPorts = "Checking Com Ports";

}  // namespace

void TReport::Render(const TSearchEvent& event) {
    // std::visit needs an overload for every alternative of the event, so a new event type does
    // not compile until it has a case here, even an empty one.
    std::visit(
        Overloaded{
            [&](const ev::PortListed& e) {
                Add(ComPortName(e.Number) + "  " + PortStatusText(e.Status));
            },
            [&](const ev::SearchStarted& e) {
                // The blank lines are part of the layout. The NMEA and Magellan serial headings
                // end without one because PortStarted adds one for each port; the Garmin serial
                // search gets none there and so adds its own here. The Garmin USB search leaves
                // caption 4 as it was.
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
                // The Garmin serial line leaves out the rate, as that search asks at just one. A
                // missed Magellan drive adds no line at all.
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
                // The connection decides which fields are read: Drive for a disk, Description for
                // USB, and port, rate and kind for a serial find. The USB block carries its own
                // advice, since it has no port or rate to set.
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
                // Dropping the first three characters keeps the text from the colon on, so "Fix:
                // none" becomes "Fix on ", the port name and ": none". This relies on FixText
                // starting with "Fix:".
                const std::string text = FixText(e.Fix);  // "Fix: ..."
                Add(e.NamePort ? "Fix on " + ComPortName(e.Number) + text.substr(3) : text);
            },
            [&](const ev::Hint& e) { Add(HintText(e)); },
            [&](const ev::HeldPort& e) { Add(e.Text); },
            [&](const ev::UnportedDevice& e) { Add(e.Text); },
            [&](const ev::ReportCleared&) { Cleared.Emit(); },
            [&](const ev::StatusCleared&) {
                // SetStatus passes on an empty caption even when it was empty before, so all four
                // labels are told each time.
                for (int label : {1, 2, 3, 4}) SetStatus(label, "");
            },
            [&](const ev::QuickStarted& e) {
                // The names are joined with commas. With no ports the line ends in "none", and the
                // caption reads "Listening on 0 ports".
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
                // After a find there is nothing to add, because the lines for the ports have
                // already been written.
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
                // The separator goes before every entry but the first, so a single port gives no
                // semicolon.
                for (std::size_t i = 0; i < e.Ports.size(); ++i)
                    line += (i ? "; " : "") + ComPortName(e.Ports[i].first) + " " + e.Ports[i].second;
                Add(line);
            },
        },
        event);
}

// Writes the block for a receiver on a serial port, framed by separator lines: what was heard or
// the receiver's description, then the find line, then the settings to enter.
void TReport::WriteSerialFind(const ev::ReceiverFound& found) {
    const std::string port = ComPortName(found.Number);
    const std::string rate = std::to_string(found.Rate);
    Add("");
    Add(SeparatorLine);
    // An NMEA find shows the echoed lines, since it has no exchange to describe the receiver. In
    // the other branch every kind but Garmin is called Magellan, so a further kind would need its
    // own name here.
    if (found.Kind == TGpsKind::Nmea) {
        for (const auto& line : found.Heard) Add(line);
        Add("");
        Add("NMEA Input found on Com Port : " + port + " at " + rate + " Baud");
    } else {
        Add(found.Description);
        Add("");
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

// Takes port and rate as finished text, so the settings show the same strings as the find line
// above them.
void TReport::WriteConfigurationAdvice(const std::string& port, const std::string& rate) {
    Add("In Tessarine Configuration set the following :");
    Add("");
    Add("Com Port to " + port);
    Add("Baud Rate to " + rate);
    Add("Parity to None");
    Add("Stop Bits to 1");
}


// Labels count from 1, so label 4 is stored at index 3. A label of 0 or one past the end makes
// at() throw std::out_of_range.
void TReport::SetStatus(int label, const std::string& caption) {
    std::string& shown = status_.at(static_cast<std::size_t>(label - 1));
    // An emptying is always told: whoever shows the line may have shown something else.
    if (shown == caption && !caption.empty()) return;
    // Stored before the signal goes out, so a handler that sets the same non-empty caption again
    // returns at the check above instead of looping.
    shown = caption;
    StatusChanged.Emit(label, caption);
}

// Writes what one port of the quick search came to, each line led by the port name: first the
// messages of the exchange, then a failed exchange, then the outcome.
void TReport::WriteQuickPort(const ev::QuickPortEnded& e) {
    const std::string port = ComPortName(e.Number);
    // The pointer stays valid after the temporary is gone, because the wording consists of string
    // literals.
    const char* exchange = QuickWording(e.Kind).Exchange;
    for (const auto& message : e.Messages) Add(port + ": " + message);
    // A failed exchange is told only when the port ended without a find and was not stopped. A
    // port where Garmin did not answer but NMEA was found shows only the find. An NMEA search has
    // 0 exchange rates, which also keeps its empty exchange name out of the text.
    if (e.Result != TQuickOutcome::Found && e.Result != TQuickOutcome::Stopped &&
        e.ExchangeRates > 0)
        Add(port + ": no " + exchange + " answer at " + std::to_string(e.ExchangeRates) +
            (e.ExchangeRates == 1 ? " rate" : " rates"));
    switch (e.Result) {
        case TQuickOutcome::Found:
            // A find with Told unset adds no line here. Exchanged tells whether the receiver
            // answered its own protocol or was found by its NMEA.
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
        // A stopped port gives no verdict, so at most its messages are shown.
        case TQuickOutcome::Stopped:
            return;
    }
}

namespace {

// A binary protocol as a hint names it beside NMEA.
const char* BesideName(TBinaryProtocol protocol) {
    // Without a default, a compiler that checks enum switches can point out a protocol with no
    // case. At run time such a value would come out as RTCM 3.
    switch (protocol) {
        case TBinaryProtocol::Ubx: return "u-blox UBX";
        case TBinaryProtocol::Sirf: return "SiRF binary";
        case TBinaryProtocol::Garmin: return "Garmin binary";
        case TBinaryProtocol::Rtcm3: break;
    }
    return "RTCM 3";
}

}  // namespace

// Words one message's answer for the "Sent" lines of WriteSwitch. None and any value without a
// case come out as "no answer".
const char* SwitchAnswerText(TSwitchAnswer answer) {
    switch (answer) {
        case TSwitchAnswer::Answered: return "answered";
        case TSwitchAnswer::Acknowledged: return "acknowledged";
        case TSwitchAnswer::Refused: return "refused (NAK)";
        case TSwitchAnswer::None: break;
    }
    return "no answer";
}

// Reports an attempt to switch a receiver to NMEA in two stages. Outcomes that ended before a
// binary receiver was heard get one line and return. The rest share the lines on what was heard
// and sent, then get a line for their own outcome.
void TReport::WriteSwitch(const ev::SwitchEnded& e) {
    const std::string port = ComPortName(e.Number);
    const std::string rate = std::to_string(e.Rate) + " Baud";
    switch (e.Result) {
        case TSwitchOutcome::NoPort:
            // A port that does not exist gets its own words; any other status uses the common
            // status text.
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
    // The lines below read Protocol, which means nothing until a receiver has been recognised, so
    // this check has to come before them.
    if (!e.ProtocolKnown) return;  // cancelled while listening
    std::string heard = port + ": " +
                        (e.Protocol == TBinaryProtocol::Ubx ? "u-blox UBX" : "SiRF binary") +
                        " messages heard at " + rate;
    // The generation is shown only when it is above 0. Generation 8 with version "X" adds ",
    // generation 8 (X)"; generation 0 with the same version adds just " (X)". With neither, or for
    // SiRF, nothing is added.
    if (e.Protocol == TBinaryProtocol::Ubx && e.Generation > 0)
        heard += ", generation " + std::to_string(e.Generation) + " (" + e.Version + ")";
    else if (e.Protocol == TBinaryProtocol::Ubx && !e.Version.empty())
        heard += " (" + e.Version + ")";
    Add(heard);
    // Each message is listed with its bytes in hex and its own answer, ahead of the outcome, so a
    // refusal can be traced to the message that met it. If nothing was sent, no line appears.
    for (const TSwitchMessage& m : e.Sent)
        Add("Sent " + m.Name + ": " + HexBytes(m.Bytes) + " - " + SwitchAnswerText(m.Answer));
    switch (e.Result) {
        case TSwitchOutcome::Switched:
            Add(port + ": switched to NMEA at " + rate);
            // The order of the tests matters. SiRF comes first, so Saved and SaveAsked do not
            // affect its text. Saved comes before SaveAsked, so the line about a missing
            // acknowledgement appears only when saving was asked for and did not succeed.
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
        // The limit in the text comes from sirf::HighestSwitchRate, but the 57600 in the advice is
        // written out, so a change to the constant means checking the advice as well.
        case TSwitchOutcome::RateTooHigh:
            Add(port + ": " + rate + " does not fit SiRF message 129 (its rate field holds at most " +
                std::to_string(sirf::HighestSwitchRate) +
                "); nothing was sent - set the receiver to 57600 Baud or below first, or switch "
                "it with its maker's tool (SiRFDemo)");
            return;
        // VersionAnswered separates a receiver that answered the version request but not the port
        // poll from one that answered neither.
        case TSwitchOutcome::PollUnanswered:
            Add(port + (e.VersionAnswered
                            ? ": the receiver did not answer UBX-CFG-PRT (poll); nothing was set"
                            : ": the receiver answered neither UBX-MON-VER nor UBX-CFG-PRT (poll); "
                              "nothing was set"));
            return;
        // Other outcomes, such as a cancel after the receiver was heard, end with the lines
        // already written.
        default: return;
    }
}

// Builds the hint for something heard that is not plain NMEA from a GP talker. The tests go from
// special to general: binary frames beside NMEA, then NMEA from other talkers, then a binary
// protocol by itself.
std::string HintText(const ev::Hint& hint) {
    // Shared by all the hints: it starts with a space and ends with a dash, so it fits between
    // what was heard and the advice.
    const std::string where =
        " heard on " + ComPortName(hint.Number) + " at " + std::to_string(hint.Rate) + " Baud - ";
    if (hint.BesideNmea)
        return std::string("Hint: NMEA with ") + BesideName(hint.Protocol) + " frames" + where +
               "the receiver sends both on this port; a program that reads NMEA alone may "
               "stumble on the frames: turn the binary output off on this port if it does";
    // With talkers given, Protocol is not looked at, because what was heard is NMEA and the advice
    // concerns the talker ID.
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
    // Reached only for a protocol value without a case. Render would then add an empty line.
    return {};
}

// Gives the phrases of a quick search for one kind: what is looked for, the line for no find, and
// the name of the kind's exchange. The first goes straight after "Quick search for ", so the
// two-part phrases end in a comma: "Quick search for Garmin receivers, then NMEA data, on every
// usable port at once". The exchange name is empty for NMEA.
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

// Gives an outcome as one lower-case word without spaces. A value without a case comes out as
// "stopped".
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

// Words one change in the ports. A Garmin USB receiver is handled first, then a device without a
// COM number, and last a numbered port, the only kind for which entry and present are read.
std::string WatchChangeText(const plat::PortChange& change, const TPortEntry& entry,
                            bool present) {
    if (change.GarminUsb)
        return std::string("Garmin USB GPS receiver has ") + (change.Arrived ? "appeared" : "gone") +
               ": " + change.Device + (change.Arrived ? " (USB 091e:0003)" : "");
    if (change.Number == 0)
        return change.Device + (change.Arrived ? " has appeared, but no COM number leads to it"
                                               : " has gone");
    // The flag present matters only for an arrival, where it tells a port that is simply there
    // from one that has just appeared. A departure reads " has gone" whatever its value.
    std::string line = ComPortName(change.Number) + (!change.Arrived ? " has gone"
                                                     : present      ? " is present"
                                                                    : " has appeared");
    if (!change.Device.empty()) line += ": " + change.Device;
    // A port that has gone returns here, before its details are looked up and its status is added;
    // both describe a port that is there.
    if (!change.Arrived) return line;
    const portdetails::PortInfo info =
        portdetails::DescribePort(change.Number, entry.Status == psInUse);
    // Ports without USB details skip this part. Vendor 1234, product 5678 and a known name "X" add
    // " (USB 1234:5678 X)"; without the name it is " (USB 1234:5678)".
    if (info.usb) {
        line += " (USB " + info.usb->vendorId + ":" + info.usb->productId;
        if (!info.usb->knownAs.empty()) line += " " + info.usb->knownAs;
        line += ")";
    }
    // A usable port needs no remark. Any other status is put at the end, so a port that arrives
    // already in use says so on the same line.
    if (entry.Status != psOK) line += " - " + std::string(PortStatusText(entry.Status));
    return line;
}
