// Garmin's packets over a serial port: the reply wait with its negative acknowledgements
// and retransmissions, and the wait for the last acknowledgement to leave.
#include "gps/gargpsSerial.h"

#include "commport/CommPort.h"
#include "gps/GarminPackets.h"
#include "gps/gargpsLexer.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"
#include "util/WaitHook.h"

namespace {

constexpr std::uint16_t NakHeader = GarminHeader(0x10, 0x15);
// At most this many negative acknowledgements and as many retransmissions per reply wait.
constexpr int MaxRetries = 7;

std::uint8_t Byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

const std::string& TGarminSerialTransport::ProductRequest() const { return GarminSerialProductRequest; }

void TGarminSerialTransport::Send(const std::string& packet) {
    if (port_) port_->WriteString(packet);
}

bool TGarminSerialTransport::ChecksumOk(const TGarminReply& reply) const {
    return GarminChecksum(reply.GarminRxPacket) == reply.GarminRxChecksum;
}

// A complete frame. Leaves its body and checksum in the reply, and sends a negative
// acknowledgement or the request again when the frame asks for it.
TGarminSerialTransport::FrameOutcome TGarminSerialTransport::TakeFrame(
    TGarminReply& reply, const std::string& frame, const std::string& request, Retries& retries) {
    const std::size_t n = frame.size();
    const std::uint16_t header = GarminHeader(Byte(frame, 0), Byte(frame, 1));
    reply.GarminRxChecksum = Byte(frame, n - 3);
    // Bytes ahead of a frame can make it as short as three bytes; then there is no body
    // between the first byte and the checksum.
    reply.GarminRxPacket = n >= 4 ? frame.substr(1, n - 4) : std::string();

    if (!ChecksumOk(reply) && ++retries.badChecksums <= MaxRetries) {
        const std::uint8_t id = reply.GarminRxPacket.empty() ? 0 : Byte(reply.GarminRxPacket, 0);
        const std::string nak = GarminNakFrame(id);
        WaitMs(50, wait_);
        Send(nak);
        return FrameOutcome::NewAttempt;
    }
    if (reply.GarminReplyHeaders.count(header)) return FrameOutcome::Reply;
    if (header == NakHeader && ++retries.nakReplies <= MaxRetries) {
        WaitMs(100, wait_);
        Send(request);
        return FrameOutcome::NewAttempt;
    }
    return FrameOutcome::Dropped;
}

// One attempt, with a fresh window and an empty frame.
TGarminSerialTransport::AttemptEnd TGarminSerialTransport::RunAttempt(
    TGarminReply& reply, const std::string& request, Retries& retries) {
    const auto window = static_cast<plat::DWORD>(reply.GarminReplyTimeout);
    // 1. The attempt starts.
    bool awaited = true;
    bool timedOut = false;
    const plat::DWORD start = plat::GetTickCount();
    GarminFrameLexer lexer;
    for (;;) {
        // At most one byte per pass.
        const int c = port_ && port_->CharReady() ? port_->ReadChar() : -1;
        if (c >= 0) {
            switch (lexer.Feed(static_cast<std::uint8_t>(c))) {
                case GarminFrameLexer::Overflow:
                    return AttemptEnd::Overflow;
                case GarminFrameLexer::FrameComplete:
                    switch (TakeFrame(reply, lexer.Frame(), request, retries)) {
                        case FrameOutcome::Reply:
                            awaited = false;
                            break;
                        case FrameOutcome::NewAttempt:
                            return AttemptEnd::NewAttempt;
                        case FrameOutcome::Dropped:
                            lexer.Reset();
                            break;
                    }
                    break;
                case GarminFrameLexer::NothingYet:
                    break;
            }
        }
        // The window, as an unsigned difference: the counter's wrap does not disturb it.
        const plat::DWORD elapsed = plat::GetTickCount() - start;
        if (elapsed > window) timedOut = true;
        wait_.Serve();
        // A reply that completes in the pass in which the window runs out is too late.
        if (timedOut) return AttemptEnd::TimedOut;
        if (!awaited) return AttemptEnd::Reply;
        // Nothing waiting: sleep until a byte, a hand-over or a window event arrives, or
        // until the window has run out, instead of spinning.
        if (!(port_ && port_->CharReady())) {
            const plat::DWORD now = plat::GetTickCount() - start;
            if (now <= window) wait_.WaitForWork(window + 1 - now);
        }
    }
}

bool TGarminSerialTransport::Receive(TGarminReply& reply, const std::string& request) {
    Retries retries;
    for (;;) {
        switch (RunAttempt(reply, request, retries)) {
            case AttemptEnd::NewAttempt:
                continue;
            case AttemptEnd::Reply:
                return true;
            case AttemptEnd::TimedOut:
            case AttemptEnd::Overflow:
                return false;
        }
    }
}

void TGarminSerialTransport::Acknowledge() {
    Send(GarminSerialAck);
    LetOutputLeave();
}

// The acknowledgement is the last packet of a serial exchange, and the caller purges and
// closes the port right after it. It has to be on the wire by then, or the unit never hears
// it: wait until the port's writer has handed it to the driver, then for its line time.
void TGarminSerialTransport::LetOutputLeave() {
    if (!port_ || !port_->Connected()) return;
    const plat::DWORD start = plat::GetTickCount();
    while (port_->OutCount() > 0 && plat::GetTickCount() - start < 1000) WaitMs(10, wait_);
    const std::uint32_t baud = BaudRateTable[port_->BaudRate()];
    WaitMs(static_cast<std::int32_t>(GarminSerialAck.size() * 10 * 1000 / baud) + 20, wait_);
}

