// The messages that put a receiver talking its maker's binary protocol back to NMEA, and the
// answers it gives to them: u-blox UBX and SiRF binary, as their makers document them. Only the
// switch-to-nmea command, run by the user by name, ever sends one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace ubx {

constexpr std::uint8_t ClassAck = 0x05, AckNak = 0x00, AckAck = 0x01;
constexpr std::uint8_t ClassCfg = 0x06, CfgPrt = 0x00, CfgCfg = 0x09, CfgValset = 0x8A;
constexpr std::uint8_t ClassMon = 0x0A, MonVer = 0x04;

// B5 62, class, id, little-endian length, payload, and the 8-bit Fletcher checksum over
// class to payload.
std::string Frame(std::uint8_t cls, std::uint8_t id, std::string_view payload);

struct TMessage {
    std::uint8_t Class = 0;
    std::uint8_t Id = 0;
    std::string Payload;
};
// The message of a whole frame with a valid checksum; nothing for anything else.
std::optional<TMessage> Read(std::string_view frame);

// The receiver's versions (UBX-MON-VER).
struct TVersion {
    std::string Software;
    std::string Hardware;
    std::vector<std::string> Extensions;  // "FWVER=SPG 3.01", "PROTVER=18.00", ...
    // 6, 7, 8, 9, 10...; 0 when the versions do not tell.
    int Generation = 0;
};
std::optional<TVersion> ReadVersion(std::string_view payload);
// Generation 9 brought the configuration interface (CFG-VALSET); the legacy configuration
// messages are all that earlier ones know.
constexpr int FirstValsetGeneration = 9;

std::string VersionPoll();  // UBX-MON-VER, empty
std::string PortPoll();     // UBX-CFG-PRT, empty: the port the poll came in on

// The port settings the receiver answered a poll with (20 bytes), with NMEA added to the
// output protocols and all else as it was; nothing when it is not such an answer. There is no
// other way to build a CFG-PRT: one made up from what was heard would set the rate, the
// framing and the input protocols of a port the receiver never described.
std::optional<std::string> PortWithNmea(std::string_view polled);
// The port a polled CFG-PRT names (0 I2C, 1 UART1, 2 UART2, 3 USB, 4 SPI).
int PortOf(std::string_view polled);

// UBX-CFG-VALSET of the port's NMEA output key, in RAM, and with `save` in battery-backed RAM
// and flash too. Port numbers as in PortOf.
std::string NmeaOutputValset(int port, bool save);
// UBX-CFG-CFG: the port settings saved to every non-volatile memory the receiver has.
std::string SavePorts();

enum class TAnswer { None, Ack, Nak };
// ACK-ACK or ACK-NAK for the message of `cls` and `id`; None for any other message.
TAnswer AnswerTo(const TMessage& message, std::uint8_t cls, std::uint8_t id);

}  // namespace ubx

namespace sirf {

constexpr std::uint8_t SwitchToNmeaId = 0x81;  // message 129
constexpr std::uint8_t AckId = 0x0B, NakId = 0x0C;

// A0 A2, big-endian length, payload, the 15-bit sum of the payload, B0 B3.
std::string Frame(std::string_view payload);
// The payload (message id first) of a whole frame with a valid checksum.
std::optional<std::string> Read(std::string_view frame);

// Message 129 carries the bit rate in two bytes.
constexpr std::uint32_t HighestSwitchRate = 0xFFFF;
// Message 129: NMEA at `rate`, with GGA, GSA and RMC every second and GSV every five, each
// with its checksum; nothing when `rate` does not fit the message.
std::optional<std::string> SwitchToNmea(std::uint32_t rate);

// Message 11 or 12 for `id`: Ack, Nak, or None for any other message.
ubx::TAnswer AnswerTo(std::string_view payload, std::uint8_t id);

}  // namespace sirf

// Space-separated uppercase hex of every byte ("B5 62 0A 04 00 00 0E 34").
std::string HexBytes(std::string_view bytes);

