#include "gps/NmeaRateJudge.h"

#include <algorithm>

#include "gps/NmeaSentence.h"

namespace {

constexpr std::size_t EchoLimit = 5000;
// An address is a talker and a type (GPGGA, at most 6 characters) or a maker's own (PMTKCHN,
// PSRF103, PUBX): a longer run of capitals after '$' is no sentence.
constexpr std::size_t LongestTalkerAddress = 6;
constexpr std::size_t LongestProprietaryAddress = 16;

bool IsText(std::uint8_t b) { return (b >= 0x20 && b <= 0x7e) || b == '\r' || b == '\n'; }

bool AddressCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

TNmeaRateJudge::Verdict TNmeaRateJudge::Feed(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && verdict_ == Verdict::Undecided; ++i) Take(bytes[i]);
    return verdict_;
}

void TNmeaRateJudge::Take(std::uint8_t b) {
    const std::uint64_t here = heard_++;
    frames_.Feed(b);
    if (IsText(b)) {
        TakeText(static_cast<char>(b));
    } else {
        // No sentence holds such a byte, and it ends a run of text.
        line_ = Line::None;
        sinceStart_ = 0;
        if (undecided_.size() >= MaxUndecidedBytes) return Decide(Verdict::NotText);
        undecided_.push_back({here, echo_.size(), anyStart_});
    }

    const std::uint64_t from = frames_.CompletedFrom();
    if (from != TBinaryRecogniser::NoFrame) {
        // A whole frame: its bytes are neither debris nor text, so they leave the echo too,
        // and a sentence begun inside it is none.
        const auto first = std::lower_bound(
            undecided_.begin(), undecided_.end(), from,
            [](const Undecided& u, std::uint64_t at) { return u.position < at; });
        if (first != undecided_.end() && first->position == from) {
            echo_.resize(std::min(echo_.size(), first->echoLength));
            anyStart_ = first->anyStart;
        }
        undecided_.erase(first, undecided_.end());
        line_ = Line::None;
        sinceStart_ = 0;
        Anchor(from);
    }
    RuleOnUndecided(here, b);
}

// The first whole frame or counted sentence, from `from` on: what came before it was the tail
// of something listening joined, and is forgiven.
void TNmeaRateJudge::Anchor(std::uint64_t from) {
    if (anchored_) return;
    anchored_ = true;
    heldAtJoin_ = false;
    while (!undecided_.empty() && undecided_.front().position < from) undecided_.pop_front();
}

// A byte that no frame under way began at or before can no longer be inside one: debris, or
// before the first anchor perhaps the tail of a frame.
void TNmeaRateJudge::RuleOnUndecided(std::uint64_t here, std::uint8_t b) {
    while (!undecided_.empty() && verdict_ == Verdict::Undecided) {
        const std::uint64_t oldest = undecided_.front().position;
        // Only the first byte of a UBX or SiRF start waits for the second.
        const bool mayStart = oldest == here && (b == 0xB5 || b == 0xA0);
        if (oldest >= frames_.OldestUnderWay() || mayStart) return;
        if (anchored_ || oldest >= MaxJoinTail) return Decide(Verdict::NotText);
        heldAtJoin_ = true;
        undecided_.pop_front();
    }
    // However the tail ended, an anchor comes within two frames of the start.
    if (heldAtJoin_ && !anchored_ && here >= 2 * MaxJoinTail) Decide(Verdict::NotText);
}

TNmeaRateJudge::Verdict TNmeaRateJudge::LineIdle() {
    // What was held may have been the tail of the burst's last frame, so it is no ruling; but
    // the next burst begins whole, and nothing of it is held.
    if (heard_ > 0) {
        anchored_ = true;
        heldAtJoin_ = false;
    }
    return verdict_;
}

void TNmeaRateJudge::TakeText(char c) {
    if ((anyStart_ || c == '$') && echo_.size() < EchoLimit) echo_.push_back(c);
    if (c == '$') {
        sentenceFrom_ = heard_ - 1;
        anyStart_ = true;
        sinceStart_ = 0;
        line_ = Line::Sentence;
        sentence_.assign(1, c);
        addressLength_ = 0;
        addressDone_ = false;
        return;
    }
    if (c == '\r' || c == '\n') {
        // The first line end closes the line the stream was joined in: what follows is judged
        // on its own.
        if (!anyStart_ && !anyLineEnd_) sinceStart_ = 0;
        anyLineEnd_ = true;
        if (line_ == Line::Sentence) EndSentence();
        line_ = Line::None;
    } else if (line_ != Line::None) {
        if (!addressDone_) {
            if (c == ',' || c == '*') {
                addressDone_ = true;
            } else if (AddressCharacter(c)) {
                if (addressLength_ == 0 && c == 'P') line_ = Line::Proprietary;
                const std::size_t longest = line_ == Line::Proprietary ? LongestProprietaryAddress
                                                                      : LongestTalkerAddress;
                if (++addressLength_ > longest) line_ = Line::None;
            } else {
                line_ = Line::None;
            }
        }
        // A maker's own line, however long, waits for its line end; it is not kept.
        if (line_ == Line::Proprietary) return;
        if (line_ == Line::Sentence) {
            if (sentence_.size() < LongestSentence) {
                sentence_.push_back(c);
                return;
            }
            line_ = Line::None;  // too long to be a sentence: its text counts as a run
        }
    }
    // Text inside a frame under way (a u-blox INF message, say) is the frame's, not a run.
    if (frames_.OldestUnderWay() != TBinaryRecogniser::NoFrame) return;
    const std::size_t limit = anyStart_ || anyLineEnd_ ? MaxRunWithoutStart : MaxRunAtJoin;
    if (++sinceStart_ > limit) Decide(Verdict::NoSentenceStart);
}

void TNmeaRateJudge::EndSentence() {
    const TNmeaSentence s = ReadNmeaSentence(sentence_);
    if (s.Checked() && !s.Proprietary)
        ++checked_;
    else if (s.Wellformed && s.Checksum == TNmeaChecksum::Missing && NmeaFieldsFitType(s))
        ++unchecked_;
    else
        return;
    Anchor(sentenceFrom_);
    if (checked_ >= CheckedToFind || checked_ + unchecked_ >= AnyToFind) Decide(Verdict::Nmea);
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

std::vector<TBinaryProtocol> TNmeaRateJudge::FramesBeside() const {
    std::vector<TBinaryProtocol> seen;
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
        const auto protocol = static_cast<TBinaryProtocol>(p);
        if (frames_.Frames(protocol) > 0) seen.push_back(protocol);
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
