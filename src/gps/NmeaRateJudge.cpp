#include "gps/NmeaRateJudge.h"

#include <algorithm>
#include <cmath>

#include "gps/NmeaSentence.h"

namespace {

constexpr std::size_t EchoLimit = 5000;
// A frame's tail may hold a false frame start by chance, but seldom two: a device that
// repeats the first bytes of a frame is full of them.
constexpr int FalseStartsInATail = 2;

bool IsText(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n';
}

std::size_t JoinTailAt(std::uint32_t rate) {
    if (rate == 0) return TNmeaRateJudge::MaxJoinTail;
    const std::size_t bytes =
        static_cast<std::size_t>(rate) / 10 * TNmeaRateJudge::JoinTailMs / 1000;
    return std::clamp<std::size_t>(bytes, 64, TNmeaRateJudge::MaxJoinTail);
}

}  // namespace

TNmeaRateJudge::TNmeaRateJudge(std::uint32_t rate, THead head)
    : joinTail_(head == THead::FirstLook ? std::min(FirstLookTail, JoinTailAt(rate)) : JoinTailAt(rate)) {}

TNmeaRateJudge::Verdict TNmeaRateJudge::Feed(const std::uint8_t* bytes, std::size_t count) {
    if (verdict_ != Verdict::Undecided || count == 0) return verdict_;
    heard_ += count;
    bytesInBurst_ = true;
    lexer_.FeedEach(std::string_view(reinterpret_cast<const char*>(bytes), count),
                    [this](const TLexToken& t) {
                        if (verdict_ == Verdict::Undecided) Take(t);
                    });
    // A run of text still open counts as it grows: a line that never ends is ruled on too.
    if (const TLexToken* open = lexer_.OpenText(); open && verdict_ == Verdict::Undecided &&
        RunTooLong(*open))
        Decide(Verdict::NoSentenceStart);
    return verdict_;
}

// The echo: text from the first '$' on, line ends included.
void TNmeaRateJudge::Echo(const TLexToken& t) {
    const bool from = anyStart_ || (!t.Text.empty() && t.Text[0] == '$');
    if (!from) return;
    for (const std::string* part : {&t.Text, &t.LineEnd})
        for (char c : *part)
            if (IsText(c) && echo_.size() < EchoLimit) echo_.push_back(c);
}

void TNmeaRateJudge::Take(const TLexToken& t) {
    if (t.Kind == TLexKind::Sentence || t.Kind == TLexKind::Proprietary) Echo(t);
    switch (t.Kind) {
        case TLexKind::Frame:
            frames_.Add(t.Protocol);
            sinceStart_ = 0;
            Anchor();
            return;
        case TLexKind::Debris: return TakeDebris(t);
        case TLexKind::Text: return TakeText(t);
        case TLexKind::Proprietary:
            // A maker's line, however long and whatever it carries, neither counts nor rules.
            anyStart_ = true;
            sinceStart_ = 0;
            if (!t.LineEnd.empty()) anyLineEnd_ = true;
            return;
        case TLexKind::Sentence: break;
    }
    anyStart_ = true;
    sinceStart_ = 0;
    if (!t.LineEnd.empty()) anyLineEnd_ = true;
    const TNmeaSentence s = t.Sentence();
    if (s.Checked() && !s.Proprietary) {
        ++checked_;
        ++burstChecked_;
        // Frames that broke beside checked sentences are a receiver's output cut short.
        brokenHeld_ = 0;
    } else if (s.Wellformed && s.Checksum == TNmeaChecksum::Missing && NmeaFieldsFitType(s)) {
        ++unchecked_;
    } else {
        return;
    }
    Anchor();
    if (checked_ >= CheckedToFind || checked_ + unchecked_ >= AnyToFind) Decide(Verdict::Nmea);
}

// Whether this text, open or whole, makes the run outside sentences longer than a stream of
// sentences could have: a run counts from the last '$', or from where a '$' start broke.
bool TNmeaRateJudge::RunTooLong(const TLexToken& t) const {
    const std::size_t run = t.Text.size() - std::min(t.Text.size(), t.RunFrom);
    const bool started = anyStart_ || t.RunFrom > 0;
    const std::size_t total = t.RunFrom > 0 ? run : sinceStart_ + run;
    return total > (started || anyLineEnd_ ? MaxRunWithoutStart : MaxRunAtJoin);
}

void TNmeaRateJudge::TakeText(const TLexToken& t) {
    // A run too long is ruled on before it is echoed, as it is while it is still open.
    if (RunTooLong(t)) return Decide(Verdict::NoSentenceStart);
    Echo(t);
    if (t.RunFrom > 0) {
        // It began as a sentence, '$' and all, and broke.
        anyStart_ = true;
        sinceStart_ = 0;
    }
    sinceStart_ += t.Text.size() - std::min(t.Text.size(), t.RunFrom);
    if (!t.LineEnd.empty()) {
        // The first line end closes the line the stream was joined in: what follows is judged
        // on its own.
        if (!anyStart_ && !anyLineEnd_) sinceStart_ = 0;
        anyLineEnd_ = true;
    }
}

