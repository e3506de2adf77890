/*
 * Builds Garmin's fixed query packets at start-up and NAK frames on demand, with the checksum that
 * makes a body's bytes sum to zero modulo 256.
 */
#include "gps/GarminPackets.h"

#include <initializer_list>

#include "gps/GarminDle.h"

namespace {

std::string Bytes(std::initializer_list<std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

const std::string GarminSerialProductRequest = Bytes({0x10, 0xFE, 0x00, 0x02, 0x10, 0x03});
const std::string GarminSerialAck = Bytes({0x10, 0x06, 0x02, 0xFF, 0x00, 0xF9, 0x10, 0x03});
const std::string GarminUsbStartPacket =
    Bytes({0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
const std::string GarminUsbProductRequest =
    Bytes({0x14, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});

// For the body 06 02 FF 00 the sum wraps to 07, giving F9.
std::uint8_t GarminChecksum(const std::string& body) {
    std::uint8_t sum = 0;
    for (char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return GarminChecksumOfSum(sum);
}

std::string GarminNakFrame(std::uint8_t id) {
    std::string body = Bytes({0x15, 0x02, id, 0x00});
    body.push_back(static_cast<char>(GarminChecksum(body)));
    std::string frame(1, static_cast<char>(GarminDle));
    // Stuffing comes after the checksum, which covers the undoubled bytes: id 10 gives 10 15 02 10
    // 10 00 D9 10 03. A checksum of 10 is doubled too.
    for (char c : body) {
        frame.push_back(c);
        if (static_cast<std::uint8_t>(c) == GarminDle) frame.push_back(c);
    }
    frame.push_back(static_cast<char>(GarminDle));
    frame.push_back(static_cast<char>(GarminEtx));
    return frame;
}
