#include "util/NmeaRateJudge.h"

namespace {

constexpr std::size_t EchoLimit = 5000;
constexpr std::size_t LongestSentence = 82;  // '$' to the line end, as NMEA 0183 allows

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "$" address "," fields "*" two hex digits, with the XOR of everything between '$' and '*'.
// The address is a talker and a sentence type (GPGGA, GNRMC, BDGSV, ...) or a proprietary
// one (PGRME): letters and digits only.
bool ValidSentence(const std::string& s) {
    if (s.size() < 9 || s[0] != '$') return false;
    const auto star = s.size() - 3;
    if (s[star] != '*') return false;
    const int hi = HexValue(s[star + 1]), lo = HexValue(s[star + 2]);
    if (hi < 0 || lo < 0) return false;
    std::size_t i = 1;
    while (i < star && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= '0' && s[i] <= '9'))) ++i;
    if (i - 1 < 3 || i - 1 > 6 || s[i] != ',') return false;
    unsigned sum = 0;
    for (std::size_t k = 1; k < star; ++k) {
        if (s[k] == '$' || s[k] == '*') return false;
        sum ^= static_cast<unsigned char>(s[k]);
    }
    return sum == static_cast<unsigned>(hi * 16 + lo);
}

}  // namespace

TNmeaRateJudge::Verdict TNmeaRateJudge::Feed(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count && verdict_ == Verdict::Undecided; ++i) {
        const std::uint8_t b = bytes[i];
        ++heard_;
        if (!(b >= 0x20 && b <= 0x7e) && b != '\r' && b != '\n') {
            verdict_ = Verdict::NotText;
            break;
        }
        const char c = static_cast<char>(b);
        if (anyStart_ && echo_.size() < EchoLimit) echo_.push_back(c);
        if (c == '$') {
            if (!anyStart_) echo_.push_back(c);
            anyStart_ = true;
            sinceStart_ = 0;
            inSentence_ = true;
            sentence_.assign(1, c);
            continue;
        }
        if (++sinceStart_ > MaxRunWithoutStart) {
            verdict_ = Verdict::NoSentenceStart;
            break;
        }
        if (!inSentence_) continue;
        if (c == '\r' || c == '\n') {
            EndSentence();
        } else if (sentence_.size() < LongestSentence) {
            sentence_.push_back(c);
        } else {
            inSentence_ = false;  // too long to be a sentence; the next '$' starts over
        }
    }
    return verdict_;
}

void TNmeaRateJudge::EndSentence() {
    inSentence_ = false;
    if (ValidSentence(sentence_) && ++valid_ >= 2) verdict_ = Verdict::Nmea;
}

TNmeaRateJudge::Verdict TNmeaRateJudge::LineErrorsSeen() {
    if (verdict_ == Verdict::Undecided) verdict_ = Verdict::LineErrors;
    return verdict_;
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
