// Garmin's packets over USB: the overlapped write of a packet, the read loop over the
// driver's interrupt and bulk pipes, the reply wait, and the open of the device
// (gargpsUsbOpen.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "gps/GarminPackets.h"
#include "gps/gargpsTransport.h"
#include "platform/Platform.h"

class TWaitHook;

// How one USB read ended; the values are the ones the read has always returned (there is no 1).
enum TGarminUsbStatus : std::int32_t {
    guDataDelivered = 0,  // count is set
    guNoCompletion = 2,   // nothing within 1200 ms
    guRequestFailed = 3,
};

class TGarminUsbTransport final : public TGarminTransport {
public:
    // `wait` is how the transport lets its caller's work run before a reply wait.
    explicit TGarminUsbTransport(TWaitHook& wait) : wait_(wait) {}
    ~TGarminUsbTransport() override { CloseGarminUsb(); }
    TGarminUsbTransport(const TGarminUsbTransport&) = delete;
    TGarminUsbTransport& operator=(const TGarminUsbTransport&) = delete;

    // true: reads are plain reads of the device (its bulk pipe); false: the driver's
    // interrupt-read I/O control (its interrupt pipe).
    bool GarminBulkMode = false;
    // The opened Garmin USB device; zero when none.
    plat::HANDLE GarminUsbHandle = 0;
    // The one record every USB write and read uses; each request puts a new event into it.
    plat::OVERLAPPED GarminOverlapped{};

    // Finds and opens the device and sees it answer the start packet. Leaves it open.
    TGarminOutcome OpenGarminUsb();
    void CloseGarminUsb();
    TGarminUsbStatus ReadGarminUsb(std::int32_t& count, GarminUsbArea& destination);

    TGarminOutcome Begin() override { return OpenGarminUsb(); }
    const std::string& ProductRequest() const override { return GarminUsbProductRequest; }
    void Send(const std::string& packet) override;
    bool Receive(TGarminReply& reply, const std::string& request) override;
    // USB packets carry no checksum.
    bool ChecksumOk(const TGarminReply&) const override { return true; }
    void End() override { GarminBulkMode = false; }

private:
    void NewRequestEvent();
    void CloseRequestEvent();
    void AbandonRequest();

    TWaitHook& wait_;
};
