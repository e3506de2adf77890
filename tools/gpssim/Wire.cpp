/*
 * Wraps message bodies in the framing of NMEA, Garmin, UBX, SiRF and RTCM3, and reads Garmin
 * frames back. Each builder adds its protocol's markers and checksum to the body, and the binary
 * ones a length field as well. GarminFrameReader reverses GarminFrame one byte at a time, keeping
 * its state between calls so that a frame may arrive in pieces. The text helpers at the end turn
 * escaped text into bytes, print bytes as hex and locate the capture directory.
 */
#include "Internal.h"

#include <cstdlib>

#include "platform/Numbers.h"

namespace gpssim {

std::string NmeaChecksum(std::string_view body) {
    unsigned char x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    static const char digits[] = "0123456789ABCDEF";
    // The braces build a string of these two characters; std::string(a, b) would take the first as
    // a repeat count.
    return {digits[x >> 4], digits[x & 15]};
}

std::string NmeaSentence(std::string_view body) {
    std::string s = "$";
    s += body;
    s += '*';
    s += NmeaChecksum(body);
    return s;
}

// Chosen so that all the bytes plus the checksum add up to 0 modulo 256: 0A 01 41 sums to 4C and
// gives B4. The outer mask turns 256 into 0 when the sum is already a multiple of 256.
std::uint8_t GarminChecksum(std::string_view idSizeData) {
    unsigned sum = 0;
    for (char c : idSizeData) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>((256 - (sum & 0xFF)) & 0xFF);
}

std::string GarminFrame(std::uint8_t id, std::string_view data, bool badChecksum) {
    // The size travels in one byte, so data beyond 255 bytes is cut off.
    const std::size_t size = data.size() > 255 ? 255 : data.size();
    std::string body;
    body += static_cast<char>(id);
    body += static_cast<char>(size);
    body.append(data.substr(0, size));
    std::uint8_t sum = GarminChecksum(body);
    if (badChecksum) sum = static_cast<std::uint8_t>(sum + 1);
    body += static_cast<char>(sum);
    std::string wire = "\x10";
    for (char c : body) {
        wire += c;
        // Doubling comes after the checksum, which therefore covers the plain bytes. Size and
        // checksum are doubled as well: 16 data bytes send their size as 10 10. Otherwise a 0x10
        // in the body would read as a frame marker.
        if (c == '\x10') wire += c;
    }
    wire += "\x10\x03";
    return wire;
}

std::string UbxFrame(std::uint8_t cls, std::uint8_t id, std::string_view payload) {
    std::string body;
    body += static_cast<char>(cls);
    body += static_cast<char>(id);
    // Low byte first, unlike SiRF and RTCM3: 300 goes out as 2C 01. The two running sums below
    // cover class, id and length as well as the payload, but not the sync bytes.
    body += static_cast<char>(payload.size() & 0xFF);
    body += static_cast<char>((payload.size() >> 8) & 0xFF);
    body.append(payload);
    unsigned a = 0, b = 0;
    for (char c : body) {
        a = (a + static_cast<unsigned char>(c)) & 0xFF;
        b = (b + a) & 0xFF;
    }
    return "\xB5\x62" + body + static_cast<char>(a) + static_cast<char>(b);
}

std::string SirfFrame(std::string_view payload) {
    unsigned sum = 0;
    // Covers the payload only and is kept to 15 bits.
    for (char c : payload) sum = (sum + static_cast<unsigned char>(c)) & 0x7FFF;
    std::string wire = "\xA0\xA2";
    wire += static_cast<char>((payload.size() >> 8) & 0x7F);
    wire += static_cast<char>(payload.size() & 0xFF);
    wire.append(payload);
    wire += static_cast<char>(sum >> 8);
    wire += static_cast<char>(sum & 0xFF);
    wire += "\xB0\xB3";
    return wire;
}

std::string Rtcm3Frame(std::string_view payload) {
    std::string wire = "\xD3";
    // The length has 10 bits, so it can describe a payload of at most 1023 bytes.
    wire += static_cast<char>((payload.size() >> 8) & 0x03);
    wire += static_cast<char>(payload.size() & 0xFF);
    wire.append(payload);
    std::uint32_t crc = 0;
    for (char c : wire) {
        crc ^= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16;
        for (int k = 0; k < 8; ++k) {
            crc <<= 1;
            // The polynomial includes bit 24, so the XOR also clears the bit just shifted out and
            // crc stays within 24 bits.
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    wire += static_cast<char>((crc >> 16) & 0xFF);
    wire += static_cast<char>((crc >> 8) & 0xFF);
    wire += static_cast<char>(crc & 0xFF);
    return wire;
}

// Returns a complete packet only on the ETX that closes a frame. For 10 0A 01 41 B4 10 03 the
// buffer ends as 0A 01 41 B4: size 1 + 3 matches its 4 bytes, the data is 41 and the checksum
// fits.
GarminFrameReader::Result GarminFrameReader::Feed(std::uint8_t b) {
    Result r;
    if (state_ == State::Idle) {
        // Joining mid-frame can make a closing DLE look like an opening one. The reader recovers
        // at the next frame, whose DLE and id reach the lone-DLE branch below.
        if (b == 0x10) {
            state_ = State::InFrame;
            dle_ = false;
            buffer_.clear();
        }
        return r;
    }
    if (dle_) {
        dle_ = false;
        if (b == 0x10) {
            buffer_ += '\x10';
        } else if (b == 0x03) {
            state_ = State::Idle;
            if (buffer_.size() < 3) return r;  // too short to be a packet: dropped
            r.complete = true;
            r.packet.id = static_cast<std::uint8_t>(buffer_[0]);
            const auto size = static_cast<std::uint8_t>(buffer_[1]);
            r.sizeOk = buffer_.size() == std::size_t{size} + 3;
            // Data is cut by what arrived, not by the size byte, so a packet of the wrong size is
            // still delivered, with checksumOk false.
            r.packet.data = buffer_.substr(2, buffer_.size() - 3);
            r.packet.checksumOk =
                r.sizeOk && GarminChecksum(std::string_view(buffer_).substr(0, buffer_.size() - 1)) ==
                                static_cast<std::uint8_t>(buffer_.back());
            return r;
        } else {
            // A lone DLE before anything but DLE or ETX can only be a new frame's start.
            buffer_.assign(1, static_cast<char>(b));
        }
    } else if (b == 0x10) {
        dle_ = true;
    } else {
        buffer_ += static_cast<char>(b);
    }
    // id + size + 255 data bytes + checksum is the most a frame holds.
    if (buffer_.size() > 258) {
        // The flag is only set here, never cleared. The remaining bytes are skipped until the next
        // DLE.
        overflowed = true;
        state_ = State::Idle;
        buffer_.clear();
    }
    return r;
}

std::vector<GarminPacket> ParseGarminFrames(std::string_view wire) {
    std::vector<GarminPacket> out;
    GarminFrameReader reader;
    for (char c : wire) {
        auto r = reader.Feed(static_cast<std::uint8_t>(c));
        // Packets with a bad checksum are included, so callers must look at checksumOk. A frame
        // still open at the end yields nothing.
        if (r.complete) out.push_back(std::move(r.packet));
    }
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) throw std::invalid_argument("escape at end of text");
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case ':': out += ':'; break;
            case 'x': {
                // i stands on the 'x', so both i + 1 and i + 2 must exist; the loop's own ++i then
                // steps past the second digit.
                if (i + 2 >= text.size())
                    throw std::invalid_argument("short \\x escape");
                // Two hex digits exactly: no sign, no space.
                const std::string hex(text.substr(i + 1, 2));
                const auto v = plat::ParseNumber<unsigned>(hex, 0, 0xFF, 16);
                if (!v) throw std::invalid_argument("bad \\x escape: \\x" + hex);
                out += static_cast<char>(*v);
                i += 2;
                break;
            }
            default: throw std::invalid_argument(std::string("unknown escape \\") + text[i]);
        }
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(bytes.size() * 3);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string CaptureDir() {
    // An empty variable counts as unset. The last fallback is relative to the working directory.
    if (const char* env = std::getenv("GPSSIM_CAPTURE_DIR"); env && *env) return env;
#ifdef GPSSIM_CAPTURE_DIR
    return GPSSIM_CAPTURE_DIR;
#else
    return "testdata/captures";
#endif
}

}  // namespace gpssim
