// Whether what a port hears at one rate is NMEA, told in the burst that shows it, on a line
// that counts framing errors and on one that delivers bytes only.
//
// Ruled in: two sentences with valid checksums, from any talker; or three sentences in all
// when some have no checksum but a navigation talker, a known type and that type's field
// layout (see NmeaFieldsFitType), which noise and text heard at a wrong rate never have.
//
// Ruled out: debris, bytes that no sentence, maker's line or whole frame (UBX, SiRF, RTCM 3,
// Garmin) holds, since at a wrong rate a receiver's burst arrives as debris; a long run of
// text with no sentence start; framing or parity errors the driver counted. Makers' lines
// ($P..., which may carry binary payloads) and sentences that neither check nor fit their type
// neither count nor rule a rate out. Whole frames alone rule nothing in or out: FramesBeside()
// tells what was heard.
//
// What debris is forgiven, and for how long:
// - Listening may join a burst midway, inside a frame whose start went by. Debris at the head
//   of such a burst is held until something whole follows it in the same burst (a frame or a
//   counted sentence), which forgives it. The burst ending first, a frame start whose header is
//   no frame's, or more than a frame's worth of it, rules the rate out. A burst heard from its
//   start (LineIdle() came before its first byte) forgives nothing at its head.
// - The debris of a frame that broke past its header (a receiver's output cut short by an
//   overrun) is held until a checked sentence comes in the same burst, which forgives it.
// Each burst ends at LineIdle(); nothing is held across one, so a wrong rate is out within the
// burst that shows it: one burst is all that ever rules a rate out.
//
// Memory and work per byte are bounded whatever the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gps/BinaryFrames.h"
#include "gps/StreamLexer.h"

class TNmeaRateJudge {
public:
    enum class Verdict { Undecided, Nmea, NotText, NoSentenceStart, LineErrors };
    enum class TLineEvent {
        Break,        // the line held low: something is there, whatever the rate
        FramingError, // the driver counted a character with a bad stop bit: a wrong rate
        ParityError,  // the driver counted a parity error: wrong settings
    };

    // How long the head of a joined burst may be a frame's tail.
    enum class THead {
        // As long as the largest frame the line carries at the rate in JoinTailMs: a joined
        // burst costs its own length at the most.
        Patient,
        // No more than FirstLookTail bytes of debris: the frames of most receivers, and no
        // more than a fraction of a burst of debris at any rate, so that one burst rules out
        // several wrong rates. A receiver joined inside a longer frame is ruled out too, and
        // found on the second look, which is patient.
        FirstLook,
    };
    // `rate`: the rate listened at, which bounds how long the head of a joined burst may be a
    // frame's tail; 0 when not known (the largest frame's length then).
    explicit TNmeaRateJudge(std::uint32_t rate = 0, THead head = THead::Patient);

    // Takes bytes as they were read; returns the verdict so far (final once decided).
    Verdict Feed(const std::uint8_t* bytes, std::size_t count);
    // The driver counted framing or parity errors: the line is not at the sender's rate.
    Verdict LineErrorsSeen();
    // The line has been quiet (a look that found nothing new, such as 50 ms; receivers do not
    // pause inside a frame): the burst heard so far is over, and the next one is heard from
    // its start. Before any byte, it says that listening did not join a burst midway.
    Verdict LineIdle();
    // What the driver said of the line besides its bytes. A break is no ruling, only a sign
    // that the line carries something; framing and parity errors rule the rate out.
    Verdict LineEvent(TLineEvent event);
    Verdict Result() const { return verdict_; }
    // Bytes, a break or line errors: the line carries something, so it is not silent.
    bool HeardAnything() const { return heard_ > 0 || lineEvents_; }
    // A '$' was heard, whether or not a sentence followed: something that talks NMEA, or
    // tries to, may be on the line.
    bool SentenceStartHeard() const { return anyStart_; }
    // Whether a receiver of a binary protocol may be talking at this rate: whole frames, or
    // frames that broke past their header, or a joined burst's head too long to wait for,
    // were heard. Debris and a frame start repeated with no frame's header never are.
    bool MayBeFrames() const;
    // What was heard from the first '$' on, at most a few thousand characters, split at its
    // line ends, without the bytes of whole binary frames: the echo a find shows.
    std::vector<std::string> EchoLines() const;

