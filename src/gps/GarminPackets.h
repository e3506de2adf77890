// Garmin's packets as they go to a receiver: the fixed frames and packets of the product
// query, the serial checksum and the negative acknowledgement, and the USB driver's terms.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

constexpr std::uint16_t GarminHeader(std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint16_t>((first << 8) | second);
}

// Serial frames, as they go on the wire.
extern const std::string GarminSerialProductRequest;  // 10 FE 00 02 10 03
extern const std::string GarminSerialAck;             // 10 06 02 FF 00 F9 10 03
// USB packets: a 12-byte header, no data.
extern const std::string GarminUsbStartPacket;
extern const std::string GarminUsbProductRequest;

// The driver's interrupt-read I/O control.
constexpr plat::DWORD IOCTL_GARMIN_INTERRUPT_READ = 0x00222140;
// How long one USB read request may take.
constexpr plat::DWORD GarminUsbReadTimeout = 1200;
// The area the reads of one USB exchange are gathered in.
using GarminUsbArea = std::array<std::uint8_t, 4096>;

std::uint8_t GarminChecksum(const std::string& body);
// The same checksum from the low 8 bits of the body's byte sum, for a reader that keeps no body.
constexpr std::uint8_t GarminChecksumOfSum(std::uint8_t sum) {
    return static_cast<std::uint8_t>(256 - sum);
}
// The serial frame that rejects a received packet with id `id`.
std::string GarminNakFrame(std::uint8_t id);
