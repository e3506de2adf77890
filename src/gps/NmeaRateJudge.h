// Whether what a port hears at one rate is NMEA, told as early as the bytes allow.
//
// Ruled in: two sentences with valid checksums, from any talker; or three sentences in all
// when some have no checksum but a navigation talker, a known type and that type's field
// layout (see NmeaFieldsFitType), which noise and text heard at a wrong rate never have.
//
// Ruled out: a byte that is neither text nor part of a whole binary frame (UBX, SiRF, RTCM 3,
// Garmin), since at a wrong rate the line gives framing debris that forms neither sentences nor
// frames; or a long run of text with no sentence start in it. Proprietary lines ($P...) of any
// length neither count nor rule a rate out, nor do sentences without a checksum that do not fit
// their type. Whole frames alone rule nothing in or out: the rate stays undecided, and
// FramesBeside() tells what was heard.
//
// Listening begins anywhere in the stream, often inside a frame whose start went by: such a
// tail is binary and whole frames cannot vouch for it. So bytes before the first whole frame
// or counted sentence (the first anchor) are held, not ruled on: the anchor forgives them. The
// tail is at most one frame long, so a byte past that is ruled on at once; and a receiver ends
// its frames before its line goes idle, so after LineIdle() nothing is held either.
//
// Memory and work per byte are bounded whatever the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gps/BinaryFrames.h"

class TNmeaRateJudge {
public:
    enum class Verdict { Undecided, Nmea, NotText, NoSentenceStart, LineErrors };
    enum class TLineEvent {
        Break,        // the line held low: something is there, whatever the rate
        FramingError, // the driver counted a character with a bad stop bit: a wrong rate
        ParityError,  // the driver counted a parity error: wrong settings
    };

    // Takes bytes as they were read; returns the verdict so far (final once decided).
    Verdict Feed(const std::uint8_t* bytes, std::size_t count);
    // The driver counted framing or parity errors: the line is not at the sender's rate.
    Verdict LineErrorsSeen();
    // The line has been quiet (a look that found nothing new after bytes were heard, such as
    // 50 ms; receivers do not pause inside a frame): from the next byte on nothing is held, so
    // debris at a wrong rate is ruled out in the first burst after the gap rather than only a
    // frame's length after listening began.
    Verdict LineIdle();
    // What the driver said of the line besides its bytes. A break is no ruling, only a sign
    // that the line carries something; framing and parity errors rule the rate out.
    Verdict LineEvent(TLineEvent event);
    Verdict Result() const { return verdict_; }
    // Bytes, a break or line errors: the line carries something, so it is not silent.
    bool HeardAnything() const { return heard_ > 0 || lineEvents_; }
    // What was heard from the first '$' on, at most a few thousand characters, split at its
    // line ends, without the bytes of whole binary frames: the echo a find shows.
    std::vector<std::string> EchoLines() const;

    // The binary protocols of which whole frames were heard beside the text, in the order of
    // TBinaryProtocol: at the rate of a find, "NMEA with u-blox UBX frames".
    std::vector<TBinaryProtocol> FramesBeside() const;
    // The frames counted so far, per protocol.
    const TBinaryRecogniser& Frames() const { return frames_; }
    // Sentences counted: with a valid checksum, and without one but fitting their type.
    int CheckedSentences() const { return checked_; }
    int UncheckedSentences() const { return unchecked_; }

    // NMEA 0183 allows 82 characters, but survey receivers write 8 decimals (GGA, RMC and GNS
    // of about 100) and makers' own lines run to a few hundred (MediaTek's PMTKCHN, 203). A
    // checked sentence counts up to this length, five times the longest a receiver is known to
    // send, so no real sentence is lost and a runaway line still ends.
    static constexpr std::size_t LongestSentence = 512;
    // The most text a run outside sentences may have: two sentences of the length NMEA
    // allows, so that a stream joined between two '$' cannot be mistaken for noise.
    static constexpr std::size_t MaxRunWithoutStart = 2 * 82;
    // Before the first line end or '$' the stream may have been joined inside the longest
    // sentence: that much more is allowed then.
    static constexpr std::size_t MaxRunAtJoin = LongestSentence + MaxRunWithoutStart;
    // Sentences that make a find: two checked, or three in all when some are unchecked.
    static constexpr int CheckedToFind = 2;
    static constexpr int AnyToFind = 3;
    // Bytes that are not text wait for the frame they may belong to; never more of them than
    // the largest frame the recogniser waits for (a UBX frame of 8 KiB).
    static constexpr std::size_t MaxUndecidedBytes = 8192 + 8;
    // Listening may begin inside a frame at most this long: bytes before the first anchor and
    // within this many of the start are held (see above).
    static constexpr std::size_t MaxJoinTail = MaxUndecidedBytes;

private:
    void Take(std::uint8_t b);
    void TakeText(char c);
    void EndSentence();
    void Anchor(std::uint64_t from);
    void RuleOnUndecided(std::uint64_t here, std::uint8_t b);
    void Decide(Verdict v) {
        if (verdict_ == Verdict::Undecided) verdict_ = v;
    }


    // A byte that is not text, waiting to be found inside a whole frame.
    struct Undecided {
        std::uint64_t position;
        std::size_t echoLength;  // the echo before it: a whole frame from here is taken out
        bool anyStart;           // whether a '$' had been heard before it
    };

    Verdict verdict_ = Verdict::Undecided;
    std::uint64_t heard_ = 0;
    bool lineEvents_ = false;
    TBinaryRecogniser frames_;
    std::deque<Undecided> undecided_;
    bool anchored_ = false;   // a whole frame or a counted sentence was heard, or the line idled
    bool heldAtJoin_ = false; // bytes before the first anchor that no frame took in
    std::uint64_t sentenceFrom_ = 0;
    std::size_t sinceStart_ = 0;  // text outside sentences since the last '$'
    bool anyStart_ = false;
    bool anyLineEnd_ = false;
    enum class Line { None, Sentence, Proprietary } line_ = Line::None;
    std::size_t addressLength_ = 0;
    bool addressDone_ = false;
    std::string sentence_;
    int checked_ = 0;
    int unchecked_ = 0;
    std::string echo_;
};
