// The one place bytes are cut: sentences, makers' lines with binary payloads, whole frames
// beside text, text that is no sentence and debris, each where it lies in the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "ReceiverBytes.h"
#include "gps/ReceiverSwitch.h"
#include "gps/StreamLexer.h"

namespace {

std::string S(const std::string& body) { return testsupport::Sentence(body); }

std::string Ubx(std::uint8_t cls, std::uint8_t id, const std::string& payload) {
    return testsupport::UbxFrame(cls, id, payload);
}

// Each token as kind:position:length, in order ("!" marks a broken frame's debris). Debris
// comes in pieces as it is read: adjacent pieces of one kind are shown as one.
std::string Cut(const std::string& bytes, std::size_t chunk, bool idleAtEnd = false) {
    TStreamLexer lexer;
    std::vector<TLexToken> tokens;
    TLexToken t;
    const auto drain = [&] {
        while (lexer.Next(t)) {
            // A line end of its own is left out: it only ends the line before it.
            if (t.Kind == TLexKind::Text && t.Text.empty()) continue;
            if (!tokens.empty() && t.Kind == TLexKind::Debris && tokens.back().Kind == TLexKind::Debris &&
                tokens.back().BrokenFrame == t.BrokenFrame &&
                tokens.back().Position + tokens.back().Length == t.Position) {
                tokens.back().Length += t.Length;
                continue;
            }
            tokens.push_back(t);
        }
    };
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        lexer.Feed(std::string_view(bytes).substr(at, chunk));
        drain();
    }
    if (idleAtEnd) lexer.Idle();
    drain();
    std::string out;
    for (const TLexToken& k : tokens) {
        out += "SPFTD"[static_cast<int>(k.Kind)];
        if (k.BrokenFrame) out += '!';
        out += std::to_string(k.Position) + ":" + std::to_string(k.Length) + " ";
    }
    return out;
}

const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

TEST(StreamLexer, CutsEveryKindWhereItLies) {
    const std::string ubx = Ubx(0x01, 0x07, std::string(92, '$'));  // '$' inside a frame is its
    const std::string ashtech = "$PASHR,MCA," + std::string("\x01\xff\r\n\x80$\x00\x10,*\r\n", 12);
    const struct {
        const char* name;
        std::string bytes;
        std::string tokens;
    } cases[] = {
        // A sentence ends at its CR; the LF after it is a line end of its own.
        {"a sentence", Gga, "S0:66 "},
        {"joined midway: text, then a sentence", Gga.substr(50) + Gga, "T0:16 S17:66 "},
        {"a frame between sentences, '$' in its payload", Gga + ubx + Gga, "S0:66 F67:100 S167:66 "},
        {"a maker's line with a binary payload, line ends in it", ashtech + Gga, "P0:23 S23:66 "},
        {"debris between sentences", Gga + std::string("\x80\xf0\x00", 3) + Gga, "S0:66 D67:3 S70:66 "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cut(c.bytes, 7), c.tokens) << c.name;
        EXPECT_EQ(Cut(c.bytes, 1), c.tokens) << c.name << ", byte by byte";
    }
}

TEST(StreamLexer, SentencesKeepTheirTextAndChecksumState) {
    TStreamLexer lexer;
    lexer.Feed(S("GNRMC,1") + "$GPGGA,1*00\r\n" + "$GPGSV,1\r\n");
    std::vector<TLexToken> got;
    TLexToken t;
    while (lexer.Next(t))
        if (t.Kind == TLexKind::Sentence) got.push_back(t);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Text, S("GNRMC,1").substr(0, 11));
    EXPECT_EQ(got[0].LineEnd, "\r");
    EXPECT_EQ(got[0].Sentence().Talker, "GN");
    EXPECT_EQ(got[0].Sentence().Checksum, TNmeaChecksum::Valid);
    EXPECT_EQ(got[1].Sentence().Checksum, TNmeaChecksum::Wrong);
    EXPECT_EQ(got[2].Sentence().Checksum, TNmeaChecksum::Missing);
}

