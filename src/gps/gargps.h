// Garmin's packet protocol over a serial port and over USB, and the product query
// that recognises a Garmin receiver by its answer.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "platform/Platform.h"
#include "util/Outcome.h"

class TCommPort;
class TWaitHook;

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
// The same checksum from the low 8 bits of the body's byte sum, for a reader that keeps no body.
constexpr std::uint8_t GarminChecksumOfSum(std::uint8_t sum) {
    return static_cast<std::uint8_t>(256 - sum);
}
// The serial frame that rejects a received packet with id `id`.
std::string GarminNakFrame(std::uint8_t id);

// How one USB read ended; the values are the ones the read has always returned (there is no 1).
enum TGarminUsbStatus : std::int32_t {
    guDataDelivered = 0,  // count is set
    guNoCompletion = 2,   // nothing within 1200 ms
    guRequestFailed = 3,
};

// The step of a product query or of the USB device open that failed.
enum class TGarminStep : std::uint8_t {
    None,
    LoadUsbSupport,  // the device-interface library could not be bound
    FindDevice,      // no Garmin device interface is present
    OpenDevice,      // its path could not be opened
    StartPacket,     // the device did not answer the start packet
    Reply,           // no reply to the product request
    Checksum,        // the reply failed its checksum
};
using TGarminOutcome = TOutcome<TGarminStep>;

// The answer to a product query: the receiver's description (empty when none came) and what
// went wrong, for the caller to tell the user.
struct TGarminProduct {
    std::string Description;
    TGarminOutcome Outcome;
};

// Garmin's packet link as one search uses it: the state of one exchange over a serial port or
// the USB device. Several links can run side by side; each is touched by the user-interface
// thread alone.
class TGarminLink {
public:
    // The serial port the link talks through when it is not in USB mode; the caller opens,
    // configures and closes it. `wait` is how the link waits for a reply.
    explicit TGarminLink(TWaitHook& wait, TCommPort* port = nullptr) : wait_(wait), port_(port) {}
    ~TGarminLink();
    TGarminLink(const TGarminLink&) = delete;
    TGarminLink& operator=(const TGarminLink&) = delete;
    void SetPort(TCommPort* port) { port_ = port; }
    TCommPort* Port() const { return port_; }

    // true: packets go to and come from the USB device; false: through the serial port.
    bool GarminUsbMode = false;
    // USB only. true: reads are plain reads of the device (its bulk pipe); false: the
    // driver's interrupt-read I/O control (its interrupt pipe).
    bool GarminBulkMode = false;
    // The opened Garmin USB device; zero when none.
    plat::HANDLE GarminUsbHandle = 0;
    // The one record every USB write and read uses; each request puts a new event into it.
    plat::OVERLAPPED GarminOverlapped{};
    // Body of the last received packet: packet id, one size byte, then the data.
    std::string GarminRxPacket;
    // Checksum byte that arrived with GarminRxPacket (serial link only).
    std::int32_t GarminRxChecksum = 0;
    // Frame starts (first two frame bytes) that answer the current request.
    std::set<std::uint16_t> GarminReplyHeaders;
    // Length of one serial reply window, in milliseconds.
    std::int32_t GarminReplyTimeout = 500;

    bool GarminChecksumOk() const;
    // Sends a packet that is ready to go (framed and stuffed for serial, with its header for
    // USB).
    void SendGarminPacket(const std::string& packet);
    TGarminUsbStatus ReadGarminUsb(std::int32_t& count, GarminUsbArea& destination);
    // Waits for the reply to `request`, which was just sent; true when it arrived, its body
    // is then in GarminRxPacket.
    bool ReceiveGarminReply(const std::string& request);

    // ---- the product query and the USB device ----------------------------------------------

    TGarminProduct RequestGarminProduct();
    // The product description of a receiver on the serial port.
    TGarminProduct GetGarminSerialProduct();
    // The product description of the Garmin USB device. Leaves the device open; the caller
    // closes it with CloseGarminUsb.
    TGarminProduct GetGarminUsbProduct();
    TGarminOutcome OpenGarminUsb();
    void CloseGarminUsb();

private:
    // The serial link (gargpsSerial.cpp).
    enum class FrameOutcome { Reply, NewAttempt, Dropped };
    enum class AttemptEnd { Reply, TimedOut, Overflow, NewAttempt };
    struct Retries {
        int badChecksums = 0;
        int nakReplies = 0;
    };
    FrameOutcome TakeFrame(const std::string& frame, const std::string& request, Retries& retries);
    AttemptEnd RunAttempt(const std::string& request, Retries& retries);
    bool ReceiveSerialReply(const std::string& request);
    void LetSerialOutputLeave();
    // The USB transfers (gargpsUsb.cpp).
    void NewRequestEvent();
    void CloseRequestEvent();
    void AbandonRequest();
    void SendUsbPacket(const std::string& packet);
    bool ReceiveUsbReply();

    TWaitHook& wait_;
    TCommPort* port_;
};
