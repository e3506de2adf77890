// Garmin's packet link as both links share it (the packets, the checksum, sending and the
// reply wait's choice of link) and the product query. The serial link, the USB transfers
// and the USB device open live in the gargps*.cpp files beside this one.
#include "gps/gargps.h"

#include "commport/CommPort.h"
#include "gps/GarminDle.h"

namespace {

constexpr std::uint16_t ProductDataHeader = GarminHeader(0x10, 0xFF);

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

std::uint8_t GarminChecksum(const std::string& body) {
    std::uint8_t sum = 0;
    for (char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    return GarminChecksumOfSum(sum);
}

TGarminLink::~TGarminLink() { CloseGarminUsb(); }

bool TGarminLink::GarminChecksumOk() const {
    if (GarminUsbMode) return true;  // USB packets carry no checksum
    return GarminChecksum(GarminRxPacket) == GarminRxChecksum;
}

std::string GarminNakFrame(std::uint8_t id) {
    std::string body = Bytes({0x15, 0x02, id, 0x00});
    body.push_back(static_cast<char>(GarminChecksum(body)));
    std::string frame(1, static_cast<char>(GarminDle));
    for (char c : body) {
        frame.push_back(c);
        if (static_cast<std::uint8_t>(c) == GarminDle) frame.push_back(c);
    }
    frame.push_back(static_cast<char>(GarminDle));
    frame.push_back(static_cast<char>(GarminEtx));
    return frame;
}

void TGarminLink::SendGarminPacket(const std::string& packet) {
    if (GarminUsbMode) {
        SendUsbPacket(packet);
        return;
    }
    if (port_) port_->WriteString(packet);
}

bool TGarminLink::ReceiveGarminReply(const std::string& request) {
    return GarminUsbMode ? ReceiveUsbReply() : ReceiveSerialReply(request);
}

TGarminProduct TGarminLink::RequestGarminProduct() {
    TGarminProduct result;
    GarminReplyHeaders = {ProductDataHeader};
    const std::string& request = GarminUsbMode ? GarminUsbProductRequest : GarminSerialProductRequest;
    SendGarminPacket(request);
    if (!ReceiveGarminReply(request)) {
        result.Outcome = TGarminOutcome::Failure(TGarminStep::Reply, 0);
        return result;
    }
    if (!GarminChecksumOk()) {
        result.Outcome = TGarminOutcome::Failure(TGarminStep::Checksum, 0);
        return result;
    }
    // Data starts at offset 2: product id, software version, then the description.
    if (GarminRxPacket.size() > 6) {
        const auto zero = GarminRxPacket.find('\0', 6);
        result.Description =
            GarminRxPacket.substr(6, zero == std::string::npos ? std::string::npos : zero - 6);
    }
    if (!GarminUsbMode) {
        SendGarminPacket(GarminSerialAck);
        LetSerialOutputLeave();
    }
    return result;
}

TGarminProduct TGarminLink::GetGarminSerialProduct() {
    GarminUsbMode = false;
    TGarminProduct result = RequestGarminProduct();
    GarminBulkMode = false;
    return result;
}

TGarminProduct TGarminLink::GetGarminUsbProduct() {
    GarminUsbMode = true;
    TGarminProduct result;
    result.Outcome = OpenGarminUsb();
    if (!result.Outcome) return result;
    result = RequestGarminProduct();
    GarminBulkMode = false;
    return result;
}