// A receiver whose output overran its buffer: a frame cut short takes what follows as its
// payload until its length runs out and it fails past its header. Its bytes are debris of a
// broken frame, and the sentence it swallowed comes out whole once the frame has failed.
TEST(StreamLexer, AFrameCutShortIsBrokenFrameDebris) {
    const std::string ubx = Ubx(0x01, 0x07, std::string(128, '\x80'));
    const std::string cut = Cut(Gga + ubx.substr(0, 40) + Gga + Gga, 1, true);
    // B5, then 'b' (0x62 is text), then the rest of the header and the payload.
    EXPECT_EQ(cut.substr(0, 26), "S0:66 D!67:1 T68:1 D!69:38") << cut;
    EXPECT_NE(cut.find("S107:66 S174:66"), std::string::npos) << cut;
}

TEST(StreamLexer, FramesComeWholeOutOfAnyStreamAsTheyComplete) {
    const std::string ack = ubx::Frame(ubx::ClassAck, ubx::AckAck, std::string("\x06\x00", 2));
    const std::string big = ubx::Frame(0x02, 0x15, std::string(6000, '\xB5'));
    const std::string sirfAck = sirf::Frame(std::string("\x0B\x81", 2));
    // Noise with false starts, a frame cut short, then whole frames back to back, a 6000-byte
    // one full of start bytes among them.
    std::string stream = std::string("\xB5\xB5\x62\x05", 4) + "$GPGGA,1*00\r\n" +
                         ack.substr(0, 5) + ack + big + sirfAck + ack;
    TStreamLexer lexer;
    std::vector<std::pair<TBinaryProtocol, std::string>> frames;
    for (char c : stream) {
        lexer.Feed(std::string_view(&c, 1));
        lexer.DropWaiting();
        if (const TLexToken* f = lexer.JustCompleted()) frames.emplace_back(f->Protocol, f->Text);
    }
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].second, ack);
    EXPECT_EQ(frames[1].second, big);
    EXPECT_EQ(frames[2].first, TBinaryProtocol::Sirf);
    EXPECT_EQ(frames[2].second, sirfAck);
    EXPECT_EQ(frames[3].second, ack);
}

TEST(StreamLexer, SentencesCheckedAmidFramesAndNoise) {
    TStreamLexer lexer;
    int checked = 0;
    const std::string stream = std::string("$GPRMC,,V,,,,,,,,,,N*53\r\n") +
                               "$GPGGA,,,,,,0,00,99.99,,,,,,*49\r\n"  // wrong checksum
                               "$GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99*30\r\n" +
                               "$GPVTG,,,,,,,,,N*30" + std::string("\xB5\x62", 2) + "\r\n" +
                               "$GPGLL,,,,,,V,N*64";  // no line end yet
    for (char c : stream) {
        lexer.Feed(std::string_view(&c, 1));
        TLexToken t;
        while (lexer.Next(t)) checked += t.CheckedSentence();
    }
    EXPECT_EQ(checked, 2);
}

// Whatever a device sends, what waits is bounded: a frame's worth held, the rest handed on.
TEST(StreamLexer, MemoryIsBoundedWhateverTheBytes) {
    std::mt19937 rng(7);
    TStreamLexer lexer;
    std::string junk;
    for (int k = 0; k < 200000; ++k) {
        // Frame starts with plausible lengths, '$P' lines that never end, text without '$'.
        static const char* pieces[] = {"\xB5\x62\x01\x07\xff\x1f", "\xD3\x03\xff", "$PXYZ,", "\x10\x22\xff",
                                       "abc", "\r\n"};
        junk += pieces[rng() % 6];
        junk += static_cast<char>(rng() & 0xff);
    }
    std::size_t most = 0;
    TLexToken t;
    for (std::size_t at = 0; at < junk.size(); at += 4096) {
        lexer.Feed(std::string_view(junk).substr(at, 4096));
        most = std::max(most, lexer.Waiting());
        while (lexer.Next(t)) EXPECT_LE(t.Text.size(), TStreamLexer::MaxHeldBytes);
    }
    EXPECT_LE(most, 4096u + TStreamLexer::MaxHeldBytes);
}

}  // namespace
