// What a port hears at one rate, judged as early as the bytes allow.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/QuickSearch.h"
#include "util/NmeaRateJudge.h"

namespace {

using Verdict = TNmeaRateJudge::Verdict;

// Feeds the bytes in pieces, so that sentences are cut across Feed calls: Gga's 67 bytes go in as
// nine pieces of 7 and one of 4. chunk must not be 0, or the loop would never move on.
Verdict Judge(const std::string& bytes, std::size_t chunk = 7) {
    TNmeaRateJudge judge;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        judge.Feed(p, std::min(chunk, bytes.size() - at));
    }
    return judge.Result();
}

// The two hex digits after '*' are the XOR of the characters between '$' and '*', so an edited
// sentence needs a new sum to count as valid.
const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string Rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string GnGsa = "$GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47*17\r\n";
// Gga with its sum one too high, 48 for 47, and otherwise the same.
const std::string BadSum = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n";

TEST(NmeaRateJudge, DecidesOnTheBytesHeard) {
    // Nmea takes two sentences with a right checksum; a cut or faulty one adds nothing. A foreign
    // byte outweighs the valid sentences after it, as the NUL row shows. The rows of 'x' sit on
    // both sides of the limit: 164 is twice the 82 characters an NMEA 0183 sentence may have, and
    // 200 is past it.
    const struct {
        const char* name;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        {"two valid sentences", Gga + Rmc, Verdict::Nmea},
        {"joined mid-sentence, then two", Gga.substr(20) + Gga + GnGsa, Verdict::Nmea},
        {"GN talker, LF only", "$GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47*17\n" + Rmc,
         Verdict::Nmea},
        {"one sentence is not enough", Gga, Verdict::Undecided},
        {"a wrong checksum does not count", BadSum + Gga, Verdict::Undecided},
        {"no checksum does not count", "$GPGGA,1,2,3\r\n" + Gga, Verdict::Undecided},
        {"a byte no talker sends", Gga.substr(0, 10) + "\xf8" + Gga, Verdict::NotText},
        {"NUL", std::string("\0", 1) + Gga + Rmc, Verdict::NotText},
        {"text without a sentence start", std::string(200, 'x'), Verdict::NoSentenceStart},
        {"two sentences' worth is still allowed", std::string(164, 'x'), Verdict::Undecided},
        {"a '$' and then a run too long", "$" + std::string(200, 'A'), Verdict::NoSentenceStart},
        {"nothing", "", Verdict::Undecided},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Judge(c.bytes), c.verdict) << c.name;
        // The verdict may not depend on how a port happens to split the bytes.
        EXPECT_EQ(Judge(c.bytes, 1), c.verdict) << c.name << ", byte by byte";
    }
}

// A Garmin receiver's binary packets as they came off the wire, past the capture's comments.
std::string BinaryStream() {
    // A file that cannot be opened reads as empty, which the size check in the noise test catches.
    std::ifstream in(std::string(QUORVANE_CAPTURES) + "/garmin18x-bin.log", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == '#') {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return {};
        at = end + 1;
    }
    return bytes.substr(at);
}

// Random bytes, random printable text and a binary stream never pass for NMEA.
TEST(NmeaRateJudge, NoiseIsNeverTakenForNmea) {
    const std::string binary = BinaryStream();
    // The bound also keeps the modulus below above zero, since 2000 bytes are taken off the size
    // there.
    ASSERT_GT(binary.size(), 4000u);
    // The fixed seed makes a failing run repeatable.
    std::mt19937 rng(20261216);
    // run % 3 picks the noise: 0 is printable text, 1 bytes of any value, 2 a slice of the
    // capture.
    for (int run = 0; run < 1000; ++run) {
        std::string bytes(2000, '\0');
        if (run % 3 == 2) {
            // A burst's worth of the stream, joined at any point.
            bytes = binary.substr(rng() % (binary.size() - bytes.size()), bytes.size());
        } else {
            for (auto& b : bytes) {
                const unsigned r = rng();
                b = static_cast<char>(run % 3 ? r & 0xff : 0x20 + r % 0x5f);
            }
        }
        // Printable noise gets '$' and line ends sprinkled in so that sentence starts occur.
        if (run % 3 == 0)
            for (std::size_t i = 0; i < bytes.size(); i += 1 + rng() % 40)
                bytes[i] = "$\r\n*,"[rng() % 5];
        EXPECT_NE(Judge(bytes, 1 + run % 64), Verdict::Nmea) << "run " << run;
    }
}

TEST(NmeaRateJudge, EchoStartsAtTheFirstSentence) {
    TNmeaRateJudge judge;
    // The tail of a cut sentence comes first and must not show up in the echo, whose lines come
    // without their line ends.
    const std::string heard = "GA,1*00\r\n" + Gga + Rmc;
    judge.Feed(reinterpret_cast<const std::uint8_t*>(heard.data()), heard.size());
    const auto lines = judge.EchoLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\r\n", Gga);
    EXPECT_EQ(lines[1] + "\r\n", Rmc);
}

TEST(QuickRateOrder, TheCurrentRateFirstThenTheCommonOnes) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(QuickRateOrder(9600),
              (V{9600, 4800, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    EXPECT_EQ(QuickRateOrder(4800),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    // The given rate moves to the front and the others keep their order, so no rate is tried
    // twice.
    EXPECT_EQ(QuickRateOrder(460800),
              (V{460800, 4800, 9600, 38400, 115200, 19200, 57600, 230400, 921600}));
    // A rate no receiver is searched at is not tried first.
    EXPECT_EQ(QuickRateOrder(2400),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    EXPECT_EQ(QuickRateOrder(0),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
}

}  // namespace
