#include "gps/gargpsLexer.h"

GarminFrameLexer::Result GarminFrameLexer::Feed(std::uint8_t byte) {
    // The second half of a doubled DLE is dropped, and the next byte is plain again, so
    // "10 10 03" inside a frame never ends it.
    const auto took = unstuffer_.Take(byte);
    if (took != TGarminUnstuffer::TTook::Doubled) frame_.push_back(static_cast<char>(byte));
    state_ = unstuffer_.AfterDle() ? AfterDle : Normal;
    if (frame_.size() > MaxFrameBytes) return Overflow;
    // A lone "10 03" at the very start is not yet a frame: it needs a byte ahead of the end.
    if (took == TGarminUnstuffer::TTook::End && frame_.size() > 2) return FrameComplete;
    return NothingYet;
}

void GarminFrameLexer::Reset() {
    frame_.clear();
    unstuffer_.Reset();
    state_ = Normal;
}

const char* GarminFrameLexer::StateName(State state) {
    switch (state) {
        case Normal:
            return "normal";
        case AfterDle:
            return "after DLE";
    }
    return "?";
}
