// Whether what a port hears at one rate is NMEA, told as early as the bytes allow: a byte no
// NMEA talker sends, or a sentence's worth of bytes with no '$' in them, rules the rate out
// at once; two sentences with valid checksums, from any talker, rule it in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TNmeaRateJudge {
public:
    enum class Verdict { Undecided, Nmea, NotText, NoSentenceStart, LineErrors };

    // Takes bytes as they were read; returns the verdict so far (final once decided).
    Verdict Feed(const std::uint8_t* bytes, std::size_t count);
    // The driver counted framing or parity errors: the line is not at the sender's rate.
    Verdict LineErrorsSeen();
    Verdict Result() const { return verdict_; }
    // Framing or parity errors are the line carrying something at another rate: no silence.
    bool HeardAnything() const { return heard_ > 0 || verdict_ == Verdict::LineErrors; }
    // What was heard from the first '$' on, at most a few thousand characters, split at its
    // line ends: the echo a find shows.
    std::vector<std::string> EchoLines() const;

    // The most bytes a run without '$' may have: two sentences of the longest length NMEA
    // allows, so that a stream joined between two '$' cannot be mistaken for noise.
    static constexpr std::size_t MaxRunWithoutStart = 2 * 82;

private:
    void EndSentence();
    Verdict verdict_ = Verdict::Undecided;
    std::size_t heard_ = 0;
    std::size_t sinceStart_ = 0;
    bool anyStart_ = false;
    bool inSentence_ = false;
    std::string sentence_;
    int valid_ = 0;
    std::string echo_;
};
