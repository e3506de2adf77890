/*
 * Builds the byte frames that bring a u-blox or SiRF receiver back to NMEA and decodes its
 * answers; the bytes are sent and received by the caller, and no state is kept. In each namespace
 * the builders end in Frame, and Read rebuilds what it got through Frame to compare. For u-blox,
 * an answer to VersionPoll passes through Read and ReadVersion to a Generation, which tells
 * whether NmeaOutputValset applies or PortWithNmea must edit a polled CFG-PRT. AnswerTo then
 * matches an acknowledgement to the message sent.
 */
#include "gps/ReceiverSwitch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gps/NmeaSentence.h"

namespace {

void PutLe(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Bounds are not checked here, so the caller makes sure that at + bytes lies within s. Each char
// passes through uint8_t first: where char is signed, B5 would widen to FFFFFFB5 and overwrite the
// higher bytes.
std::uint32_t GetLe(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + i])) << (8 * i);
    return v;
}

// A zero-padded text field of a version message.
std::string Field(std::string_view payload, std::size_t at, std::size_t size) {
    std::string_view f = payload.substr(at, size);
    const std::size_t end = f.find('\0');
    std::string out(f.substr(0, end));
    // Only printable text: the field goes into a report line.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return out;
}

constexpr std::size_t PortPayload = 20;
constexpr std::size_t OutProtoAt = 14;
constexpr std::uint16_t ProtoNmea = 0x0002;

}  // namespace

namespace ubx {

std::string Frame(std::uint8_t cls, std::uint8_t id, std::string_view payload) {
    std::string body;
    body += static_cast<char>(cls);
    body += static_cast<char>(id);
    PutLe(body, static_cast<std::uint32_t>(payload.size()), 2);
    body.append(payload);
    // Both sums wrap at 256, and b adds up the running values of a, so byte order counts too. For
    // the empty MON-VER poll the body is 0A 04 00 00: a runs 0A, 0E, 0E, 0E and b runs 0A, 18, 26,
    // 34, giving 0E 34.
    std::uint8_t a = 0, b = 0;
    for (char c : body) {
        a = static_cast<std::uint8_t>(a + static_cast<std::uint8_t>(c));
        b = static_cast<std::uint8_t>(b + a);
    }
    return std::string("\xB5\x62", 2) + body + static_cast<char>(a) + static_cast<char>(b);
}

std::optional<TMessage> Read(std::string_view frame) {
    // Eight bytes is a frame with an empty payload: start pair, class, id, two of length, two of
    // checksum. Testing this first makes the length at offset 4 readable.
    if (frame.size() < 8 || static_cast<std::uint8_t>(frame[0]) != 0xB5 ||
        static_cast<std::uint8_t>(frame[1]) != 0x62)
        return std::nullopt;
    const std::uint32_t length = GetLe(frame, 4, 2);
    if (frame.size() != 8 + static_cast<std::size_t>(length)) return std::nullopt;
    const TMessage m{static_cast<std::uint8_t>(frame[2]), static_cast<std::uint8_t>(frame[3]),
                     std::string(frame.substr(6, length))};
    if (Frame(m.Class, m.Id, m.Payload) != frame) return std::nullopt;
    return m;
}

std::optional<TVersion> ReadVersion(std::string_view payload) {
    // 30 bytes of software, 10 of hardware, then whole 30-byte extensions or none: 160 bytes give
    // four, 165 are refused. This also keeps every Field offset inside the payload.
    if (payload.size() < 40 || (payload.size() - 40) % 30 != 0) return std::nullopt;
    TVersion v;
    v.Software = Field(payload, 0, 30);
    v.Hardware = Field(payload, 30, 10);
    for (std::size_t at = 40; at < payload.size(); at += 30) v.Extensions.push_back(Field(payload, at, 30));
    // The protocol version tells best: 27 and later is the configuration interface's.
    for (const auto& e : v.Extensions) {
        // Offset 8 is just past the separator, so "PROTVER=18.00" gives major 18 and Generation 8.
        // Text that is no number gives 0 and leaves Generation as it was.
        if (e.rfind("PROTVER", 0) != 0 || e.size() < 9) continue;
        const int major = std::atoi(e.c_str() + 8);
        if (major >= 34) v.Generation = 10;
        else if (major >= 27) v.Generation = 9;
        else if (major >= 15) v.Generation = 8;
        else if (major >= 13) v.Generation = 7;
        else if (major > 0) v.Generation = 6;
    }
    // Else the hardware version's chip number.
    if (v.Generation == 0 && v.Hardware.size() >= 4) {
        // Only the first four characters count, read as hex: "00080000" gives 8, "0019" gives
        // 0x19.
        const long chip = std::strtol(v.Hardware.substr(0, 4).c_str(), nullptr, 16);
        switch (chip) {
            case 0x0004: v.Generation = 6; break;
            case 0x0007: v.Generation = 7; break;
            case 0x0008: v.Generation = 8; break;
            case 0x0019: v.Generation = 9; break;
            case 0x000A: v.Generation = 10; break;
            default: break;
        }
    }
    return v;
}

std::string VersionPoll() { return Frame(ClassMon, MonVer, {}); }
std::string PortPoll() { return Frame(ClassCfg, CfgPrt, {}); }

std::optional<std::string> PortWithNmea(std::string_view polled) {
    if (polled.size() != PortPayload) return std::nullopt;
    std::string p(polled);
    // The OR keeps the other output protocols on: a mask of 0x0001 becomes 0x0003.
    const std::uint32_t out = GetLe(p, OutProtoAt, 2) | ProtoNmea;
    p[OutProtoAt] = static_cast<char>(out & 0xFF);
    p[OutProtoAt + 1] = static_cast<char>(out >> 8);
    return Frame(ClassCfg, CfgPrt, p);
}

int PortOf(std::string_view polled) {
    return polled.size() == PortPayload ? static_cast<std::uint8_t>(polled[0]) : -1;
}

std::string NmeaOutputValset(int port, bool save) {
    // CFG-<port>OUTPROT-NMEA, a one-bit value.
    std::uint32_t key = 0x10740002;  // UART1
    switch (port) {
        case 0: key = 0x10720002; break;  // I2C
        case 2: key = 0x10760002; break;  // UART2
        case 3: key = 0x10780002; break;  // USB
        case 4: key = 0x107A0002; break;  // SPI
        default: break;
    }
    std::string p;
    // Appended as a char: the string literal "\0" would count as empty and add nothing.
    p += '\0';                                // version
    p += static_cast<char>(save ? 0x07 : 0x01);  // RAM, and BBR and flash
    PutLe(p, 0, 2);                           // reserved
    PutLe(p, key, 4);
    p += '\x01';
    return Frame(ClassCfg, CfgValset, p);
}

std::string SavePorts() {
    std::string p;
    PutLe(p, 0, 4);           // clear nothing
    PutLe(p, 0x00000001, 4);  // save the port settings
    PutLe(p, 0, 4);           // load nothing
    p += '\x17';              // BBR, flash, EEPROM and SPI flash: whichever the receiver has
    return Frame(ClassCfg, CfgCfg, p);
}

TAnswer AnswerTo(const TMessage& message, std::uint8_t cls, std::uint8_t id) {
    // The payload of an acknowledgement is the class and id of the message it answers, so one
    // meant for another message gives None.
    if (message.Class != ClassAck || message.Payload.size() != 2 ||
        static_cast<std::uint8_t>(message.Payload[0]) != cls ||
        static_cast<std::uint8_t>(message.Payload[1]) != id)
        return TAnswer::None;
    if (message.Id == AckAck) return TAnswer::Ack;
    if (message.Id == AckNak) return TAnswer::Nak;
    return TAnswer::None;
}

}  // namespace ubx

