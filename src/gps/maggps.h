// The version exchange with a Magellan receiver over the window's serial port: one request,
// then the reply lines collected for at most two seconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TCommPort;

// The port the exchange talks through; the window hands it its own when it is created. The
// unit never opens, closes or configures it: the caller does.
void SetMagellanPort(TCommPort* port);

// Unit state: one exchange at a time, touched on the UI thread only.
extern std::vector<std::string> ReplyLines;  // complete lines of this exchange, no CR LF
extern std::string PartialLine;              // bytes since the last line feed, CRs left out
extern std::uint32_t ReplyStartTick;         // tick count when collection began
extern bool AwaitingReply;                   // true until a terminating line arrived

// "$PMGNCMD,VERSION*28" CR LF, 21 bytes.
extern const char* const MagellanVersionRequest;
// How long CollectReplies waits, counted from its start.
constexpr std::uint32_t MagellanReplyLimitMs = 2000;
// Bounds on what one exchange keeps. A line can carry about 23 KB in two seconds at
// 115200 baud, so a real reply never comes near them; they only stop a device that floods
// without line ends (or a pseudo-terminal, which has no baud pacing) from growing memory.
constexpr std::size_t MaxPartialLineBytes = 64 * 1024;
constexpr std::size_t MaxReplyLinesBytes = 64 * 1024;

// Hands the text unchanged to the port; the caller includes the line end.
void SendSentence(const std::string& text);
void ClearReplies();
// One received byte: CRs are left out, a line feed ends the partial line, which joins the
// replies and ends the wait when it is a terminating line.
void TakeReplyByte(unsigned char byte);
// Reads the port until a terminating line arrived (true) or more than 2000 ms passed
// (false). Takes at most one byte per pass and runs the message pump on every pass.
bool CollectReplies();
// Empties the partial line and the replies, sends the version request and collects.
bool RequestMagellanVersion();
// The receiver's version line as received (without CR LF), or "" when none came.
std::string GetMagellanVersion();
