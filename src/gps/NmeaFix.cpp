#include "gps/NmeaFix.h"

#include <vector>

#include "gps/NmeaSentence.h"
#include "gps/StreamLexer.h"

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A small whole number (a count, a PRN, a flag); -1 when the field is not one.
int Count(std::string_view s) {
    if (!AllDigits(s) || s.size() > 4) return -1;
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

// Digits with at most one point, as receivers write a dilution; "" when not that.
std::string Decimal(std::string_view s) {
    if (s.empty() || s.size() > 8) return {};
    int points = 0, digits = 0;
    for (char c : s) {
        if (c == '.') ++points;
        else if (c >= '0' && c <= '9') ++digits;
        else return {};
    }
    return points <= 1 && digits > 0 ? std::string(s) : std::string();
}

// "hhmmss" with optional fractions, as "hh:mm:ss"; "" when not a time of day.
std::string TimeOfDay(std::string_view s) {
    if (s.size() < 6 || !AllDigits(s.substr(0, 6))) return {};
    if (s.size() > 6 && (s[6] != '.' || (s.size() > 7 && !AllDigits(s.substr(7))))) return {};
    const int h = Count(s.substr(0, 2)), m = Count(s.substr(2, 2)), sec = Count(s.substr(4, 2));
    if (h > 23 || m > 59 || sec > 60) return {};
    return std::string(s.substr(0, 2)) + ":" + std::string(s.substr(2, 2)) + ":" +
           std::string(s.substr(4, 2));
}

const char* QualityKind(int quality) {
    switch (quality) {
        case 1: return "GPS";
        case 2: return "DGPS";
        case 3: return "PPS";
        case 4: return "RTK fixed";
        case 5: return "RTK float";
        case 6: return "estimated";
        case 7: return "manual";
        case 8: return "simulated";
        default: return "";
    }
}

// RMC's mode indicator (NMEA 2.3 and later).
const char* ModeKind(char mode) {
    switch (mode) {
        case 'A': return "GPS";
        case 'D': return "DGPS";
        case 'P': return "precise";
        case 'R': return "RTK fixed";
        case 'F': return "RTK float";
        case 'E': return "estimated";
        case 'M': return "manual";
        case 'S': return "simulated";
        default: return "";
    }
}

bool PositionTalker(std::string_view t) { return t == "GP" || t == "GN"; }

}  // namespace

void TNmeaFixReader::Sentence(std::string_view s) {
    const TNmeaSentence sentence = ReadNmeaSentence(s);
    if (!sentence.Checked() || sentence.Proprietary || sentence.Address.size() != 5) return;
    const auto f = NmeaFields(sentence.Body);
    const std::string_view talker = sentence.Talker, type = sentence.Type;
    ++talkers_[std::string(talker)];
    if (type == "GGA" && PositionTalker(talker) && f.size() > 8) {
        fix_.heard = true;
        if (auto t = TimeOfDay(f[1]); !t.empty()) fix_.utc = t;
        if (f[6].size() == 1 && Count(f[6]) >= 0) ggaQuality_ = Count(f[6]);
        if (Count(f[7]) >= 0) fix_.used = Count(f[7]);
        ggaHdop_ = Decimal(f[8]);
    } else if (type == "RMC" && PositionTalker(talker) && f.size() > 2) {
        fix_.heard = true;
        if (auto t = TimeOfDay(f[1]); !t.empty()) fix_.utc = t;
        if (f[2] == "A" || f[2] == "V") rmcStatus_ = f[2][0];
        rmcMode_ = f.size() > 12 && f[12].size() == 1 ? std::string(f[12]) : std::string();
    } else if (type == "GSA" && PositionTalker(talker) && f.size() > 16) {
        fix_.heard = true;
        if (f[2].size() == 1 && Count(f[2]) >= 1 && Count(f[2]) <= 3) gsaType_ = Count(f[2]);
        // NMEA 4.1 names the system of each GSA; before that, a GN receiver's GSAs differ in
        // their numbering ranges only.
        const std::string system =
            f.size() > 18 && Count(f[18]) >= 0 ? std::string(f[18]) : std::string(talker);
        for (std::size_t i = 3; i <= 14; ++i)
            if (Count(f[i]) > 0) gsaSatellites_.insert(system + ":" + std::string(f[i]));
        gsaHdop_ = Decimal(f[16]);
    } else if (type == "GSV" && NavigationTalker(talker) && f.size() > 3) {
        const int inView = Count(f[3]);
        if (inView < 0) return;
        fix_.heard = true;
        // NMEA 4.1 ends a GSV with its signal; the same satellites come once per signal.
        std::string key(talker);
        if ((f.size() - 4) % 4 == 1) key += ":" + std::string(f.back());
        inView_[key] = inView;
    }
}

void TNmeaFixReader::Text(std::string_view heard) {
    TStreamLexer lexer;
    lexer.FeedEach(heard, [this](const TLexToken& t) { Take(t); });
    // The last sentence counts when its checksum arrived, line end or not.
    if (const TLexToken* open = lexer.OpenLine(); open && open->Kind == TLexKind::Sentence)
        Sentence(open->Text);
}

void TNmeaFixReader::Take(const TLexToken& token) {
    if (token.Kind == TLexKind::Sentence) Sentence(token.Text);
}

TNmeaFix TNmeaFixReader::Fix() const {
    TNmeaFix fix = fix_;
    if (ggaQuality_ >= 0) fix.state = ggaQuality_ > 0 ? TNmeaFix::State::Fix : TNmeaFix::State::None;
    else if (rmcStatus_) fix.state = rmcStatus_ == 'A' ? TNmeaFix::State::Fix : TNmeaFix::State::None;
    else if (gsaType_) fix.state = gsaType_ >= 2 ? TNmeaFix::State::Fix : TNmeaFix::State::None;
    if (fix.state == TNmeaFix::State::Fix) {
        if (gsaType_ >= 2) fix.dimension = gsaType_;
        fix.kind = ggaQuality_ > 0 ? QualityKind(ggaQuality_)
                                   : rmcMode_.empty() ? "" : ModeKind(rmcMode_[0]);
        fix.hdop = !ggaHdop_.empty() ? ggaHdop_ : gsaHdop_;
    }
    if (fix.used < 0 && gsaType_ > 0) fix.used = static_cast<int>(gsaSatellites_.size());
    // Per talker the most of any signal; a GN count only when no system speaks for itself.
    std::map<std::string, int> perTalker;
    for (const auto& [key, n] : inView_) {
        int& most = perTalker[key.substr(0, 2)];
        if (n > most) most = n;
    }
    if (perTalker.size() > 1) perTalker.erase("GN");
    if (!perTalker.empty()) {
        fix.seen = 0;
        for (const auto& entry : perTalker) fix.seen += entry.second;
    }
    return fix;
}
