#include "gps/StreamLexer.h"

#include <algorithm>

namespace {

bool Printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7e; }
bool LineEndByte(std::uint8_t b) { return b == '\r' || b == '\n'; }
bool AddressCharacter(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// An address is a talker and a type (GPGGA, at most 6 characters) or a maker's own (PMTKCHN,
// PSRF103, PUBX): a longer run of capitals after '$' is no sentence.
constexpr std::size_t LongestTalkerAddress = 6;
constexpr std::size_t LongestProprietaryAddress = 16;
// Tokens that wait for a reader: one who never reads loses the oldest, not memory. A token
// covers at least one byte, so a reader that takes them after every SliceBytes loses none.
constexpr std::size_t MostReady = 4 * TStreamLexer::SliceBytes + TStreamLexer::MaxHeldBytes;

}  // namespace

void TStreamLexer::Feed(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Take(bytes[i]);
    Release();
}

bool TStreamLexer::Next(TLexToken& token) {
    if (ready_.empty()) return false;
    token = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

void TStreamLexer::Take(std::uint8_t b) {
    const std::uint64_t here = position_++;
    justCompleted_ = false;
    lastByte_ = b;
    window_.push_back(static_cast<char>(b));
    frames_.Feed(b);

    if (line_ == Line::None) TakeOutside(b, here);
    else TakeInLine(b, here);

    if (frames_.BrokenFrom() != TBinaryRecogniser::NoFrame) MarkBroken(frames_.BrokenFrom());
    // Each false start on the debris its first byte (B5 or A0) lies in, however the bytes were
    // read.
    for (std::size_t k = 0; k < frames_.FalseStarts(); ++k) {
        const std::uint64_t at = frames_.FalseStartFrom(k);
        for (TLexToken& t : held_)
            if (t.Kind == TLexKind::Debris && t.Position <= at && at < t.Position + t.Length) {
                t.FalseStartsAt.push_back(at);
                break;
            }
    }
    const std::uint64_t from = frames_.CompletedFrom();
    if (from != TBinaryRecogniser::NoFrame) FrameCompleted(from, here);

    // Bytes before the oldest frame under way can no longer be part of one, but the last byte
    // may be the first of a start pair (B5 62, A0 A2). Under a long frame they go in blocks,
    // so that it is not copied again for every byte.
    const std::uint64_t oldest = frames_.OldestUnderWay();
    const std::uint64_t keepFrom = std::min(oldest, here);
    if (keepFrom > windowFrom_ &&
        (oldest == TBinaryRecogniser::NoFrame || keepFrom - windowFrom_ >= 4096)) {
        window_.erase(0, static_cast<std::size_t>(keepFrom - windowFrom_));
        windowFrom_ = keepFrom;
    }
}

void TStreamLexer::TakeOutside(std::uint8_t b, std::uint64_t here) {
    if (b == '$') return StartLine(here);
    if (Printable(b)) {
        open_ = TLexToken{};
        open_.Kind = TLexKind::Text;
        open_.Position = here;
        open_.Text.assign(1, static_cast<char>(b));
        line_ = Line::Text;
        return;
    }
    if (LineEndByte(b)) {
        TLexToken t;
        t.Kind = TLexKind::Text;
        t.Position = here;
        t.Length = 1;
        t.LineEnd.assign(1, static_cast<char>(b));
        return Push(std::move(t));
    }
    AddDebris(here);
}

void TStreamLexer::StartLine(std::uint64_t here) {
    open_ = TLexToken{};
    open_.Kind = TLexKind::Sentence;
    open_.Position = here;
    open_.Text.assign(1, '$');
    addressLength_ = 0;
    proprietaryEnded_ = false;
    line_ = Line::Address;
}

void TStreamLexer::TakeInLine(std::uint8_t b, std::uint64_t here) {
    const char c = static_cast<char>(b);
    switch (line_) {
        case Line::None: return TakeOutside(b, here);
        case Line::Address:
            if (AddressCharacter(b)) {
                if (addressLength_ == 0 && b == 'P') open_.Kind = TLexKind::Proprietary;
                const std::size_t longest = open_.Kind == TLexKind::Proprietary
                                                ? LongestProprietaryAddress
                                                : LongestTalkerAddress;
                open_.Text.push_back(c);
                if (++addressLength_ > longest) BreakLine();
                return;
            }
            if (b == ',' || b == '*') {
                open_.Text.push_back(c);
                line_ = open_.Kind == TLexKind::Proprietary ? Line::Proprietary : Line::Sentence;
                return;
            }
            if (LineEndByte(b)) {
                EndLine(open_.Kind, std::string(1, c), here + 1);
                return;
            }
            BreakLine();
            return TakeInLine(b, here);
        case Line::Sentence:
            if (LineEndByte(b)) return EndLine(TLexKind::Sentence, std::string(1, c), here + 1);
            if (Printable(b) && b != '$') {
                if (open_.Text.size() >= LongestSentence) {
                    BreakLine();
                    return TakeInLine(b, here);
                }
                open_.Text.push_back(c);
                return;
            }
            BreakLine();
            return TakeInLine(b, here);
        case Line::Proprietary:
            if (proprietaryEnded_) {
                if (b == '$') {
                    EndLine(TLexKind::Proprietary, open_.LineEnd, here);
                    return StartLine(here);
                }
                if (b == '\n' && open_.LineEnd == "\r") {
                    open_.LineEnd = "\r\n";
                    return;
                }
                // More of the line: its payload held a line end.
                open_.Text += open_.LineEnd;
                open_.LineEnd.clear();
                proprietaryEnded_ = false;
            }
            if (LineEndByte(b)) {
                proprietaryEnded_ = true;
                open_.LineEnd.assign(1, c);
                return;
            }
            if (open_.Text.size() >= LongestProprietary) {
                // The line lost its end: what follows is read afresh.
                open_.Length = static_cast<std::size_t>(here - open_.Position);
                Push(std::move(open_));
                open_ = TLexToken{};
                line_ = Line::None;
                return TakeOutside(b, here);
            }
            open_.Text.push_back(c);
            return;
        case Line::Text:
            if (LineEndByte(b)) return EndLine(TLexKind::Text, std::string(1, c), here + 1);
            if (b == '$') {
                FlushText();
                return StartLine(here);
            }
            if (Printable(b)) {
                if (open_.Text.size() >= LongestTextPiece) {
                    const std::uint64_t next = here;
                    FlushText();
                    open_ = TLexToken{};
                    open_.Kind = TLexKind::Text;
                    open_.Position = next;
                    line_ = Line::Text;
                }
                open_.Text.push_back(c);
                return;
            }
            FlushText();
            return AddDebris(here);
    }
}

// The open sentence (or its start) is no sentence: its bytes so far broke as a sentence, and
// the line goes on as text.
void TStreamLexer::BreakLine() {
    open_.Kind = TLexKind::Text;
    open_.RunFrom = open_.Text.size();
    line_ = Line::Text;
    if (open_.Text.size() >= LongestTextPiece) {
        const std::uint64_t next = open_.Position + open_.Text.size();
        FlushText();
        open_ = TLexToken{};
        open_.Kind = TLexKind::Text;
        open_.Position = next;
        line_ = Line::Text;
    }
}

void TStreamLexer::FlushText() {
    if (line_ == Line::None) return;
    if (line_ != Line::Text) BreakLine();
    open_.Length = open_.Text.size();
    if (open_.Length > 0) Push(std::move(open_));
    open_ = TLexToken{};
    line_ = Line::None;
}

void TStreamLexer::EndLine(TLexKind kind, std::string lineEnd, std::uint64_t end) {
    open_.Kind = kind;
    open_.LineEnd = std::move(lineEnd);
    open_.Length = static_cast<std::size_t>(end - open_.Position);
    Push(std::move(open_));
    open_ = TLexToken{};
    line_ = Line::None;
    proprietaryEnded_ = false;
}

void TStreamLexer::AddDebris(std::uint64_t here) {
    if (!held_.empty()) {
        TLexToken& last = held_.back();
        // A broken frame's debris ends where that frame failed: what follows is debris of
        // its own, however the bytes were read.
        if (last.Kind == TLexKind::Debris && !last.BrokenFrame && last.Position + last.Length == here) {
            ++last.Length;
            return;
        }
    }
    TLexToken t;
    t.Kind = TLexKind::Debris;
    t.Position = here;
    t.Length = 1;
    Push(std::move(t));
}

void TStreamLexer::Push(TLexToken&& token) { held_.push_back(std::move(token)); }

// A token cut in two at `at`: each part keeps the false starts that began in it.
static void SplitFalseStarts(TLexToken& before, TLexToken& after, std::uint64_t at) {
    std::vector<std::uint64_t> all = std::move(after.FalseStartsAt);
    before.FalseStartsAt.clear();
    after.FalseStartsAt.clear();
    for (std::uint64_t f : all) (f < at ? before : after).FalseStartsAt.push_back(f);
}

void TStreamLexer::MarkBroken(std::uint64_t from) {
    for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->Kind != TLexKind::Debris || it->Position + it->Length <= from) continue;
        if (it->Position < from) {
            // Only the bytes from the frame's start on were the frame's.
            TLexToken before = *it;
            before.Length = static_cast<std::size_t>(from - it->Position);
            SplitFalseStarts(before, *it, from);
            it->Position = from;
            it->Length -= before.Length;
            it = held_.insert(it, std::move(before));
            continue;
        }
        it->BrokenFrame = true;
    }
}

