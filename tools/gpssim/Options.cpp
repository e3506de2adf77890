/*
 * Turns a port description such as "3:nmea:baud=4800" into a PortSpec: a COM number, a receiver
 * with its settings and the options common to all kinds. The text is split at colons, the kind is
 * checked, and then each key=value field is offered first to the common options and after that to
 * those of the kind. Small helpers turn the values into numbers, times, flags and lists. Wrong
 * input is reported by throwing invalid_argument with a message that names the offending part, so
 * no half-filled PortSpec reaches the caller.
 */
#include "Internal.h"

#include <charconv>
#include <cmath>

#include "platform/Numbers.h"

namespace gpssim {

namespace {

// Marked noreturn so that Flag() may end in a call to it without returning a value.
[[noreturn]] void Bad(const std::string& what) { throw std::invalid_argument(what); }

// Splits on ':' that is not escaped with a backslash; escapes stay for Unescape().
std::vector<std::string> SplitFields(std::string_view text) {
    // Starts with one empty field, so even an empty text yields one. Two colons in a row give an
    // empty field between them.
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The pair is copied whole, so an escaped colon cannot end the field: "3:nmea:line=a\:b"
        // gives "3", "nmea" and "line=a\:b". A lone backslash at the very end is kept as an
        // ordinary character.
        if (c == '\\' && i + 1 < text.size()) {
            out.back() += c;
            out.back() += text[++i];
        } else if (c == ':') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

unsigned long long Number(const std::string& key, const std::string& v, unsigned long long max) {
    // The limit is checked before callers narrow the result to unsigned, int or uint16_t, so each
    // caller must pass a maximum that fits its target type.
    const auto n = plat::ParseNumber<unsigned long long>(v, 0, max);
    if (!n) Bad(key + "=" + v + ": expected a whole number up to " + std::to_string(max));
    return *n;
}

// Seconds from 0 to 1e6, fractions allowed; the whole text must be the number.
std::chrono::milliseconds Seconds(const std::string& key, const std::string& v) {
    constexpr double kMaxSeconds = 1e6;
    // Starts out of range, so a text from which no number was read cannot pass for 0 seconds.
    double s = -1;
    const char* end = v.data() + v.size();
    const auto [p, ec] = std::from_chars(v.data(), end, s);
    // The negated comparison also turns away NaN.
    if (v.empty() || ec != std::errc() || p != end || !(s >= 0 && s <= kMaxSeconds))
        Bad(key + "=" + v + ": expected seconds from 0 to " + std::to_string(static_cast<int>(kMaxSeconds)));
    // Rounds to the nearest millisecond: "1.5" gives 1500, while "0.0004" gives 0.
    return std::chrono::milliseconds(std::llround(s * 1000));
}

bool Flag(const std::string& key, const std::string& v) {
    if (v == "1" || v == "yes" || v == "on" || v == "true") return true;
    if (v == "0" || v == "no" || v == "off" || v == "false") return false;
    Bad(key + "=" + v + ": expected 0 or 1");
}

// Empty items are dropped, so "GGA,,RMC," gives GGA and RMC, and an empty text gives an empty
// list.
std::vector<std::string> CommaList(const std::string& v) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The start may equal the size after a trailing comma; that pass adds nothing and moves the
    // start past the end, which stops the loop.
    while (start <= v.size()) {
        std::size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        if (comma > start) out.push_back(v.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Handles the options every kind accepts. False means the key is not one of them and the caller
// should try those of the kind; a known key with a bad value throws instead.
bool Common(PortOptions& o, const std::string& key, const std::string& v) {
    if (key == "wrong") {
        if (v == "debris") o.wrongRate = WrongRate::Debris;
        else if (v == "noise") o.wrongRate = WrongRate::Noise;
        else if (v == "silent") o.wrongRate = WrongRate::Silent;
        else Bad("wrong=" + v + ": expected debris, noise or silent");
    } else if (key == "noise-rate") {
        o.noiseBytesPerSecond = static_cast<unsigned>(Number(key, v, 1000000));
    } else if (key == "close-after") {
        o.closeAfter = Seconds(key, v);
        // A closeAfter of 0 means the port stays open, so a requested 0, or a time that rounded
        // down to 0, becomes the shortest delay that still closes it.
        if (o.closeAfter.count() == 0) o.closeAfter = std::chrono::milliseconds(1);
    } else {
        return false;
    }
    return true;
}

unsigned Baud(const std::string& v) {
    auto n = static_cast<unsigned>(Number("baud", v, 4000000));
    // A rate of 0 is how a behaviour says that it does not talk at all, so it may not be given as
    // a real rate.
    if (n == 0) Bad("baud=0: expected a rate above 0");
    return n;
}

}  // namespace

PortSpec ParsePortSpec(std::string_view text) {
    std::vector<std::string> f = SplitFields(text);
    // The number and the kind are both required; options start at the third field.
    if (f.size() < 2) Bad("port '" + std::string(text) + "': expected N:KIND[:key=value]...");
    PortSpec port;
    port.com = static_cast<int>(Number("COM number", f[0], 255));
    if (port.com < 1) Bad("COM number must be 1..255");
    const std::string& kind = f[1];

    // One receiver of each kind is filled in with its defaults, but the options can touch just the
    // one that matches the kind, and that one is moved into the result at the end.
    NmeaReceiver nmea;
    MagellanReceiver mag;
    GarminReceiver gar;
    BinaryReceiver bin;
    const bool binary = kind == "ubx" || kind == "sirf" || kind == "rtcm3";
    if (kind == "sirf") bin.protocol = BinaryProtocol::Sirf;
    if (kind == "rtcm3") bin.protocol = BinaryProtocol::Rtcm3;
    NoiseReceiver noise;
    // Set before the options are read, so that bytes= can replace it.
    if (kind == "junk") noise.pattern = kJunkPattern;
    if (kind != "nmea" && kind != "silent" && kind != "noise" && kind != "junk" &&
        kind != "magellan" && kind != "garmin" && !binary)
        Bad("unknown receiver kind '" + kind +
            "' (nmea, silent, noise, junk, magellan, garmin, ubx, sirf, rtcm3)");

    // Options apply from left to right. A repeated key replaces the earlier value, except line=,
    // which adds one more line each time.
    for (std::size_t i = 2; i < f.size(); ++i) {
        // Only the first '=' separates key from value, so the value may contain more of them.
        std::size_t eq = f[i].find('=');
        if (eq == std::string::npos) Bad("option '" + f[i] + "': expected key=value");
        std::string key = f[i].substr(0, eq);
        // Unescaping has to wait until the fields are split; done earlier, an escaped colon would
        // look like a separator.
        std::string v = Unescape(f[i].substr(eq + 1));
        if (Common(port.options, key, v)) continue;
        bool known = true;
        if (kind == "nmea") {
            if (key == "baud") nmea.baud = Baud(v);
            else if (key == "file") nmea.file = v;
            else if (key == "raw") nmea.raw = Flag(key, v);
            else if (key == "rate") nmea.rawBytesPerSecond = static_cast<unsigned>(Number(key, v, 1000000));
            else if (key == "talker") nmea.talker = v;
            else if (key == "survey") nmea.survey = Flag(key, v);
            else if (key == "pmtkchn") nmea.channelStatus = Flag(key, v);
            else if (key == "checksum") nmea.checksums = Flag(key, v);
            else if (key == "ubx") nmea.ubx = Flag(key, v);
            else if (key == "ubx-size") nmea.ubxRawBytes = static_cast<unsigned>(Number(key, v, 8192));
            else if (key == "cycle") nmea.cycleStarts = CommaList(v);
            else if (key == "line") nmea.lines.push_back(v);
            else if (key == "period") nmea.period = std::chrono::milliseconds(Number(key, v, 3600000));
            else if (key == "garble-first") nmea.garbleFirst = Flag(key, v);
            else if (key == "ashtech") nmea.ashtech = Flag(key, v);
            else if (key == "cut-frames") nmea.cutFrames = Flag(key, v);
            else known = false;
        } else if (kind == "noise" || kind == "junk") {
            // An empty pattern is turned away along with unknown keys, since there would be
            // nothing to repeat.
            if (key == "bytes" && !v.empty()) noise.pattern = v;
            else known = false;
        } else if (kind == "magellan") {
            if (key == "baud") mag.baud = Baud(v);
            else if (key == "version") mag.version = v;
            else if (key == "verline") mag.versionLine = v;
            else if (key == "csm") mag.checksumAck = Flag(key, v);
            else if (key == "delay") mag.replyDelay = std::chrono::milliseconds(Number(key, v, 600000));
            else if (key == "chatter") {
                if (v == "0" || v == "no" || v == "off") mag.chatter = false;
                else if (v == "1" || v == "yes" || v == "on" || v == "builtin") mag.chatter = true;
                else {
                    // Any value other than the words above is taken as the name of a file, and
                    // naming one switches the chatter on as well.
                    mag.chatter = true;
                    mag.chatterFile = v;
                }
            } else if (key == "mode") {
                if (v == "normal") mag.mode = MagellanMode::Normal;
                else if (v == "space") mag.mode = MagellanMode::Space;
                else if (v == "lower") mag.mode = MagellanMode::Lower;
                else if (v == "end") mag.mode = MagellanMode::End;
                else if (v == "una") mag.mode = MagellanMode::Una;
                else if (v == "none") mag.mode = MagellanMode::None;
                else if (v == "noeol") mag.mode = MagellanMode::NoEol;
                else Bad("mode=" + v + ": expected normal, space, lower, end, una, none or noeol");
            } else known = false;
        } else if (kind == "garmin") {
            if (key == "baud") gar.baud = Baud(v);
            else if (key == "desc") gar.description = v;
            else if (key == "pid") gar.productId = static_cast<std::uint16_t>(Number(key, v, 65535));
            else if (key == "swver") gar.softwareVersion = static_cast<std::uint16_t>(Number(key, v, 65535));
            else if (key == "nul") gar.terminateDescription = Flag(key, v);
            else if (key == "protocols") gar.protocolArray = Flag(key, v);
            else if (key == "file") gar.binaryFile = v;
            else if (key == "waypoints") gar.waypoints = static_cast<unsigned>(Number(key, v, 1000));
            else if (key == "delay") gar.replyDelay = std::chrono::milliseconds(Number(key, v, 600000));
            else if (key == "deaf") gar.deafFor = Seconds(key, v);
            else if (key == "fault") {
                if (v == "none") gar.fault = GarminFault::None;
                else if (v == "reject") gar.fault = GarminFault::Reject;
                else if (v == "corrupt") gar.fault = GarminFault::Corrupt;
                else if (v == "corrupt-once") gar.fault = GarminFault::CorruptOnce;
                else if (v == "noack") gar.fault = GarminFault::NoAck;
                else if (v == "binary") gar.fault = GarminFault::Binary;
                else Bad("fault=" + v + ": expected none, reject, corrupt, corrupt-once, noack or binary");
            } else known = false;
        } else if (binary) {
            if (key == "baud") bin.baud = Baud(v);
            else if (key == "period") bin.period = std::chrono::milliseconds(Number(key, v, 3600000));
            else if (key == "gen" && kind == "ubx") {
                // Parsed here rather than through Number(), which has no lower limit above 0.
                const auto gen = plat::ParseNumber<unsigned>(v, 6, 10);
                if (!gen) Bad("gen=" + v + ": expected a u-blox generation from 6 to 10");
                bin.generation = *gen;
            } else if (key == "monver" && kind == "ubx") bin.answersVersion = Flag(key, v);
            else if (key == "prtpoll" && kind == "ubx") bin.answersPortPoll = Flag(key, v);
            else if (key == "poll-ack-delay" && kind == "ubx")
                bin.pollAckDelay = std::chrono::milliseconds(Number(key, v, 600000));
            else if (key == "nak" && kind != "rtcm3") bin.refuses = Flag(key, v);
            else if (key == "switch-nmea" && kind != "rtcm3") bin.nmeaAfterSwitch = Flag(key, v);
            else known = false;
        } else {
            // Reached for silent ports, which accept nothing beyond the common options.
            known = false;
        }
        if (!known) Bad("option '" + key + "' is not known for " + kind + " ports");
    }

    // Checked after the loop because the options may come in any order: cut-frames=1 may stand
    // before the ubx=1 it depends on. For other kinds nmea still has its defaults.
    if (nmea.cutFrames && !nmea.ubx && nmea.ubxRawBytes == 0)
        Bad("cut-frames=1 needs ubx=1 (there are no frames to cut)");
    if (kind == "nmea") port.receiver = std::move(nmea);
    else if (kind == "magellan") port.receiver = std::move(mag);
    else if (kind == "garmin") port.receiver = std::move(gar);
    else if (binary) port.receiver = bin;
    else if (kind == "silent") port.receiver = SilentReceiver{};
    else port.receiver = std::move(noise);
    return port;
}

}  // namespace gpssim