void TNmeaRateJudge::TakeDebris(const TLexToken& t) {
    sinceStart_ = 0;  // no sentence holds such a byte, and it ends a run of text
    if (t.BrokenFrame) {
        brokenSeen_ = true;
        if (burstChecked_ > 0) return;
        brokenHeld_ += t.Length;
        if (brokenHeld_ > MaxBrokenHeld) Decide(Verdict::NotText);
        return;
    }
    if (joined_ && !burstAnchored_) {
        headHeld_ += t.Length;
        headFalseStarts_ += t.FalseStarts();
        if (headFalseStarts_ >= FalseStartsInATail) return Decide(Verdict::NotText);
        if (headHeld_ > joinTail_) {
            longHead_ = true;
            Decide(Verdict::NotText);
        }
        return;
    }
    Decide(Verdict::NotText);
}

// Something whole: what came before it at the head of a joined burst was the tail of
// something listening joined, and is forgiven.
void TNmeaRateJudge::Anchor() {
    burstAnchored_ = true;
    headHeld_ = 0;
    headFalseStarts_ = 0;
}

void TNmeaRateJudge::Decide(Verdict v) {
    if (verdict_ != Verdict::Undecided) return;
    verdict_ = v;
}

TNmeaRateJudge::Verdict TNmeaRateJudge::LineIdle() {
    if (verdict_ != Verdict::Undecided) return verdict_;
    lexer_.Idle();
    TLexToken t;
    while (lexer_.Next(t) && verdict_ == Verdict::Undecided) Take(t);
    // Nothing is held across a pause: what waited for something whole in this burst is debris.
    if (headHeld_ > 0 || brokenHeld_ > 0) Decide(Verdict::NotText);
    joined_ = false;
    burstAnchored_ = false;
    burstChecked_ = 0;
    headHeld_ = 0;
    headFalseStarts_ = 0;
    brokenHeld_ = 0;
    bytesInBurst_ = false;
    return verdict_;
}

TNmeaRateJudge::Verdict TNmeaRateJudge::LineErrorsSeen() {
    lineEvents_ = true;
    Decide(Verdict::LineErrors);
    return verdict_;
}

TNmeaRateJudge::Verdict TNmeaRateJudge::LineEvent(TLineEvent event) {
    if (event == TLineEvent::Break) {
        lineEvents_ = true;
        return verdict_;
    }
    return LineErrorsSeen();
}

bool TNmeaRateJudge::MayBeFrames() const {
    return brokenSeen_ || longHead_ || frames_.Any();
}

std::vector<TBinaryProtocol> TNmeaRateJudge::FramesBeside() const {
    std::vector<TBinaryProtocol> seen;
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
        const auto protocol = static_cast<TBinaryProtocol>(p);
        if (Frames().Frames(protocol) > 0) seen.push_back(protocol);
    }
    return seen;
}

std::vector<std::string> TNmeaRateJudge::EchoLines() const {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < echo_.size(); ++i) {
        const char c = echo_[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair, or either alone, ends one line.
            if (c == '\r' && i + 1 < echo_.size() && echo_[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

namespace {

// Level changes in a character's start and data bits that text heard at its own rate, or
// debris heard slower than it was sent, comes near; below it the sender was slower.
constexpr double ChangesAtOwnRate = 3.2;
// Level changes times the rate ratio, for a UART k times faster than the sender.
constexpr double ChangesTimesRatio = 4.4;
constexpr std::size_t FewestBytes = 8;
constexpr std::size_t MostBytes = 512;

}  // namespace

TDebrisRate SenderRateOfDebris(const std::uint8_t* bytes, std::size_t count, std::uint32_t heardAt) {
    TDebrisRate r;
    count = std::min(count, MostBytes);
    if (count < FewestBytes || heardAt == 0) return r;
    std::size_t changes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int level = 0;  // the start bit
        for (int k = 0; k < 8; ++k) {
            const int bit = (bytes[i] >> k) & 1;
            changes += bit != level;
            level = bit;
        }
    }
    r.Known = true;
    const double perCharacter = static_cast<double>(changes) / static_cast<double>(count);
    if (perCharacter >= ChangesAtOwnRate) {
        r.Faster = true;
        return r;
    }
    // No change at all: the sender's bits are longer than a whole character here.
    const double ratio = ChangesTimesRatio / std::max(perCharacter, 0.01);
    r.Rate = heardAt / ratio;
    return r;
}

void PreferRatesOfDebris(std::vector<std::uint32_t>& remaining, const TDebrisRate& debris,
                         std::uint32_t heardAt) {
    if (!debris.Known || remaining.empty()) return;
    if (debris.Faster) {
        std::stable_partition(remaining.begin(), remaining.end(),
                              [heardAt](std::uint32_t r) { return r > heardAt; });
        return;
    }
    const auto distance = [&debris](std::uint32_t r) {
        return std::abs(std::log(static_cast<double>(r) / debris.Rate));
    };
    const auto nearest = std::min_element(
        remaining.begin(), remaining.end(),
        [&distance](std::uint32_t a, std::uint32_t b) { return distance(a) < distance(b); });
    std::rotate(remaining.begin(), nearest, nearest + 1);
}
