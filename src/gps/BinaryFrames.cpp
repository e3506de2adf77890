#include "gps/BinaryFrames.h"

#include <algorithm>

#include "gps/gargps.h"

namespace {

enum class Step { More, Bad, Good };
using Candidate = TBinaryRecogniser::Candidate;

// UBX payloads run to a few kilobytes (raw measurements of many satellites); anything longer
// is taken for a false start rather than waited for.
constexpr std::uint32_t MaxUbxPayload = 8192;
// SiRF payloads are shorter than 2^11 bytes.
constexpr std::uint32_t MaxSirfPayload = 2047;

// B5 62 | class id lenL lenH payload | ckA ckB; the checksum covers class to payload.
Step UbxStep(Candidate& c, std::uint8_t b) {
    const std::uint32_t i = c.at++;
    const std::uint32_t end = 6 + c.length;  // the first checksum byte
    if (i < end) {
        c.sumA = (c.sumA + b) & 0xFF;
        c.sumB = (c.sumB + c.sumA) & 0xFF;
        if (i == 4) c.length = b;
        if (i == 5) {
            c.length |= static_cast<std::uint32_t>(b) << 8;
            if (c.length > MaxUbxPayload) return Step::Bad;
        }
        return Step::More;
    }
    if (i == end) return b == c.sumA ? Step::More : Step::Bad;
    return b == c.sumB ? Step::Good : Step::Bad;
}

// A0 A2 | lenH lenL | payload | sumH sumL | B0 B3; the sum of the payload's bytes, 15 bits.
Step SirfStep(Candidate& c, std::uint8_t b) {
    const std::uint32_t i = c.at++;
    if (i == 2) {
        c.length = static_cast<std::uint32_t>(b) << 8;
        return c.length > MaxSirfPayload ? Step::Bad : Step::More;
    }
    if (i == 3) {
        c.length |= b;
        return c.length == 0 || c.length > MaxSirfPayload ? Step::Bad : Step::More;
    }
    const std::uint32_t end = 4 + c.length;
    if (i < end) {
        c.sumA = (c.sumA + b) & 0x7FFF;
        return Step::More;
    }
    if (i == end) return b == (c.sumA >> 8) ? Step::More : Step::Bad;
    if (i == end + 1) return b == (c.sumA & 0xFF) ? Step::More : Step::Bad;
    if (i == end + 2) return b == 0xB0 ? Step::More : Step::Bad;
    return b == 0xB3 ? Step::Good : Step::Bad;
}

// CRC-24Q (polynomial 0x1864CFB), one byte at a time.
std::uint32_t Crc24q(std::uint32_t crc, std::uint8_t b) {
    crc ^= static_cast<std::uint32_t>(b) << 16;
    for (int k = 0; k < 8; ++k) {
        crc <<= 1;
        if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
    return crc & 0xFFFFFF;
}

// D3 | 6 zero bits, 10-bit length | payload | CRC-24Q of all before it, high byte first.
Step Rtcm3Step(Candidate& c, std::uint8_t b) {
    const std::uint32_t i = c.at++;
    const std::uint32_t end = 3 + c.length;
    if (i < end) {
        c.sumA = Crc24q(c.sumA, b);
        if (i == 1) {
            if (b & 0xFC) return Step::Bad;
            c.length = static_cast<std::uint32_t>(b) << 8;
        }
        // Every message starts with its 12-bit number: a shorter one is no message.
        if (i == 2) {
            c.length |= b;
            if (c.length < 2) return Step::Bad;
        }
        return Step::More;
    }
    const int shift = 8 * static_cast<int>(2 - (i - end));
    if (b != ((c.sumA >> shift) & 0xFF)) return Step::Bad;
    return i == end + 2 ? Step::Good : Step::More;
}

// DLE | id size data checksum, a DLE among them sent twice | DLE ETX. The checksum makes the
// byte sum of id to checksum zero, as on the link the Garmin searches speak.
Step GarminStep(Candidate& c, std::uint8_t b) {
    const bool pairOpen = c.unstuffer.AfterDle();
    const auto took = c.unstuffer.Take(b);
    const std::uint32_t checksumAt = 3 + c.length;
    if (pairOpen) {
        // After the checksum a lone DLE must be the end pair's; inside the frame a DLE is
        // always doubled, and a single one ends it broken.
        if (c.at == checksumAt + 2) return took == TGarminUnstuffer::TTook::End ? Step::Good : Step::Bad;
        return took == TGarminUnstuffer::TTook::Doubled ? Step::More : Step::Bad;
    }
    const std::uint32_t i = c.at++;
    if (i == 1) {
        // A frame's id is never a DLE or an ETX: so the DLE of a doubled pair or of an end
        // pair starts nothing.
        if (b == GarminDle || b == GarminEtx) return Step::Bad;
        c.id = b;
        c.sumA = b;
        return Step::More;
    }
    if (i <= checksumAt) {
        if (i == 2) c.length = b;
        if (i == checksumAt &&
            b != GarminChecksumOfSum(static_cast<std::uint8_t>(c.sumA)))
            return Step::Bad;
        c.sumA = (c.sumA + b) & 0xFF;
        return Step::More;
    }
    return i == checksumAt + 1 && b == GarminDle ? Step::More : Step::Bad;
}

// The bytes of a protocol's header, start included: a frame that fails after them was a frame
// whose length (and for Garmin, id) were plausible.
std::uint32_t HeaderBytes(TBinaryProtocol p) {
    switch (p) {
        case TBinaryProtocol::Ubx: return 6;
        case TBinaryProtocol::Sirf: return 4;
        case TBinaryProtocol::Garmin: return 3;
        case TBinaryProtocol::Rtcm3: return 3;
    }
    return 0;
}

Step Advance(TBinaryProtocol p, Candidate& c, std::uint8_t b) {
    switch (p) {
        case TBinaryProtocol::Ubx: return UbxStep(c, b);
        case TBinaryProtocol::Sirf: return SirfStep(c, b);
        case TBinaryProtocol::Garmin: return GarminStep(c, b);
        case TBinaryProtocol::Rtcm3: return Rtcm3Step(c, b);
    }
    return Step::Bad;
}

}  // namespace

const char* BinaryProtocolName(TBinaryProtocol protocol) {
    switch (protocol) {
        case TBinaryProtocol::Ubx: return "UBX";
        case TBinaryProtocol::Sirf: return "SiRF";
        case TBinaryProtocol::Garmin: return "Garmin";
        case TBinaryProtocol::Rtcm3: return "RTCM3";
    }
    return "";
}

// Returns the start of the candidate a full list lets go, NoFrame when there was room.
std::uint64_t TBinaryRecogniser::Slots::Start(const Candidate& c, std::uint32_t header) {
    std::uint64_t dropped = NoFrame;
    if (count == list.size()) {
        if (list[0].at > header) dropped = list[0].start;
        for (std::size_t k = 1; k < count; ++k) list[k - 1] = list[k];
        --count;
    }
    list[count++] = c;
    return dropped;
}

void TBinaryRecogniser::Feed(std::uint8_t byte) {
    const std::uint64_t here = position_++;
    completedFrom_ = NoFrame;
    brokenFrom_ = NoFrame;
    falseStarts_ = 0;
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
        Slots& s = slots_[p];
        const auto protocol = static_cast<TBinaryProtocol>(p);
        std::size_t kept = 0;
        for (std::size_t k = 0; k < s.count; ++k) {
            Candidate& c = s.list[k];
            const Step step = Advance(protocol, c, byte);
            if (step == Step::Good) {
                ++frames_[p];
                completedFrom_ = std::min(completedFrom_, c.start);
            }
            if (step == Step::Bad) {
                // `at` has counted the byte that failed it.
                if (c.at > HeaderBytes(protocol)) brokenFrom_ = std::min(brokenFrom_, c.start);
                else if ((protocol == TBinaryProtocol::Ubx || protocol == TBinaryProtocol::Sirf) &&
                         falseStarts_ < falseStartFrom_.size())
                    falseStartFrom_[falseStarts_++] = c.start;
            }
            if (step == Step::More) s.list[kept++] = c;
        }
        s.count = kept;
    }
    // New starts, after the byte went to the frames already under way.
    if (haveLast_ && last_ == 0xB5 && byte == 0x62) {
        Candidate c;
        c.start = here - 1;
        c.at = 2;
        Dropped(slots_[Index(TBinaryProtocol::Ubx)].Start(c, HeaderBytes(TBinaryProtocol::Ubx)));
    }
    if (haveLast_ && last_ == 0xA0 && byte == 0xA2) {
        Candidate c;
        c.start = here - 1;
        c.at = 2;
        Dropped(slots_[Index(TBinaryProtocol::Sirf)].Start(c, HeaderBytes(TBinaryProtocol::Sirf)));
    }
    if (byte == 0xD3) {
        Candidate c;
        c.start = here;
        c.at = 1;
        c.sumA = Crc24q(0, byte);
        Dropped(slots_[Index(TBinaryProtocol::Rtcm3)].Start(c, HeaderBytes(TBinaryProtocol::Rtcm3)));
    }
    if (byte == GarminDle) {
        Candidate c;
        c.start = here;
        c.at = 1;  // the opening DLE is no pair
        Dropped(slots_[Index(TBinaryProtocol::Garmin)].Start(c, HeaderBytes(TBinaryProtocol::Garmin)));
    }
    last_ = byte;
    haveLast_ = true;
}

std::uint64_t TBinaryRecogniser::OldestUnderWay() const {
    std::uint64_t oldest = NoFrame;
    for (const Slots& s : slots_)
        for (std::size_t k = 0; k < s.count; ++k) oldest = std::min(oldest, s.list[k].start);
    return oldest;
}

void TBinaryRecogniser::DropFrom(std::uint64_t from) {
    for (Slots& s : slots_) {
        std::size_t kept = 0;
        for (std::size_t k = 0; k < s.count; ++k)
            if (s.list[k].start < from) s.list[kept++] = s.list[k];
        s.count = kept;
    }
}

void TBinaryRecogniser::DropAll() {
    brokenFrom_ = NoFrame;
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
        Slots& s = slots_[p];
        for (std::size_t k = 0; k < s.count; ++k)
            if (s.list[k].at > HeaderBytes(static_cast<TBinaryProtocol>(p)))
                brokenFrom_ = std::min(brokenFrom_, s.list[k].start);
        s.count = 0;
    }
}

void TBinaryRecogniser::Clear() { *this = TBinaryRecogniser(); }
