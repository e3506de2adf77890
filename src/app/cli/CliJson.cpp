/*
 * Turns the results of the port list, the searches, the switch to NMEA and the watch into JSON
 * text, and returns it for the caller to print. Whole commands become one indented document, while
 * watch events become one compact line each. Both are put together from the same builders for
 * ports, receivers and hints, so a receiver has the same shape in a search and in a watch. Empty
 * text generally becomes null rather than a missing key, and text that may not be UTF-8 is
 * converted on the way in.
 */
#include "app/cli/CliJson.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <string_view>

#include "app/system/PortDetails.h"
#include "app/commands/Report.h"
#include "app/cli/CliPortInfo.h"
#include "app/cli/CliProgram.h"
#include "gps/ReceiverSwitch.h"
#include "platform/Platform.h"

namespace cli {

// Keys in the order a reader expects them, not sorted.
using json = nlohmann::ordered_json;

namespace {

// Empty means unknown here, so the key stays in the object with a null value and readers need not
// test whether it exists.
json OrNull(const std::string& s) { return s.empty() ? json(nullptr) : json(BytesToUtf8(s)); }

json PortObject(int n, std::int32_t status) {
    const portdetails::PortInfo info = portdetails::DescribePort(n, status == psInUse);
    // "usb" and "inUse" are put in as null first and filled below. An ordered object keeps a key
    // where it was first inserted, so the later assignment does not move them to the end.
    json port = {
        {"port", ComPortName(n)},
        {"number", n},
        {"state", PortStatusText(status)},
        {"report", ComPortName(n) + "  " + PortStatusText(status)},
        {"device", OrNull(info.device)},
        {"dosdevicesEntry", OrNull(info.entry)},
        {"byId", OrNull(info.byId)},
        {"numberedLikeWine", !info.device.empty() && info.entry.empty()},
        {"driver", OrNull(info.driver)},
        {"friendlyName", OrNull(info.friendlyName)},
        {"instanceId", OrNull(info.instanceId)},
        {"usb", nullptr},
        {"inUse", nullptr},
        {"modemManagerRule", OrNull(info.modemManagerRule)},
    };
    if (info.usb) {
        const plat::PortUsbDevice& u = *info.usb;
        port["usb"] = {{"vendorId", u.vendorId},         {"productId", u.productId},
                       {"knownAs", OrNull(info.knownAs)},  {"manufacturer", OrNull(u.manufacturer)},
                       {"product", OrNull(u.product)},     {"serial", OrNull(u.serial)}};
    }
    if (info.InUse()) {
        // A port this user may not open is not theirs to blame on whoever else has it open.
        const plat::PortHolder h =
            info.denied ? plat::PortHolder{} : info.holder.value_or(plat::PortHolder{});
        using Why = plat::PortHolder::Why;
        // Program, lock file and device each belong to a different reason, so at most one of them
        // is not null. For a denied port the holder is an empty one, while the text, cause and fix
        // still come from `info`.
        port["inUse"] = {{"reason", OrNull(HolderKind(info))},
                         {"pid", h.pid > 0 ? json(h.pid) : json(nullptr)},
                         {"program", OrNull(h.why == Why::Process ? h.program : "")},
                         {"lockFile", OrNull(h.why == Why::LockFile ? h.lockFile : "")},
                         {"device", OrNull(h.why == Why::SerialMouse ? h.device : "")},
                         {"text", HolderText(info)},
                         {"cause", OrNull(info.cause)},
                         {"fix", OrNull(HolderFix(info))}};
    }
    return port;
}

// Without the replace handler the library throws on a string that is not valid UTF-8, and the
// whole document would be lost for one odd byte.
std::string Dump(const json& doc) {
    // Device paths and sysfs strings are bytes, not always UTF-8: replace what is not.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceAt(std::string_view s) {
    // The cast matters where char is signed: a byte such as 0xe2 would be negative and fail every
    // range test below. `s` must not be empty, as its first byte is read at once; BytesToUtf8 sees
    // to that.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    // 0xc0 and 0xc1 could only begin overlong forms, so the two-byte range starts at 0xc2. ASCII
    // and stray continuation bytes match no branch and give 0.
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        // The limits on the second byte shut out the bad forms: e0 80 80 is overlong and fails the
        // low limit of a0, and ed a0 80 would be the surrogate U+D800 and fails the high limit of
        // 9f.
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        // f4 8f bf bf is U+10FFFF, the last code point, so a second byte above 8f after f4 is
        // refused.
        if (c == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the text gives 0 and nothing
    // past the end is read.
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    return length;
}

}  // namespace

// Keeps well-formed UTF-8 as it is and reads every other byte as Latin-1, so no byte is dropped.
// The output is always valid UTF-8, and converting it a second time changes nothing.
std::string BytesToUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto c = static_cast<unsigned char>(rest.front());
        if (c < 0x80) {
            out += rest.front();
            rest.remove_prefix(1);
        } else if (const std::size_t n = Utf8SequenceAt(rest)) {
            out.append(rest.data(), n);
            rest.remove_prefix(n);
        } else {
            // A lone 0xe9 becomes 0xc0 | 3 and 0x80 | 0x29, that is c3 a9, the letter é. Only this
            // one byte is taken, so a good sequence right after it is still recognised.
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
            rest.remove_prefix(1);
        }
    }
    return out;
}

