// The serial frame lexer on its own: where frames end, what is unstuffed, when it overflows.
#include "GarminTestSupport.h"
#include "gps/gargpsLexer.h"

namespace {

using garmintest::Bytes;

struct Fed {
    std::vector<std::string> frames;  // every complete frame, in order
    bool overflow = false;
    std::string pending;  // what is kept after the last frame
    std::string state;
};

// Feeds the bytes one at a time, starting over after each frame as the reply wait does with
// a frame it drops; stops at an overflow.
Fed Feed(const std::string& bytes) {
    GarminFrameLexer lexer;
    Fed fed;
    for (char c : bytes) {
        const auto result = lexer.Feed(static_cast<std::uint8_t>(c));
        if (result == GarminFrameLexer::Overflow) {
            fed.overflow = true;
            break;
        }
        if (result == GarminFrameLexer::FrameComplete) {
            fed.frames.push_back(lexer.Frame());
            lexer.Reset();
        }
    }
    fed.pending = lexer.Frame();
    fed.state = lexer.StateName();
    return fed;
}

TEST(GarminFrameLexer, FramesEndAtAnUnstuffedDleEtx) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> frames;
        std::string pending;
        const char* state;
    } cases[] = {
        {"plain frame", Bytes({0x10, 0xFF, 0x00, 0x01, 0x10, 0x03}),
         {Bytes({0x10, 0xFF, 0x00, 0x01, 0x10, 0x03})}, "", "normal"},
        {"a doubled DLE keeps one byte, and DLE DLE ETX does not end the frame",
         Bytes({0x10, 0x06, 0x10, 0x10, 0x03, 0x10, 0x03}),
         {Bytes({0x10, 0x06, 0x10, 0x03, 0x10, 0x03})}, "", "normal"},
        {"no wait for a start byte: bytes ahead become part of the frame",
         Bytes({0x41, 0x42, 0x10, 0xFE, 0x10, 0x03}), {Bytes({0x41, 0x42, 0x10, 0xFE, 0x10, 0x03})},
         "", "normal"},
        {"a lone DLE ETX at the start is not yet a frame", Bytes({0x10, 0x03, 0x10, 0x03}),
         {Bytes({0x10, 0x03, 0x10, 0x03})}, "", "normal"},
        {"a frame cut after a DLE waits in state after DLE", Bytes({0x10, 0x06, 0x10}), {},
         Bytes({0x10, 0x06, 0x10}), "after DLE"},
        {"after a doubled DLE the state is normal again", Bytes({0x10, 0x06, 0x10, 0x10}), {},
         Bytes({0x10, 0x06, 0x10}), "normal"},
    };
    for (const auto& c : cases) {
        const Fed fed = Feed(c.bytes);
        EXPECT_EQ(fed.frames, c.frames) << c.what;
        EXPECT_EQ(fed.pending, c.pending) << c.what;
        EXPECT_EQ(fed.state, c.state) << c.what;
        EXPECT_FALSE(fed.overflow) << c.what;
    }
}

TEST(GarminFrameLexer, MoreThan255KeptBytesOverflow) {
    // Doubled DLEs count once: 255 kept bytes are still a frame buffer, the 256th is not.
    std::string bytes;
    for (int i = 0; i < 255; ++i) bytes += Bytes({0x10, 0x10});
    EXPECT_FALSE(Feed(bytes).overflow);
    EXPECT_EQ(Feed(bytes).pending.size(), 255u);
    EXPECT_TRUE(Feed(bytes + "A").overflow);
    // An end pair that would have completed the frame comes too late.
    EXPECT_TRUE(Feed(std::string(254, 'A') + Bytes({0x10, 0x03})).overflow);
    EXPECT_FALSE(Feed(std::string(253, 'A') + Bytes({0x10, 0x03})).overflow);
}

}  // namespace
