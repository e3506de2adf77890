// How byte size, parity and stop bits become terminal control flags. A pseudo-terminal keeps
// 8 data bits and no parity whatever it is told, so this mapping is checked on its own.
#include <asm/termbits.h>

#include <gtest/gtest.h>

#include "platform/posix/PosixSerial.h"

namespace {

using plat::posix::SerialControlFlags;
using plat::posix::SerialLine;

TEST(SerialControlFlags, MapsSizeParityAndStopBits) {
    // Start from a terminal that has everything else set, at 9600 with 7E2 and RTS/CTS.
    const std::uint32_t start = B9600 | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    const struct {
        std::uint8_t size, parity, stop;
        std::uint32_t expected;  // the size, parity and stop bits
        bool refused;
    } cases[] = {
        {8, plat::NOPARITY, plat::ONESTOPBIT, CS8, false},
        {5, plat::ODDPARITY, plat::ONE5STOPBITS, CS5 | PARENB | PARODD | CSTOPB, false},
        {6, plat::EVENPARITY, plat::TWOSTOPBITS, CS6 | PARENB | CSTOPB, false},
        {7, plat::MARKPARITY, plat::ONESTOPBIT, CS7 | PARENB | PARODD | CMSPAR, false},
        {8, plat::SPACEPARITY, plat::ONESTOPBIT, CS8 | PARENB | CMSPAR, false},
        {4, plat::NOPARITY, plat::ONESTOPBIT, CS7, true},  // no 4-bit size: kept
        {8, 5, 3, CS8 | PARENB | CSTOPB, true},              // unknown codes: kept
    };
    const std::uint32_t lineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const auto& c : cases) {
        SerialLine line;
        line.byteSize = c.size;
        line.parity = c.parity;
        line.stopBits = c.stop;
        bool refused = false;
        const std::uint32_t flags = SerialControlFlags(start, line, refused);
        SCOPED_TRACE(testing::Message() << int(c.size) << "/" << int(c.parity) << "/" << int(c.stop));
        EXPECT_EQ(flags & lineBits, c.expected);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(flags & CBAUD, static_cast<std::uint32_t>(B9600));  // the rate is not touched
        EXPECT_EQ(flags & (CLOCAL | CREAD), static_cast<std::uint32_t>(CLOCAL | CREAD));
        EXPECT_EQ(flags & CRTSCTS, 0u);
    }
}

}  // namespace