const TLexToken* TStreamLexer::OpenText() const {
    if (line_ != Line::Text) return nullptr;
    const std::uint64_t oldest = frames_.OldestUnderWay();
    if (oldest != TBinaryRecogniser::NoFrame && oldest <= open_.Position) return nullptr;
    return &open_;
}

// Cuts a token at `at` (inside it): what lay from there on was a frame's.
static void CutAt(TLexToken& t, std::uint64_t at) {
    const auto keep = static_cast<std::size_t>(at - t.Position);
    if (t.Kind != TLexKind::Debris) {
        if (keep < t.Text.size()) {
            t.Text.resize(keep);
            t.LineEnd.clear();
        } else {
            t.LineEnd.resize(std::min(t.LineEnd.size(), keep - t.Text.size()));
        }
        // A maker's line whose end came just before the frame ended whole.
        while (t.Kind == TLexKind::Proprietary && t.LineEnd.empty() && !t.Text.empty() &&
               (t.Text.back() == '\r' || t.Text.back() == '\n')) {
            t.LineEnd.insert(t.LineEnd.begin(), t.Text.back());
            t.Text.pop_back();
        }
        if (t.Kind == TLexKind::Sentence && t.LineEnd.empty()) {
            t.Kind = TLexKind::Text;
            t.RunFrom = t.Text.size();
        }
    }
    auto& starts = t.FalseStartsAt;
    starts.erase(std::remove_if(starts.begin(), starts.end(), [at](std::uint64_t f) { return f >= at; }),
                 starts.end());
    t.Length = keep;
}

