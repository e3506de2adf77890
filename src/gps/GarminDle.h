// The byte stuffing of Garmin's serial link: a frame opens with DLE and closes with DLE ETX,
// and a DLE among its bytes goes out twice. The one unstuffer, for the frame lexer of the
// Garmin searches and for the binary-frame recogniser of the quick search. Header-only, so
// that it costs nothing per byte.
#pragma once

#include <cstdint>

constexpr std::uint8_t GarminDle = 0x10;
constexpr std::uint8_t GarminEtx = 0x03;

class TGarminUnstuffer {
public:
    enum class TTook : std::uint8_t {
        Data,     // a byte of the frame (a DLE too: the first of a pair, or of the end pair)
        Doubled,  // the second DLE of a doubled pair: not a byte of the frame
        End,      // an ETX right after a lone DLE: the frame ends here
    };

    // Takes one byte as it came off the wire.
    TTook Take(std::uint8_t byte) {
        if (afterDle_) {
            afterDle_ = false;
            if (byte == GarminDle) return TTook::Doubled;
            if (byte == GarminEtx) return TTook::End;
            return TTook::Data;
        }
        afterDle_ = byte == GarminDle;
        return TTook::Data;
    }
    // The last byte taken was a lone DLE: a DLE now is dropped, an ETX ends the frame.
    bool AfterDle() const { return afterDle_; }
    void Reset() { afterDle_ = false; }

private:
    bool afterDle_ = false;
};