std::string PortsDocument(std::span<const TPortEntry> ports) {
    json list = json::array();
    // The index is the port number, so slot 0 is passed over; a span of one entry or none gives an
    // empty list and with it the note.
    for (std::size_t n = 1; n < ports.size(); ++n)
        if (ports[n].Exists == 1) list.push_back(PortObject(static_cast<int>(n), ports[n].Status));
    json doc = {{"command", "ports"}, {"ports", list}};
    if (list.empty()) doc["note"] = NoPortsNote();
    return Dump(doc);
}

namespace {

const char* KindName(TGpsKind kind) {
    switch (kind) {
        case TGpsKind::Nmea: return "NMEA";
        case TGpsKind::Magellan: return "Magellan";
        case TGpsKind::Garmin: return "Garmin";
    }
    // Reached only by a value outside the three kinds; the switch has no default, which lets a
    // compiler warn when a kind is added without a name.
    return "";
}

// The keys depend on the connection: a USB receiver has a description but no port, a drive has
// only its drive, and a serial one has port, rate and device names. Readers should look at
// "connection" first.
json ReceiverObject(const ev::ReceiverFound& found) {
    switch (found.Connection) {
        case TConnection::Usb:
            return {{"type", KindName(found.Kind)},
                    {"connection", "usb"},
                    {"description", OrNull(found.Description)}};
        case TConnection::Drive:
            return {{"type", KindName(found.Kind)},
                    {"connection", "drive"},
                    {"drive", BytesToUtf8(found.Drive)}};
        case TConnection::Serial:
            break;
    }
    const portdetails::PortInfo info = portdetails::DescribePort(found.Number, false);
    return {{"type", KindName(found.Kind)},
            {"connection", "serial"},
            {"port", ComPortName(found.Number)},
            {"number", found.Number},
            {"rate", found.Rate},
            {"device", OrNull(info.device)},
            {"byId", OrNull(info.byId)},
            {"description", OrNull(found.Description)}};
}

// The two counts use a negative number for unknown, so 0 satellites is written as 0, while a
// dimension of 0 means unknown and becomes null.
json FixObject(const TNmeaFix& fix) {
    const char* state = fix.state == TNmeaFix::State::Fix    ? "fix"
                        : fix.state == TNmeaFix::State::None ? "none"
                                                             : "unknown";
    // The HDOP as a number: its text is digits and at most one point.
    json hdop = nullptr;
    double value = 0;
    const char* end = fix.hdop.data() + fix.hdop.size();
    // The number counts only if the parser reached the end of the text: "1.2" gives 1.2, "1.2x"
    // stays null. The test for empty text is needed because parsing nothing also ends at the end,
    // and would give an HDOP of 0.
    if (!fix.hdop.empty() && std::from_chars(fix.hdop.data(), end, value).ptr == end) hdop = value;
    return {{"state", state},
            {"dimension", fix.dimension ? json(fix.dimension) : json(nullptr)},
            {"kind", OrNull(fix.kind)},
            {"satellitesUsed", fix.used >= 0 ? json(fix.used) : json(nullptr)},
            {"satellitesSeen", fix.seen >= 0 ? json(fix.seen) : json(nullptr)},
            {"hdop", hdop},
            {"utc", OrNull(fix.utc)},
            {"text", FixText(fix)}};
}

// What the receiver said of itself; each value null where it did not say it.
json IdentityObject(const TReceiverIdentity& id) {
    return {{"maker", OrNull(id.Maker)},
            {"model", OrNull(id.Model)},
            {"firmware", OrNull(id.Firmware)},
            {"protocolVersion", OrNull(id.ProtocolVersion)},
            {"from", id.From},
            {"systems", id.Systems},
            {"text", ReceiverText(id)}};
}

}  // namespace

