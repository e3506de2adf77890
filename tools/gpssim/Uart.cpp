#include "GpsSim.h"

#include <stdexcept>

namespace gpssim {

std::chrono::nanoseconds WireTime(std::size_t bytes, unsigned baud) {
    if (baud == 0) throw std::invalid_argument("baud must be above 0");
    const unsigned long long bits = 10ULL * bytes;
    return std::chrono::seconds(bits / baud) +
           std::chrono::nanoseconds(bits % baud * 1'000'000'000ULL / baud);
}

std::vector<UartChar> UartDecode(std::string_view bytes, unsigned sentBaud, unsigned heardBaud) {
    if (sentBaud == 0 || heardBaud == 0) throw std::invalid_argument("baud must be above 0");
    // Time runs in units of 1 / (2 * sent * heard) s, so that the sender's bits and the
    // receiver's half bits both last a whole number of units and nothing is rounded.
    using T = long long;
    const T sentBit = 2 * T{heardBaud};
    const T heardHalf = T{sentBaud};
    const T heardBit = 2 * T{sentBaud};
    const T totalBits = 10 * static_cast<T>(bytes.size());

    // Level of the sender's bit `k` (start, 8 data bits LSB first, stop); idle high around.
    const auto bit = [&](T k) -> int {
        if (k < 0 || k >= totalBits) return 1;
        const T pos = k % 10;
        if (pos == 0) return 0;
        if (pos == 9) return 1;
        return (static_cast<unsigned char>(bytes[static_cast<std::size_t>(k / 10)]) >> (pos - 1)) & 1;
    };
    // A sample that falls on a boundary sees the new bit.
    const auto level = [&](T t) { return bit(t / sentBit); };
    const T perSecond = 2 * T{sentBaud} * T{heardBaud};
    const auto toNs = [&](T t) {
        return std::chrono::seconds(t / perSecond) +
               std::chrono::nanoseconds(static_cast<long long>(
                   static_cast<long double>(t % perSecond) * 1e9L / static_cast<long double>(perSecond)));
    };

    std::vector<UartChar> out;
    // Falling edges can only be where one of the sender's bits ends and the next begins:
    // boundary k lies between bits k - 1 and k.
    T k = 0;
    while (k < totalBits) {
        if (!(bit(k - 1) == 1 && bit(k) == 0)) {
            ++k;
            continue;
        }
        const T edge = k * sentBit;
        // A start bit that is high again by its middle was a glitch: hunt on.
        if (level(edge + heardHalf) != 0) {
            ++k;
            continue;
        }
        unsigned value = 0;
        for (int i = 0; i < 8; ++i)
            if (level(edge + heardHalf + (i + 1) * heardBit)) value |= 1u << i;
        const T stop = edge + heardHalf + 9 * heardBit;
        const bool framing = level(stop) == 0;
        out.push_back(UartChar{static_cast<std::uint8_t>(value), framing, framing && value == 0,
                               toNs(stop)});
        // Ready again once the stop bit has been sampled: the next edge after it starts a
        // character (a line still low waits for its rise first).
        k = stop / sentBit + 1;
    }
    return out;
}

}  // namespace gpssim