    // The binary protocols of which whole frames were heard beside the text, in the order of
    // TBinaryProtocol: at the rate of a find, "NMEA with u-blox UBX frames".
    std::vector<TBinaryProtocol> FramesBeside() const;
    // The frames counted so far, per protocol: those heard before the ruling.
    const TFrameCounts& Frames() const { return frames_; }
    // Sentences counted: with a valid checksum, and without one but fitting their type.
    int CheckedSentences() const { return checked_; }
    int UncheckedSentences() const { return unchecked_; }

    static constexpr std::size_t LongestSentence = TStreamLexer::LongestSentence;
    // The most text a run outside sentences may have: two sentences of the length NMEA
    // allows, so that a stream joined between two '$' cannot be mistaken for noise.
    static constexpr std::size_t MaxRunWithoutStart = 2 * 82;
    // Before the first line end or '$' the stream may have been joined inside the longest
    // sentence: that much more is allowed then.
    static constexpr std::size_t MaxRunAtJoin = LongestSentence + MaxRunWithoutStart;
    // Sentences that make a find: two checked, or three in all when some are unchecked.
    static constexpr int CheckedToFind = 2;
    static constexpr int AnyToFind = 3;
    // The most debris held at the head of a joined burst: the largest frame the recogniser
    // waits for (a UBX frame of 8 KiB)...
    static constexpr std::size_t MaxJoinTail = TStreamLexer::MaxHeldBytes;
    // ...and no more than the line carries in this long at the rate listened at: a receiver's
    // burst, frames and all, fits in its period, so a frame's tail is shorter than that.
    static constexpr std::uint32_t JoinTailMs = 600;
    // The debris a first look forgives at the head of a joined burst: more than a UBX
    // NAV-PVT, SiRF or Garmin position packet, or a short RTCM 3 message, holds.
    static constexpr std::size_t FirstLookTail = 128;
    // The most debris of broken frames held waiting for a checked sentence in its burst.
    static constexpr std::size_t MaxBrokenHeld = TStreamLexer::MaxHeldBytes;

private:
    void Take(const TLexToken& t);
    void Echo(const TLexToken& t);
    void TakeText(const TLexToken& t);
    bool RunTooLong(const TLexToken& t) const;
    void TakeDebris(const TLexToken& t);
    void Anchor();
    void Decide(Verdict v);

    Verdict verdict_ = Verdict::Undecided;
    std::uint64_t heard_ = 0;
    bool lineEvents_ = false;
    TStreamLexer lexer_;
    TFrameCounts frames_;
    std::size_t joinTail_;

    // The burst under way.
    bool joined_ = true;          // it may have begun before listening did
    bool burstAnchored_ = false;  // a whole frame or a counted sentence came in it
    int burstChecked_ = 0;        // checked sentences in it
    std::size_t headHeld_ = 0;    // debris at its head, waiting for something whole
    int headFalseStarts_ = 0;     // false frame starts in that debris
    std::size_t brokenHeld_ = 0;  // debris of broken frames, waiting for a checked sentence
    bool bytesInBurst_ = false;
    bool brokenSeen_ = false;     // debris of a frame that broke past its header
    bool longHead_ = false;       // ruled out on a joined burst's head longer than a tail

    std::size_t sinceStart_ = 0;  // text outside sentences since the last '$'
    bool anyStart_ = false;
    bool anyLineEnd_ = false;
    int checked_ = 0;
    int unchecked_ = 0;
    std::string echo_;
};

// What the debris of a burst heard at a wrong rate says of the rate it was sent at. A UART
// set faster than the sender sees each of the sender's bits as a run of several of its own,
// so its characters change level seldom: about 4.4 / k times in their start and data bits,
// k the ratio of the two rates. A UART set slower samples the sender's bits here and there,
// and its characters change level as often as text does. Only the order in which the
// remaining rates are tried follows from this: every rate is still tried, and what makes a
// find is the judge's alone.
struct TDebrisRate {
    bool Known = false;   // enough debris to say anything
    bool Faster = false;  // sent faster than it was heard (the rate is not told)
    double Rate = 0;      // else the rate it was most likely sent at
};
TDebrisRate SenderRateOfDebris(const std::uint8_t* bytes, std::size_t count, std::uint32_t heardAt);
// The rates still to try, the one nearest the debris' rate first, or those faster than the
// rate it was heard at first (each group in its own order).
void PreferRatesOfDebris(std::vector<std::uint32_t>& remaining, const TDebrisRate& debris,
                         std::uint32_t heardAt);