namespace {

// The hints after a search's lines: what was heard, then the ports skipped as held.
json HintList(const std::vector<ev::Hint>& hints, const std::vector<SkippedPortHint>& skipped) {
    json hintList = json::array();
    for (const auto& hint : hints) {
        // A hint with talkers was heard as NMEA; one without is named by its binary protocol. The
        // talkers and "besideNmea" are added only where they apply, so their keys can be missing.
        json h = {{"protocol", hint.Talkers.empty() ? BinaryProtocolName(hint.Protocol) : "NMEA"},
                  {"port", ComPortName(hint.Number)},
                  {"number", hint.Number},
                  {"rate", hint.Rate},
                  {"text", HintText(hint)}};
        if (!hint.Talkers.empty()) h["talkers"] = hint.Talkers;
        if (hint.BesideNmea) h["besideNmea"] = true;
        hintList.push_back(h);
    }
    // Skipped ports share the list but have a null protocol and rate and carry a "cause", which
    // the heard hints do not have. A number of 0 or less means the port has none, and both port
    // keys become null.
    for (const auto& port : skipped)
        hintList.push_back({{"protocol", nullptr},
                            {"cause", port.cause},
                            {"port", port.number > 0 ? json(ComPortName(port.number)) : json(nullptr)},
                            {"number", port.number > 0 ? json(port.number) : json(nullptr)},
                            {"rate", nullptr},
                            {"text", BytesToUtf8(port.text)}});
    return hintList;
}

// A receiver's object, with its fix line where one was read for its port.
json ReceiverWithFix(const ev::ReceiverFound& receiver, const std::vector<ev::FixStatus>& fixes) {
    json r = ReceiverObject(receiver);
    // The first fix with the receiver's number is taken, and only for a serial receiver, as the
    // number says nothing for the other connections. Without a match the three keys are missing;
    // with one, "health" is an array even when there are no findings.
    for (const auto& fix : fixes)
        if (fix.Number == receiver.Number && receiver.Connection == TConnection::Serial) {
            r["fix"] = FixObject(fix.Fix);
            r["identity"] = IdentityObject(fix.Identity);
            json health = json::array();
            for (const auto& finding : fix.Health)
                health.push_back({{"code", HealthCodeName(finding.Code)}, {"text", HealthText(finding)}});
            r["health"] = health;
            break;
        }
    return r;
}

}  // namespace

