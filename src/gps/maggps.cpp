#include "gps/maggps.h"

#include "commport/CommPort.h"
#include "platform/Platform.h"
#include "util/GpsStrings.h"
#include "util/WaitHook.h"

const char* const MagellanVersionRequest = "$PMGNCMD,VERSION*28\r\n";

namespace {

std::size_t Footprint(const std::string& line) { return line.size() + sizeof(std::string); }

bool EndsExchange(const std::string& line) {
    const std::string type = line.substr(0, 8);
    if (type == "$PMGNVER") return true;
    return type == "$PMGNCMD" &&
           (line.find(",END") != std::string::npos || line.find(",UNA") != std::string::npos);
}

}  // namespace

void TMagellanLink::AddReplyLine(const std::string& line) {
    ReplyLines.push_back(line);
    replyBytes_ += Footprint(line);
    if (replyBytes_ <= MaxReplyLinesBytes) return;
    // Over the bound: drop the oldest lines down to half of it in one go, so a flood costs
    // one shift per many lines. The newest line stays; it is the one that may end the wait.
    std::size_t drop = 0;
    while (replyBytes_ > MaxReplyLinesBytes / 2 && drop + 1 < ReplyLines.size()) {
        replyBytes_ -= Footprint(ReplyLines[drop]);
        ++drop;
    }
    ReplyLines.erase(ReplyLines.begin(), ReplyLines.begin() + static_cast<std::ptrdiff_t>(drop));
}

bool TMagellanLink::ByteWaiting() const { return port_ && port_->CharReady(); }

void TMagellanLink::TakeReplyByte(unsigned char byte) {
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

void TMagellanLink::SendSentence(const std::string& text) {
    if (port_) port_->WriteString(text);
}

void TMagellanLink::ClearReplies() {
    ReplyLines.clear();
    replyBytes_ = 0;
}

bool TMagellanLink::CollectReplies() {
    AwaitingReply = true;
    bool timedOut = false;
    ReplyStartTick = plat::GetTickCount();
    PartialLine.clear();
    for (;;) {
        if (ByteWaiting()) {
            std::int16_t c = port_->ReadChar();
            if (c >= 0) TakeReplyByte(static_cast<unsigned char>(c));
        }
        // Unsigned difference: the counter's wrap does not disturb the limit.
        if (plat::GetTickCount() - ReplyStartTick > MagellanReplyLimitMs) timedOut = true;
        wait_.Serve();
        if (!AwaitingReply || timedOut) break;
        if (!ByteWaiting()) {
            // Nothing to take: sleep until a byte arrives (the read worker wakes us), a
            // hand-over or window event needs serving, or the limit has passed.
            plat::DWORD elapsed = plat::GetTickCount() - ReplyStartTick;
            if (elapsed <= MagellanReplyLimitMs) wait_.WaitForWork(MagellanReplyLimitMs - elapsed + 1);
        }
    }
    return !timedOut;
}

bool TMagellanLink::RequestMagellanVersion() {
    PartialLine.clear();
    ClearReplies();
    SendSentence(MagellanVersionRequest);
    return CollectReplies();
}

std::string TMagellanLink::GetMagellanVersion() {
    if (!RequestMagellanVersion()) return {};
    std::string version;
    for (const auto& line : ReplyLines)
        if (GetField(line, 1, "") == "$PMGNVER") version = line;  // the last one wins
    ClearReplies();
    return version;
}
