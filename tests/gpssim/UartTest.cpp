// What a UART at another rate makes of a receiver's bytes: the model every wrong-rate port
// rests on, checked against cases worked out by hand bit by bit.
#include "GpsSim.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace gpssim {
namespace {

using std::chrono::nanoseconds;

std::string Bytes(const std::vector<UartChar>& chars) {
    std::string out;
    for (const auto& c : chars) out += static_cast<char>(c.byte);
    return out;
}

// A character completes at the middle of its stop bit: `halfBits` half bits of `baud` in.
nanoseconds HalfBits(long long halfBits, unsigned baud) {
    return nanoseconds(halfBits * 500'000'000LL / baud);
}

TEST(GpsSimUart, TheSameRateGivesTheBytesBack) {
    const std::string sent("$GPGGA,\x00\xFF\x10\r\n", 12);
    for (unsigned baud : {4800u, 115200u, 921600u}) {
        const auto chars = UartDecode(sent, baud, baud);
        ASSERT_EQ(Bytes(chars), sent) << baud;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            EXPECT_FALSE(chars[i].framingError);
            EXPECT_FALSE(chars[i].isBreak);
            EXPECT_EQ(chars[i].at, HalfBits(20 * static_cast<long long>(i) + 19, baud)) << i;
        }
    }
    EXPECT_EQ(WireTime(480, 4800), std::chrono::seconds(1));
    EXPECT_EQ(WireTime(3, 9600), nanoseconds(3'125'000));
}

// 'U' (0x55) at 4800 heard at 19200: each sent bit lasts four of the UART's. The first two
// characters start at falling edges inside the byte and end on a low stop bit; the third runs
// into the idle line and ends well.
TEST(GpsSimUart, SlowBytesHeardFastGiveRunsAndFramingErrors) {
    const auto chars = UartDecode("U", 4800, 19200);
    ASSERT_EQ(chars.size(), 3u);
    const UartChar want[] = {{0x78, true, false, HalfBits(19, 19200)},
                             {0x78, true, false, HalfBits(51, 19200)},
                             {0xF8, false, false, HalfBits(83, 19200)}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chars[i].byte, want[i].byte) << i;
        EXPECT_EQ(chars[i].framingError, want[i].framingError) << i;
        EXPECT_EQ(chars[i].isBreak, want[i].isBreak) << i;
        EXPECT_EQ(chars[i].at, want[i].at) << i;
    }
    // Much faster, a start bit outlasts a whole character: one break per low stretch.
    for (const char* sent : {"\x00", "\xFF"}) {
        const auto breaks = UartDecode(std::string(sent, 1), 4800, 115200);
        ASSERT_EQ(breaks.size(), 1u);
        EXPECT_EQ(breaks[0].byte, 0);
        EXPECT_TRUE(breaks[0].framingError);
        EXPECT_TRUE(breaks[0].isBreak);
    }
    // A sentence heard 24 times too fast: nothing but characters with errors, none of them '$'.
    const std::string sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    const auto heard = UartDecode(sentence, 4800, 115200);
    EXPECT_GE(heard.size(), sentence.size() / 2);
    for (const auto& c : heard) {
        EXPECT_NE(c.byte, '$');
        EXPECT_LE(c.at, WireTime(sentence.size(), 4800) + HalfBits(19, 115200));
    }
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](const UartChar& c) { return c.framingError; }),
              static_cast<long>(heard.size() / 2));
}

TEST(GpsSimUart, FastBytesHeardSlowGiveFewBytes) {
    // Three zero bytes at 115200 are over before the UART at 4800 samples its first data bit:
    // one 0xFF read from the idle line.
    const auto chars = UartDecode(std::string(3, '\0'), 115200, 4800);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].byte, 0xFF);
    EXPECT_FALSE(chars[0].framingError);
    // A start bit that is over by the middle of the UART's bit is a glitch, not a character.
    EXPECT_TRUE(UartDecode("\x01", 921600, 9600).empty());
    const std::string burst(500, 'A');
    const auto heard = UartDecode(burst, 115200, 4800);
    EXPECT_GT(heard.size(), 0u);
    EXPECT_LT(heard.size(), burst.size() / 10);
    // Deterministic.
    EXPECT_EQ(Bytes(UartDecode(burst, 115200, 4800)), Bytes(heard));
    EXPECT_THROW(UartDecode("x", 0, 4800), std::invalid_argument);
}

}  // namespace
}  // namespace gpssim
