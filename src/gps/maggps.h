// The version exchange with a Magellan receiver over a serial port: one request,
// then the reply lines collected for at most two seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TCommPort;
class TWaitHook;

// "$PMGNCMD,VERSION*28" CR LF, 21 bytes.
extern const char* const MagellanVersionRequest;
// How long CollectReplies waits, counted from its start.
constexpr std::uint32_t MagellanReplyLimitMs = 2000;
// Bounds on what one exchange keeps. A line can carry about 23 KB in two seconds at
// 115200 baud, so a real reply never comes near them; they only stop a device that floods
// without line ends (or a pseudo-terminal, which has no baud pacing) from growing memory.
constexpr std::size_t MaxPartialLineBytes = 64 * 1024;
constexpr std::size_t MaxReplyLinesBytes = 64 * 1024;

// The version exchange of one search: the reply state of the exchange on one port. Several
// links on several ports can run side by side; each is touched by the user-interface thread
// alone.
class TMagellanLink {
public:
    // The port the exchange talks through. The link never opens, closes or configures it:
    // the caller does. `wait` is how the exchange waits for the receiver's reply.
    explicit TMagellanLink(TWaitHook& wait, TCommPort* port = nullptr) : wait_(wait), port_(port) {}
    void SetPort(TCommPort* port) { port_ = port; }
    TCommPort* Port() const { return port_; }

    std::vector<std::string> ReplyLines;  // complete lines of this exchange, no CR LF
    std::string PartialLine;              // bytes since the last line feed, CRs left out
    std::uint32_t ReplyStartTick = 0;     // tick count when collection began
    bool AwaitingReply = false;           // true until a terminating line arrived

    // Hands the text unchanged to the port; the caller includes the line end.
    void SendSentence(const std::string& text);
    void ClearReplies();
    // The line collector, one received byte at a time: CRs are dropped, a LF completes a
    // line into ReplyLines, and a terminating line clears AwaitingReply.
    void TakeReplyByte(unsigned char byte);
    // Reads the port until a terminating line arrived (true) or more than 2000 ms passed
    // (false). Takes at most one byte per pass and serves the wait hook on every pass.
    bool CollectReplies();
    // Empties the partial line and the replies, sends the version request and collects.
    bool RequestMagellanVersion();
    // The receiver's version line as received (without CR LF), or "" when none came.
    std::string GetMagellanVersion();

private:
    void AddReplyLine(const std::string& line);
    bool ByteWaiting() const;
    TWaitHook& wait_;
    TCommPort* port_;
    // What ReplyLines holds, counted with each string's own footprint so that a flood of
    // empty lines is bounded as well as a flood of long ones.
    std::size_t replyBytes_ = 0;
};
