// What a receiver's NMEA sentences say about its fix: read from the GGA, GSA, GSV and RMC
// sentences heard, so that "it talks, but has no fix yet" can be told from "it works".
// Only sentences with a valid checksum count, and only fields that are well-formed numbers
// or flags reach the result: nothing else a device sends is passed on.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

struct TLexToken;

struct TNmeaFix {
    enum class State : std::uint8_t { Unknown, None, Fix };
    State state = State::Unknown;
    int dimension = 0;   // 2 or 3 from GSA; 0 when not known
    std::string kind;    // "GPS", "DGPS", "RTK fixed", ... from GGA or RMC; "" when not known
    int used = -1;       // satellites used in the solution; -1 when not known
    int seen = -1;       // satellites in view; -1 when not known
    std::string hdop;    // as the receiver wrote it, digits and a point; "" when not known
    std::string utc;     // "hh:mm:ss"; "" when not known
    bool heard = false;  // a GGA, GSA, GSV or RMC sentence with a valid checksum was heard

    bool operator==(const TNmeaFix&) const = default;
};

// Reads sentences one at a time, in the order heard; later ones win.
class TNmeaFixReader {
public:
    // A whole sentence from '$' to its checksum (line end not included). Sentences with a
    // bad or missing checksum, of other types or of talkers that do not apply, are passed by.
    void Sentence(std::string_view sentence);
    // Every sentence in heard text, as the stream lexer cuts it; a sentence cut short is
    // passed by, but the last one counts when its checksum arrived.
    void Text(std::string_view heard);
    // A token of the stream lexer: its sentences are read, the rest passed by.
    void Take(const TLexToken& token);
    TNmeaFix Fix() const;
    // Sentences with a valid checksum per talker ("GP", "GN", ...), of any type; proprietary
    // sentences ($P...) are not counted.
    const std::map<std::string, int>& Talkers() const { return talkers_; }

private:
    std::map<std::string, int> talkers_;
    TNmeaFix fix_;
    // Fix state per sentence type: GGA speaks first, then RMC, then GSA.
    int ggaQuality_ = -1;
    char rmcStatus_ = 0;
    int gsaType_ = 0;
    std::string ggaUsed_;
    std::set<std::string> gsaSatellites_;  // "system:PRN" of every GSA heard
    std::map<std::string, int> inView_;     // satellites in view per talker (and signal)
    std::string ggaHdop_, gsaHdop_;
    std::string rmcMode_;
};
