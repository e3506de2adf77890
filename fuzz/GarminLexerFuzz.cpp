// The Garmin serial frame lexer on its own, fed one byte at a time and started over after
// every frame and every overflow, as the reply wait does: no frame it hands out exceeds 255
// bytes, every frame ends in DLE ETX, and its state is always one of the two it names.
#include <cstring>

#include "FuzzSupport.h"
#include "gps/gargpsLexer.h"

namespace {

bool KnownState(const GarminFrameLexer& lexer) {
    const char* name = lexer.StateName();
    return std::strcmp(name, "normal") == 0 || std::strcmp(name, "after DLE") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GarminFrameLexer lexer;
    for (std::size_t i = 0; i < size; ++i) {
        const auto result = lexer.Feed(data[i]);
        const std::string& frame = lexer.Frame();
        FUZZ_CHECK(KnownState(lexer));
        if (result == GarminFrameLexer::Overflow) {
            FUZZ_CHECK(frame.size() == GarminFrameLexer::MaxFrameBytes + 1);
            lexer.Reset();
            continue;
        }
        FUZZ_CHECK(frame.size() <= GarminFrameLexer::MaxFrameBytes);
        if (result == GarminFrameLexer::FrameComplete) {
            const std::size_t n = frame.size();
            FUZZ_CHECK(n > 2);
            FUZZ_CHECK(frame[n - 2] == '\x10' && frame[n - 1] == '\x03');
            FUZZ_CHECK(lexer.CurrentState() == GarminFrameLexer::Normal);
            lexer.Reset();
        }
    }
    lexer.Reset();
    FUZZ_CHECK(lexer.Frame().empty() && lexer.CurrentState() == GarminFrameLexer::Normal);
    return 0;
}