void TStreamLexer::FrameCompleted(std::uint64_t from, std::uint64_t here) {
    if (line_ != Line::None) {
        if (open_.Position >= from) {
            open_ = TLexToken{};
        } else {
            CutAt(open_, from);
            if (open_.Kind == TLexKind::Sentence) {
                open_.Kind = TLexKind::Text;
                open_.RunFrom = open_.Text.size();
            }
            if (open_.Length > 0) Push(std::move(open_));
            open_ = TLexToken{};
        }
        line_ = Line::None;
        proprietaryEnded_ = false;
    }
    while (!held_.empty() && held_.back().Position >= from) {
        held_.pop_back();
    }
    if (!held_.empty() && held_.back().Position + held_.back().Length > from) {
        TLexToken& t = held_.back();
        CutAt(t, from);
    }
    TLexToken frame;
    frame.Kind = TLexKind::Frame;
    frame.Position = from;
    frame.Length = static_cast<std::size_t>(here + 1 - from);
    if (from >= windowFrom_)
        frame.Text = window_.substr(static_cast<std::size_t>(from - windowFrom_));
    const auto first = frame.Text.empty() ? 0 : static_cast<std::uint8_t>(frame.Text[0]);
    frame.Protocol = first == 0xB5   ? TBinaryProtocol::Ubx
                     : first == 0xA0 ? TBinaryProtocol::Sirf
                     : first == 0xD3 ? TBinaryProtocol::Rtcm3
                                     : TBinaryProtocol::Garmin;
    lastFrame_ = frame;
    justCompleted_ = true;
    Push(std::move(frame));
    // Starts inside the frame were its bytes.
    frames_.DropFrom(from);
}

void TStreamLexer::Idle() {
    frames_.DropAll();
    idle_ = true;
    if (frames_.BrokenFrom() != TBinaryRecogniser::NoFrame) MarkBroken(frames_.BrokenFrom());
    if (line_ == Line::Proprietary && proprietaryEnded_) EndLine(TLexKind::Proprietary, open_.LineEnd, position_);
    Release();
    idle_ = false;
}

void TStreamLexer::Release() {
    std::uint64_t oldest = frames_.OldestUnderWay();
    // The last byte may be the first of a two-byte start (B5 62, A0 A2): it waits for the next,
    // unless the line paused after it.
    if (!idle_ && position_ > 0 && (lastByte_ == 0xB5 || lastByte_ == 0xA0))
        oldest = std::min(oldest, position_ - 1);
    while (!held_.empty()) {
        TLexToken& t = held_.front();
        const std::uint64_t end = t.Position + t.Length;
        if (oldest != TBinaryRecogniser::NoFrame && end > oldest) {
            // Debris before a frame under way is debris whatever that frame turns out to be.
            if (t.Kind == TLexKind::Debris && t.Position < oldest) {
                TLexToken part = t;
                part.Length = static_cast<std::size_t>(oldest - t.Position);
                SplitFalseStarts(part, t, oldest);
                t.Position = oldest;
                t.Length -= part.Length;
                ready_.push_back(std::move(part));
            }
            break;
        }
        ready_.push_back(std::move(t));
        held_.pop_front();
    }
    while (ready_.size() > MostReady) ready_.pop_front();
}
