// The product query over whichever transport the link holds.
#include "gps/gargps.h"

namespace {

// Compared with a frame's first two bytes, the start byte 0x10 and then the packet id.
constexpr std::uint16_t ProductDataHeader = GarminHeader(0x10, 0xFF);

}  // namespace

TGarminProduct TGarminLink::RequestGarminProduct() {
    TGarminProduct result;
    GarminReplyHeaders = {ProductDataHeader};
    const std::string& request = transport_.ProductRequest();
    SendGarminPacket(request);
    if (!ReceiveGarminReply(request)) {
        result.Outcome = TGarminOutcome::Failure(TGarminStep::Reply, 0);
        return result;
    }
    // Still needed after a successful receive: once its seven negative acknowledgements are spent,
    // the serial reply wait accepts a matching header even with a bad checksum.
    if (!GarminChecksumOk()) {
        result.Outcome = TGarminOutcome::Failure(TGarminStep::Checksum, 0);
        return result;
    }
    // Data starts at offset 2: product id, software version, then the description.
    if (GarminRxPacket.size() > 6) {
        // The search starts at 6 because the binary fields ahead may hold zero bytes; a zero at 20
        // gives 14 characters.
        const auto zero = GarminRxPacket.find('\0', 6);
        result.Description =
            GarminRxPacket.substr(6, zero == std::string::npos ? std::string::npos : zero - 6);
    }
    transport_.Acknowledge();
    return result;
}

TGarminProduct TGarminLink::GetGarminProduct() {
    TGarminProduct result;
    result.Outcome = transport_.Begin();
    if (!result.Outcome) return result;
    result = RequestGarminProduct();
    // Runs after a failed query too, but not when Begin failed.
    transport_.End();
    return result;
}
