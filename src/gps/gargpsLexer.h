// The byte lexer of Garmin's serial link: turns received bytes into unstuffed frames, the way
// the reply wait takes them. It knows nothing of ids, checksums or retries; those belong to
// the reply wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gps/GarminDle.h"

class GarminFrameLexer {
public:
    enum State {
        Normal,    // the last byte kept was not a DLE (or nothing was kept yet)
        AfterDle,  // the last byte kept was a DLE: an ETX now ends the frame, a DLE is dropped
    };
    enum Result {
        NothingYet,     // the byte was taken; no frame is complete
        FrameComplete,  // Frame() now holds a whole frame, start byte to end pair
        Overflow,       // the frame has grown past MaxFrameBytes
    };

    // After unstuffing, a frame buffer never holds more than this.
    static constexpr std::size_t MaxFrameBytes = 255;

    // Takes one received byte. There is no wait for a start byte: whatever arrives ahead of a
    // frame becomes part of it, and such a frame fails its checksum in the reply wait.
    Result Feed(std::uint8_t byte);
    // Starts over: an empty frame, state Normal.
    void Reset();

    // Every byte kept since the last Reset, unstuffed; a whole frame after FrameComplete.
    const std::string& Frame() const { return frame_; }
    State CurrentState() const { return state_; }
    const char* StateName() const { return StateName(state_); }
    static const char* StateName(State state);

private:
    std::string frame_;
    TGarminUnstuffer unstuffer_;
    State state_ = Normal;
};