// A null pointer and an empty list differ here: a null `every` or `ports` leaves its key out,
// while an empty list gives an empty array. "found" follows `receiver` alone, so a cancelled
// search that had already found one says true for both.
std::string FindDocument(const std::string& type, const std::vector<std::string>& report,
                         const ev::ReceiverFound* receiver, bool cancelled,
                         const std::vector<ev::Hint>& hints,
                         const std::vector<ev::FixStatus>& fixes,
                         const std::vector<ev::ReceiverFound>* every,
                         const std::vector<SkippedPortHint>& skipped,
                         const std::vector<ev::QuickPortEnded>* ports) {
    json lines = json::array();
    for (const auto& line : report) lines.push_back(BytesToUtf8(line));
    const json hintList = HintList(hints, skipped);
    json doc = {{"command", "find"},
                {"type", type},
                {"found", receiver != nullptr},
                {"cancelled", cancelled},
                {"receiver", receiver ? ReceiverWithFix(*receiver, fixes) : json(nullptr)},
                {"hints", hintList},
                {"report", lines}};
    if (every) {
        json receivers = json::array();
        for (const auto& r : *every) receivers.push_back(ReceiverWithFix(r, fixes));
        doc["receivers"] = receivers;
    }
    if (ports) {
        json list = json::array();
        for (const auto& p : *ports) {
            // Protocol, rate and answer are given for a found port only. Found without an exchange
            // means NMEA was heard; found by an exchange at 9600 with the Garmin kind gives
            // "Garmin" and 9600.
            const bool found = p.Result == TQuickOutcome::Found;
            list.push_back({{"port", ComPortName(p.Number)},
                            {"number", p.Number},
                            {"outcome", QuickOutcomeName(p.Result)},
                            {"protocol", !found ? json(nullptr)
                                         : !p.Exchanged ? json("NMEA")
                                         : json(p.Kind == TGpsKind::Garmin ? "Garmin" : "Magellan")},
                            {"rate", found ? json(p.Rate) : json(nullptr)},
                            {"exchangeRates", p.ExchangeRates},
                            {"ratesTried", p.RatesTried},
                            {"ratesRefused", p.RatesRefused},
                            {"answer", found && p.Told}});
        }
        doc["ports"] = list;
    }
    return Dump(doc);
}

