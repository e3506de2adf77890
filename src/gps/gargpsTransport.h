// What carries Garmin's packets between the link and a receiver: a serial port or the USB
// device. The link holds one and never asks which.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "util/Outcome.h"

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

// The reply side of one exchange, which the transport fills.
struct TGarminReply {
    // Body of the last received packet: packet id, one size byte, then the data.
    std::string GarminRxPacket;
    // Checksum byte that arrived with GarminRxPacket (serial transport only).
    std::int32_t GarminRxChecksum = 0;
    // Frame starts (first two frame bytes) that answer the current request.
    std::set<std::uint16_t> GarminReplyHeaders;
    // Length of one serial reply window, in milliseconds.
    std::int32_t GarminReplyTimeout = 500;
};

class TGarminTransport {
public:
    virtual ~TGarminTransport() = default;
    // Makes the receiver reachable before a query (the USB device is found and opened).
    virtual TGarminOutcome Begin() { return TGarminOutcome::Success(); }
    // The product request as this transport sends it.
    virtual const std::string& ProductRequest() const = 0;
    // Sends a packet that is ready to go (framed and stuffed for serial, with its header for
    // USB).
    virtual void Send(const std::string& packet) = 0;
    // Waits for the reply to `request`, which was just sent; true when it arrived, its body
    // is then in reply.GarminRxPacket.
    virtual bool Receive(TGarminReply& reply, const std::string& request) = 0;
    virtual bool ChecksumOk(const TGarminReply& reply) const = 0;
    // After a reply was taken: what the receiver is owed (the serial acknowledgement).
    virtual void Acknowledge() {}
    // After every query that began.
    virtual void End() {}
};
