// Garmin's packet link and the product query that recognises a Garmin receiver by its
// answer. The link talks through one transport: a serial port (gargpsSerial.h) or the USB
// device (gargpsUsb.h).
#pragma once

#include <string>

#include "gps/GarminPackets.h"
#include "gps/gargpsSerial.h"
#include "gps/gargpsTransport.h"
#include "gps/gargpsUsb.h"

class TCommPort;
class TWaitHook;

// The answer to a product query: the receiver's description (empty when none came) and what
// went wrong, for the caller to tell the user.
struct TGarminProduct {
    std::string Description;
    TGarminOutcome Outcome;
};

// Garmin's packet link as one search uses it: the state of one exchange over its transport.
// Several links can run side by side; each is touched by the user-interface thread alone.
class TGarminLink : public TGarminReply {
public:
    explicit TGarminLink(TGarminTransport& transport) : transport_(transport) {}
    TGarminLink(const TGarminLink&) = delete;
    TGarminLink& operator=(const TGarminLink&) = delete;
    TGarminTransport& Transport() const { return transport_; }

    bool GarminChecksumOk() const { return transport_.ChecksumOk(*this); }
    void SendGarminPacket(const std::string& packet) { transport_.Send(packet); }
    bool ReceiveGarminReply(const std::string& request) { return transport_.Receive(*this, request); }

    TGarminProduct RequestGarminProduct();
    // The product description of the receiver behind the transport. Over USB the device is
    // left open; the caller closes it (TGarminUsbTransport::CloseGarminUsb).
    TGarminProduct GetGarminProduct();

private:
    TGarminTransport& transport_;
};

// A link through a serial port, which the caller opens, configures and closes.
class TGarminSerialLink : public TGarminLink {
public:
    explicit TGarminSerialLink(TWaitHook& wait, TCommPort* port = nullptr)
        : TGarminLink(Port), Port(wait, port) {}
    // The product description of a receiver on the serial port.
    TGarminProduct GetGarminSerialProduct() { return GetGarminProduct(); }
    TGarminSerialTransport Port;
};

// A link through the Garmin USB device.
class TGarminUsbLink : public TGarminLink {
public:
    explicit TGarminUsbLink(TWaitHook& wait) : TGarminLink(Device), Device(wait) {}
    // The product description of the Garmin USB device. Leaves the device open; the caller
    // closes it with CloseGarminUsb.
    TGarminProduct GetGarminUsbProduct() { return GetGarminProduct(); }
    void CloseGarminUsb() { Device.CloseGarminUsb(); }
    TGarminUsbTransport Device;
};
