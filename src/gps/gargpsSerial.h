// Garmin's packets over a serial port: the reply wait with its negative acknowledgements and
// retransmissions, and the wait for the last acknowledgement to leave.
#pragma once

#include <string>

#include "gps/gargpsTransport.h"

class TCommPort;
class TWaitHook;

class TGarminSerialTransport final : public TGarminTransport {
public:
    // The port the packets go through; the caller opens, configures and closes it. `wait` is
    // how the transport waits for a reply.
    explicit TGarminSerialTransport(TWaitHook& wait, TCommPort* port = nullptr)
        : wait_(wait), port_(port) {}
    void SetPort(TCommPort* port) { port_ = port; }
    TCommPort* Port() const { return port_; }

    const std::string& ProductRequest() const override;
    void Send(const std::string& packet) override;
    bool Receive(TGarminReply& reply, const std::string& request) override;
    bool ChecksumOk(const TGarminReply& reply) const override;
    void Acknowledge() override;

private:
    enum class FrameOutcome { Reply, NewAttempt, Dropped };
    enum class AttemptEnd { Reply, TimedOut, Overflow, NewAttempt };
    struct Retries {
        int badChecksums = 0;
        int nakReplies = 0;
    };
    FrameOutcome TakeFrame(TGarminReply& reply, const std::string& frame,
                           const std::string& request, Retries& retries);
    AttemptEnd RunAttempt(TGarminReply& reply, const std::string& request, Retries& retries);
    void LetOutputLeave();

    TWaitHook& wait_;
    TCommPort* port_;
};