namespace sirf {

std::string Frame(std::string_view payload) {
    std::string f("\xA0\xA2", 2);
    f += static_cast<char>((payload.size() >> 8) & 0x7F);
    f += static_cast<char>(payload.size() & 0xFF);
    f.append(payload);
    unsigned sum = 0;
    for (char c : payload) sum = (sum + static_cast<std::uint8_t>(c)) & 0x7FFF;
    f += static_cast<char>(sum >> 8);
    f += static_cast<char>(sum & 0xFF);
    f += "\xB0\xB3";
    return f;
}

std::optional<std::string> Read(std::string_view frame) {
    if (frame.size() < 9) return std::nullopt;
    const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(frame[2]) & 0x7F) << 8 |
                               static_cast<std::uint8_t>(frame[3]);
    if (frame.size() != 8 + length) return std::nullopt;
    std::string payload(frame.substr(4, length));
    // Start pair, end pair and checksum are all checked here at once: any difference from the
    // rebuilt frame refuses it.
    if (Frame(payload) != frame) return std::nullopt;
    return payload;
}

std::optional<std::string> SwitchToNmea(std::uint32_t rate) {
    // Cut to 16 bits, the rate would be one the receiver refuses, or one it moves to and keeps
    // in battery-backed memory while nothing talks to it there.
    if (rate == 0 || rate > HighestSwitchRate) return std::nullopt;
    std::string p;
    p += static_cast<char>(SwitchToNmeaId);
    p += '\x02';  // NMEA debug messages as they were last set
    // Seconds between sentences, and their checksums on: GGA GLL GSA GSV RMC VTG MSS EPE ZDA.
    const char every[] = {1, 0, 1, 5, 1, 0, 0, 0, 0};
    for (char seconds : every) {
        p += seconds;
        p += '\x01';
    }
    p += '\0';
    p += '\0';
    // High byte first, unlike the numbers in UBX: 4800 goes out as 12 C0.
    p += static_cast<char>((rate >> 8) & 0xFF);
    p += static_cast<char>(rate & 0xFF);
    return Frame(p);
}

ubx::TAnswer AnswerTo(std::string_view payload, std::uint8_t id) {
    if (payload.size() < 2 || static_cast<std::uint8_t>(payload[1]) != id)
        return ubx::TAnswer::None;
    if (static_cast<std::uint8_t>(payload[0]) == AckId) return ubx::TAnswer::Ack;
    if (static_cast<std::uint8_t>(payload[0]) == NakId) return ubx::TAnswer::Nak;
    return ubx::TAnswer::None;
}

}  // namespace sirf

std::string HexBytes(std::string_view bytes) {
    std::string out;
    char two[4];
    for (char c : bytes) {
        // Without the uint8_t cast a signed char B5 would print as FFFFFFB5, which the four-byte
        // buffer cuts to FFF.
        std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
        if (!out.empty()) out += ' ';
        out += two;
    }
    return out;
}

