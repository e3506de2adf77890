// Cuts what a receiver's port delivers into the pieces every reader of the program works with:
// NMEA sentences, makers' own lines, whole binary frames, runs of text that are neither, and
// runs of debris. Every byte heard goes through here once, whatever reads it afterwards (the
// rate judge, the fix reader, the hints of binary protocols, the switch to NMEA).
//
// Listening may join the stream anywhere, and bytes are never all text: sentences, frames of
// several protocols and line noise come mixed. Frames are recognised beside the text, from any
// byte on, so a token that may still turn out to lie inside a frame under way is held until
// that frame completes (the token is dropped: its bytes were the frame's) or fails. A frame
// that failed past its header was a real frame cut short; the debris of its bytes says so.
//
// Memory and work per byte are bounded whatever the bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "gps/BinaryFrames.h"
#include "gps/NmeaSentence.h"

enum class TLexKind : std::uint8_t {
    Sentence,     // '$', a talker's address, printable fields, a line end (Text has no line end)
    Proprietary,  // "$P", a maker's address, any bytes up to the line end (binary payloads too)
    Frame,        // a whole binary frame with a valid checksum (Protocol, Text its bytes)
    Text,         // printable text that is no sentence: a line joined midway, a broken start
    Debris,       // bytes no sentence, line or frame holds
};

struct TLexToken {
    TLexKind Kind = TLexKind::Debris;
    std::uint64_t Position = 0;  // the number of its first byte, from 0 at the lexer's start
    std::size_t Length = 0;      // bytes of the stream it covers, its line end included
    // Sentence, Proprietary: from '$' to the line end, exclusive. Text: its bytes, line end
    // exclusive (a long run comes in pieces). Frame: its bytes. Debris: empty.
    std::string Text;
    std::string LineEnd;  // "\r\n", "\r", "\n", or "" when the line was cut or goes on
    // Text: the bytes before this offset began as a sentence ('$' and an address) and broke
    // there; the rest is text outside any sentence.
    std::size_t RunFrom = 0;
    TBinaryProtocol Protocol = TBinaryProtocol::Ubx;  // Frame
    bool BrokenFrame = false;  // Debris: bytes of a frame that began and broke past its header
    // Debris: where two-byte frame starts in it began whose header is no frame's.
    std::vector<std::uint64_t> FalseStartsAt;

    // The sentence (or maker's line) read: address, checksum. Views into Text.
    TNmeaSentence Sentence() const { return ReadNmeaSentence(Text); }
    bool CheckedSentence() const { return Kind == TLexKind::Sentence && Sentence().Checked(); }
    int FalseStarts() const { return static_cast<int>(FalseStartsAt.size()); }
};

class TStreamLexer {
public:
    // NMEA 0183 allows 82 characters, but survey receivers write 8 decimals (GGA, RMC and GNS
    // of about 100) and makers' own lines run to a few hundred (MediaTek's PMTKCHN, 203). A
    // sentence counts up to this length, five times the longest a receiver is known to send,
    // so no real sentence is lost and a runaway line still ends.
    static constexpr std::size_t LongestSentence = 512;
    // Makers' lines may carry binary payloads (Ashtech's $PASHR,MCA and its kin): a few
    // hundred bytes. Past this a line is taken to have lost its end.
    static constexpr std::size_t LongestProprietary = 1024;
    // Text outside sentences comes in pieces of at most this many bytes.
    static constexpr std::size_t LongestTextPiece = 512;
    // Tokens wait while a frame under way may still take them: at most a frame's worth of
    // bytes (the largest UBX frame the recogniser waits for).
    static constexpr std::size_t MaxHeldBytes = 8192 + 8;
    // FeedEach's slice: fewer bytes than the tokens that may wait for Next().
    static constexpr std::size_t SliceBytes = 1024;

    // Takes bytes as they were read; the tokens they complete wait in Next().
    void Feed(const std::uint8_t* bytes, std::size_t count);
    void Feed(std::string_view bytes) {
        Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    // Feeds bytes in slices and hands every token to `take` as it comes out, so that however
    // many bytes come at once no token waits long enough to be let go.
    template <class Take>
    void FeedEach(std::string_view bytes, Take&& take) {
        TLexToken t;
        for (std::size_t at = 0; at < bytes.size(); at += SliceBytes) {
            Feed(bytes.substr(at, SliceBytes));
            while (Next(t)) take(t);
        }
    }
    // The line paused (no byte for a while): a receiver never pauses inside a frame, so the
    // frames under way are no frames, and a maker's line that ended is over.
    void Idle();
    // The next token in stream order, once nothing can change it; false when none waits.
    bool Next(TLexToken& token);
    // Lets the waiting tokens go, for a reader that wants only what Frames() counts.
    void DropWaiting() { ready_.clear(); }
    void Clear() { *this = TStreamLexer(); }
    // Tokens waiting for Next().
    std::size_t Waiting() const { return ready_.size(); }
    // Bytes taken since the start.
    std::uint64_t Position() const { return position_; }
    // The text line still open, when one is and no frame under way may yet take it: a run
    // that grows without end must be ruled on before it ends. Null otherwise.
    const TLexToken* OpenText() const;
    // The frame the last byte fed completed, as soon as it completed (Next() gives it again
    // in stream order, perhaps later); null when that byte completed none.
    const TLexToken* JustCompleted() const { return justCompleted_ ? &lastFrame_ : nullptr; }
    // The line still open (a sentence waiting for its line end, say), or null.
    const TLexToken* OpenLine() const { return line_ == Line::None ? nullptr : &open_; }
    // Whole frames per protocol since the start.
    const TBinaryRecogniser& Frames() const { return frames_; }

private:
    enum class Line : std::uint8_t { None, Address, Sentence, Proprietary, Text };

    void Take(std::uint8_t b);
    void TakeOutside(std::uint8_t b, std::uint64_t here);
    void TakeInLine(std::uint8_t b, std::uint64_t here);
    void StartLine(std::uint64_t here);
    void EndLine(TLexKind kind, std::string lineEnd, std::uint64_t end);
    void BreakLine();  // the open line is no sentence from here on: it goes on as text
    void FlushText();
    void AddDebris(std::uint64_t here);
    void FrameCompleted(std::uint64_t from, std::uint64_t here);
    void MarkBroken(std::uint64_t from);
    void Release();
    void Push(TLexToken&& token);

    TBinaryRecogniser frames_;
    std::uint64_t position_ = 0;
    // The bytes from windowFrom_ on: those a frame under way may still be made of.
    std::string window_;
    std::uint64_t windowFrom_ = 0;

    // The line being read.
    Line line_ = Line::None;
    TLexToken open_;
    std::size_t addressLength_ = 0;
    bool proprietaryEnded_ = false;  // a maker's line saw a line end: over unless more follows

    std::deque<TLexToken> held_;   // complete, but a frame under way may still take them
    std::deque<TLexToken> ready_;  // for Next()
    TLexToken lastFrame_;
    bool justCompleted_ = false;
    bool idle_ = false;
    std::uint8_t lastByte_ = 0;
};