namespace {

// An indent of -1 puts the object on one line, and line breaks inside strings are escaped, so a
// reader can take each line as one complete event.
std::string Line(const json& object) {
    return object.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

namespace {

const char* SwitchOutcomeName(TSwitchOutcome outcome) {
    switch (outcome) {
        case TSwitchOutcome::Switched: return "switched";
        case TSwitchOutcome::AlreadyNmea: return "already-nmea";
        case TSwitchOutcome::NotHeard: return "not-heard";
        case TSwitchOutcome::NoPort: return "no-port";
        case TSwitchOutcome::Refused: return "refused";
        case TSwitchOutcome::NoNmea: return "no-nmea";
        case TSwitchOutcome::NoAnswer: return "no-answer";
        case TSwitchOutcome::RateTooHigh: return "rate-too-high";
        case TSwitchOutcome::PollUnanswered: return "poll-unanswered";
        // Leaves the switch for the shared return below, which also serves any value without a
        // case.
        case TSwitchOutcome::Cancelled: break;
    }
    return "cancelled";
}

}  // namespace

// A cancel overrides the outcome: "switched" is then false whatever `ended` holds, but the
// messages sent and "saved" are still told from it. A null `ended` also gives the outcome
// "cancelled", with nothing sent and the protocol, rate, generation and version null.
std::string SwitchDocument(int number, const std::vector<std::string>& report,
                           const ev::SwitchEnded* ended, bool cancelled) {
    json lines = json::array();
    for (const auto& line : report) lines.push_back(BytesToUtf8(line));
    json sent = json::array();
    if (ended)
        for (const TSwitchMessage& m : ended->Sent)
            sent.push_back({{"message", m.Name},
                            {"hex", HexBytes(m.Bytes)},
                            {"answer", SwitchAnswerText(m.Answer)}});
    const bool known = ended && ended->ProtocolKnown;
    // Generation and version are given for a known u-blox protocol only; for others they are null
    // even if `ended` holds a value.
    const bool ubxKnown = known && ended->Protocol == TBinaryProtocol::Ubx;
    const json doc = {
        {"command", "switch-to-nmea"},
        {"port", ComPortName(number)},
        {"outcome", cancelled || !ended ? "cancelled" : SwitchOutcomeName(ended->Result)},
        {"switched", !cancelled && ended && ended->Result == TSwitchOutcome::Switched},
        {"cancelled", cancelled},
        {"protocol", known ? json(BinaryProtocolName(ended->Protocol)) : json(nullptr)},
        {"rate", ended && ended->Rate ? json(ended->Rate) : json(nullptr)},
        {"generation", ubxKnown && ended->Generation ? json(ended->Generation) : json(nullptr)},
        {"version", ubxKnown ? OrNull(ended->Version) : json(nullptr)},
        {"sent", sent},
        {"saved", ended && ended->Saved},
        {"report", lines}};
    return Dump(doc);
}

// An empty command becomes null, for an error met before a command was known. The exit status is
// repeated in the document, so a reader has it beside the error text.
std::string UsageErrorDocument(const std::string& command, const std::string& error,
                               const std::string& help) {
    const json doc = {{"command", command.empty() ? json(nullptr) : json(command)},
                      {"error", BytesToUtf8(error)},
                      {"help", help},
                      {"exitStatus", ExitUsage}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string WatchStartLine(const std::vector<std::string>& sources, const std::string& type) {
    return Line({{"event", "watching"},
                 {"sources", sources},
                 {"type", type.empty() ? json(nullptr) : json(type)}});
}

std::string PortChangeLine(bool arrived, int number, const std::string& device,
                           const std::string& source, std::int32_t status, bool garminUsb,
                           bool present) {
    // `present` is tested first, so a port that was there already is "present" even when `arrived`
    // is true as well.
    json line = {{"event", present ? "present" : arrived ? "arrived" : "removed"},
                 {"source", source}};
    if (garminUsb) line["usb"] = {{"vendorId", "091e"}, {"productId", "0003"},
                                  {"knownAs", KnownUsbDevice("091e", "0003")}};
    // Only a numbered port that is there gets the full description. A removed port, or a device
    // without a number, gets just the port, number and device, with null for what is missing.
    if (number > 0 && arrived) {
        json port = PortObject(number, status);
        port.erase("report");
        // The description may know no device for the port; the name that came with the change then
        // fills the gap.
        if (port["device"].is_null()) port["device"] = OrNull(device);
        // Adds the port's keys after the event and source; a key already in the line would take
        // the port's value.
        line.update(port);
    } else {
        line.update({{"port", number > 0 ? json(ComPortName(number)) : json(nullptr)},
                     {"number", number > 0 ? json(number) : json(nullptr)},
                     {"device", OrNull(device)}});
    }
    return Line(line);
}

// A hint may concern a device without a port number; the port keys are then null and `device` is
// what names it.
std::string WatchHintLine(int number, const std::string& device, const std::string& cause,
                          const std::string& text) {
    return Line({{"event", "hint"},
                 {"port", number > 0 ? json(ComPortName(number)) : json(nullptr)},
                 {"number", number > 0 ? json(number) : json(nullptr)},
                 {"device", OrNull(device)},
                 {"cause", cause},
                 {"text", BytesToUtf8(text)}});
}

std::string WatchSearchLine(const std::string& type, int number,
                            const std::vector<std::string>& report,
                            const ev::ReceiverFound* receiver, bool cancelled,
                            const std::vector<ev::Hint>& hints,
                            const std::vector<ev::FixStatus>& fixes) {
    json lines = json::array();
    for (const auto& line : report) lines.push_back(BytesToUtf8(line));
    // A receiver outranks a cancel: with both, the event is "found". The number is used untested,
    // so this line is for real ports only, and its hints are the heard ones, as no skipped ports
    // are passed.
    return Line({{"event", receiver ? "found" : cancelled ? "cancelled" : "not found"},
                 {"type", type},
                 {"port", ComPortName(number)},
                 {"number", number},
                 {"receiver", receiver ? ReceiverWithFix(*receiver, fixes) : json(nullptr)},
                 {"hints", HintList(hints, {})},
                 {"report", lines}});
}

}  // namespace cli
