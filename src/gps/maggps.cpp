#include "gps/maggps.h"

#include "commport/CommPort.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/GpsStrings.h"

std::vector<std::string> ReplyLines;
std::string PartialLine;
std::uint32_t ReplyStartTick = 0;
bool AwaitingReply = false;

const char* const MagellanVersionRequest = "$PMGNCMD,VERSION*28\r\n";

namespace {

TCommPort* magPort = nullptr;

// What ReplyLines holds, counted with each string's own footprint so that a flood of empty
// lines is bounded as well as a flood of long ones.
std::size_t replyBytes = 0;

std::size_t Footprint(const std::string& line) { return line.size() + sizeof(std::string); }

void AddReplyLine(const std::string& line) {
    ReplyLines.push_back(line);
    replyBytes += Footprint(line);
    if (replyBytes <= MaxReplyLinesBytes) return;
    // Over the bound: drop the oldest lines down to half of it in one go, so a flood costs
    // one shift per many lines. The newest line stays; it is the one that may end the wait.
    std::size_t drop = 0;
    while (replyBytes > MaxReplyLinesBytes / 2 && drop + 1 < ReplyLines.size()) {
        replyBytes -= Footprint(ReplyLines[drop]);
        ++drop;
    }
    ReplyLines.erase(ReplyLines.begin(), ReplyLines.begin() + static_cast<std::ptrdiff_t>(drop));
}

bool EndsExchange(const std::string& line) {
    const std::string type = line.substr(0, 8);
    if (type == "$PMGNVER") return true;
    return type == "$PMGNCMD" &&
           (line.find(",END") != std::string::npos || line.find(",UNA") != std::string::npos);
}

bool ByteWaiting() { return magPort && magPort->CharReady(); }

}  // namespace

void TakeReplyByte(unsigned char byte) {
    if (byte == '\r') return;
    if (byte != '\n') {
        // A line that never ends keeps its head: the sentence type and first field are
        // all that is ever looked at.
        if (PartialLine.size() < MaxPartialLineBytes) PartialLine.push_back(static_cast<char>(byte));
        return;
    }
    AddReplyLine(PartialLine);
    if (EndsExchange(PartialLine)) AwaitingReply = false;
    PartialLine.clear();
}

void SetMagellanPort(TCommPort* port) { magPort = port; }

void SendSentence(const std::string& text) {
    if (magPort) magPort->WriteString(text);
}

void ClearReplies() {
    ReplyLines.clear();
    replyBytes = 0;
}

bool CollectReplies() {
    AwaitingReply = true;
    bool timedOut = false;
    ReplyStartTick = plat::GetTickCount();
    PartialLine.clear();
    auto& app = ui::Application();
    for (;;) {
        if (ByteWaiting()) {
            std::int16_t c = magPort->ReadChar();
            if (c >= 0) TakeReplyByte(static_cast<unsigned char>(c));
        }
        // Unsigned difference: the counter's wrap does not disturb the limit.
        if (plat::GetTickCount() - ReplyStartTick > MagellanReplyLimitMs) timedOut = true;
        app.ProcessMessages();
        if (!AwaitingReply || timedOut) break;
        if (!ByteWaiting()) {
            // Nothing to take: sleep until a byte arrives (the read worker wakes us), a
            // hand-over or window event needs the pump, or the limit has passed.
            plat::DWORD elapsed = plat::GetTickCount() - ReplyStartTick;
            if (elapsed <= MagellanReplyLimitMs) app.WaitForWork(MagellanReplyLimitMs - elapsed + 1);
        }
    }
    return !timedOut;
}

bool RequestMagellanVersion() {
    PartialLine.clear();
    ClearReplies();
    SendSentence(MagellanVersionRequest);
    return CollectReplies();
}

std::string GetMagellanVersion() {
    if (!RequestMagellanVersion()) return {};
    std::string version;
    for (const auto& line : ReplyLines)
        if (GetField(line, 1, "") == "$PMGNVER") version = line;  // the last one wins
    ClearReplies();
    return version;
}
