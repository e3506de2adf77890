// Binary receiver protocols, recognised in bytes heard while listening for NMEA: a receiver
// that says nothing in NMEA may still be talking, in a protocol of its maker. Only whole
// frames with a valid checksum count, so noise heard at a wrong rate is never taken for one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "gps/GarminDle.h"

enum class TBinaryProtocol : std::uint8_t {
    Ubx,     // u-blox: B5 62, class, id, length, payload, Fletcher checksum
    Sirf,    // SiRF binary: A0 A2, length, payload, 15-bit sum, B0 B3
    Garmin,  // Garmin serial packets: DLE, id, size, data, checksum, DLE ETX (DLE stuffed)
    Rtcm3,   // RTCM 3: D3, 10-bit length, payload, CRC-24Q
};
constexpr std::size_t BinaryProtocolCount = 4;

// The short name of a protocol ("UBX", "SiRF", "Garmin", "RTCM3").
const char* BinaryProtocolName(TBinaryProtocol protocol);

// Whole frames counted per protocol.
class TFrameCounts {
public:
    // Two frames, so that one chance match in a long stream of noise is no finding.
    static constexpr int FramesToRecognise = 2;

    void Add(TBinaryProtocol protocol) { ++counts_[static_cast<std::size_t>(protocol)]; }
    int Frames(TBinaryProtocol protocol) const { return counts_[static_cast<std::size_t>(protocol)]; }
    bool Recognised(TBinaryProtocol protocol) const { return Frames(protocol) >= FramesToRecognise; }
    bool Any() const {
        for (int n : counts_)
            if (n > 0) return true;
        return false;
    }
    bool AnyRecognised() const {
        for (int n : counts_)
            if (n >= FramesToRecognise) return true;
        return false;
    }

private:
    std::array<int, BinaryProtocolCount> counts_{};
};

// Counts valid frames of each protocol in a byte stream, one byte at a time, from any point
// of the stream: a frame may begin anywhere, and a false start ends at its checksum at the
// latest. Memory and work per byte are bounded whatever the bytes.
class TBinaryRecogniser {
public:
    static constexpr int FramesToRecognise = TFrameCounts::FramesToRecognise;

    void Feed(std::uint8_t byte);
    void Clear();

    // Bytes are numbered from 0, the first fed since the last Clear.
    static constexpr std::uint64_t NoFrame = std::numeric_limits<std::uint64_t>::max();
    // Where the earliest of the frames that the last byte completed began; NoFrame when it
    // completed none. The bytes from there to the last one are a whole frame.
    std::uint64_t CompletedFrom() const { return completedFrom_; }
    // Where the earliest frame still under way began; NoFrame when none is: a byte before it
    // can no longer become part of a frame.
    std::uint64_t OldestUnderWay() const;
    // Where the earliest of the frames that broke at the last byte began, NoFrame when none
    // did. A frame breaks when it fails past its header (length and the like were plausible):
    // a frame of a receiver cut short or changed on the way, not a chance start in noise.
    std::uint64_t BrokenFrom() const { return brokenFrom_; }
    // Whether the last byte showed a two-byte start (B5 62, A0 A2) to be a false one: its
    // header could be no frame's. Real frames' payloads hold such starts but rarely; a device
    // that repeats the first bytes of a frame is full of them.
    bool FalseStart() const { return falseStarts_ > 0; }
    // Where the false starts the last byte showed began.
    std::size_t FalseStarts() const { return falseStarts_; }
    std::uint64_t FalseStartFrom(std::size_t k) const { return falseStartFrom_[k]; }
    // Drops the frames under way that began at or after `from` (inside a frame that just
    // completed: they are that frame's bytes); none of them counts as broken.
    void DropFrom(std::uint64_t from);
    // Drops every frame under way, as when the line paused: a receiver never pauses inside a
    // frame. Those past their header count as broken; BrokenFrom() tells where they began.
    void DropAll();

    // Whole frames with a valid checksum since the last Clear.
    int Frames(TBinaryProtocol protocol) const { return frames_[Index(protocol)]; }
    bool Recognised(TBinaryProtocol protocol) const {
        return Frames(protocol) >= FramesToRecognise;
    }

    // A frame under way, from its first byte.
    struct Candidate {
        std::uint64_t start = 0;   // the number of its first byte
        std::uint32_t at = 0;      // bytes taken, stuffing not counted
        std::uint32_t length = 0;  // payload length once read
        std::uint32_t sumA = 0, sumB = 0;  // running checksums of the protocol
        std::uint8_t id = 0;
        TGarminUnstuffer unstuffer;  // Garmin: its DLE pairs
    };
    // Frames under way per protocol; a further start drops the oldest.
    static constexpr std::size_t MaxCandidates = 16;

private:
    static std::size_t Index(TBinaryProtocol p) { return static_cast<std::size_t>(p); }
    struct Slots {
        std::array<Candidate, MaxCandidates> list{};
        std::size_t count = 0;
        std::uint64_t Start(const Candidate& c, std::uint32_t header);
    };
    void Dropped(std::uint64_t start) {
        if (start < brokenFrom_) brokenFrom_ = start;
    }
    std::array<Slots, BinaryProtocolCount> slots_{};
    std::array<int, BinaryProtocolCount> frames_{};
    std::uint8_t last_ = 0;
    bool haveLast_ = false;
    std::uint64_t position_ = 0;  // the number the next byte gets
    std::uint64_t completedFrom_ = NoFrame;
    std::uint64_t brokenFrom_ = NoFrame;
    std::size_t falseStarts_ = 0;
    std::array<std::uint64_t, 2 * MaxCandidates> falseStartFrom_{};
};
