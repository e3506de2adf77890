// What receivers send, built for tests: a checked NMEA sentence and a UBX frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace testsupport {

// "$" + body + "*hh" + CR LF.
inline std::string Sentence(const std::string& body) {
    unsigned char x = 0;
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char sum[8];
    std::snprintf(sum, sizeof sum, "*%02X\r\n", x);
    return "$" + body + sum;
}

// Fletcher-8 over class to payload, as u-blox documents it.
inline std::string UbxFrame(std::uint8_t cls, std::uint8_t id, const std::string& payload) {
    std::string body{static_cast<char>(cls), static_cast<char>(id),
                     static_cast<char>(payload.size() & 0xFF),
                     static_cast<char>(payload.size() >> 8)};
    body += payload;
    std::uint8_t a = 0, b = 0;
    for (unsigned char c : body) {
        a = static_cast<std::uint8_t>(a + c);
        b = static_cast<std::uint8_t>(b + a);
    }
    return "\xB5\x62" + body + std::string{static_cast<char>(a), static_cast<char>(b)};
}

}  // namespace testsupport
