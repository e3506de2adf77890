// Garmin's packet protocol over the window's serial port and over USB, and the product query
// that recognises a Garmin receiver by its answer.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "platform/Platform.h"

class TCommPort;

// The port the serial link talks through; the window hands it its own when it is created.
void SetGarminPort(TCommPort* port);

// ---- module state (user-interface thread only) ----------------------------------------------

// true: packets go to and come from the USB device; false: through the serial port.
extern bool GarminUsbMode;
// USB only. true: reads are plain reads of the device (its bulk pipe); false: the driver's
// interrupt-read I/O control (its interrupt pipe).
extern bool GarminBulkMode;
// The opened Garmin USB device; zero when none.
extern plat::HANDLE GarminUsbHandle;
// The one record every USB write and read uses; each request puts a new event into it.
extern plat::OVERLAPPED GarminOverlapped;
// Body of the last received packet: packet id, one size byte, then the data.
extern std::string GarminRxPacket;
// Checksum byte that arrived with GarminRxPacket (serial link only).
extern std::int32_t GarminRxChecksum;
// Frame starts (first two frame bytes) that answer the current request.
extern std::set<std::uint16_t> GarminReplyHeaders;
// Length of one serial reply window, in milliseconds.
extern std::int32_t GarminReplyTimeout;

constexpr std::uint16_t GarminHeader(std::uint8_t first, std::uint8_t second) {
    return static_cast<std::uint16_t>((first << 8) | second);
}

// ---- packets --------------------------------------------------------------------------------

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

// ---- the packet link ------------------------------------------------------------------------

std::uint8_t GarminChecksum(const std::string& body);
bool GarminChecksumOk();
// As GarminChecksumOk, and tells the user when the checksum fails.
bool VerifyGarminChecksum();
// The serial frame that rejects a received packet with id `id`.
std::string GarminNakFrame(std::uint8_t id);
// Sends a packet that is ready to go (framed and stuffed for serial, with its header for USB).
void SendGarminPacket(const std::string& packet);
// How one USB read ended; the values are the ones the read has always returned (there is no 1).
enum TGarminUsbStatus : std::int32_t {
    guDataDelivered = 0,  // count is set
    guNoCompletion = 2,   // nothing within 1200 ms
    guRequestFailed = 3,
};
TGarminUsbStatus ReadGarminUsb(std::int32_t& count, GarminUsbArea& destination);
// Waits for the reply to `request`, which was just sent; true when it arrived, its body is
// then in GarminRxPacket.
bool ReceiveGarminReply(const std::string& request);

// ---- the product query and the USB device ---------------------------------------------------

std::string RequestGarminProduct();
// The product description of a receiver on the serial port, or empty.
std::string GetGarminSerialProduct();
// The product description of the Garmin USB device, or empty. Leaves the device open; the
// caller closes it with CloseGarminUsb.
std::string GetGarminUsbProduct();
bool OpenGarminUsb();
void CloseGarminUsb();
