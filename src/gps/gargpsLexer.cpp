#include "gps/gargpsLexer.h"

GarminFrameLexer::Result GarminFrameLexer::Feed(std::uint8_t byte) {
    const bool endSeen = byte == ETX && state_ == AfterDle;
    if (byte == DLE && state_ == AfterDle) {
        // The second half of a doubled DLE: dropped, and the next byte is plain again, so
        // "10 10 03" inside a frame never ends it.
        state_ = Normal;
    } else {
        state_ = byte == DLE ? AfterDle : Normal;
        frame_.push_back(static_cast<char>(byte));
    }
    if (frame_.size() > MaxFrameBytes) return Overflow;
    // A lone "10 03" at the very start is not yet a frame: it needs a byte ahead of the end.
    if (endSeen && frame_.size() > 2) return FrameComplete;
    return NothingYet;
}

void GarminFrameLexer::Reset() {
    frame_.clear();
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
