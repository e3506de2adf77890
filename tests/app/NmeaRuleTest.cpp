// The NMEA listener's rule and the echo of what it heard.
#include <gtest/gtest.h>

#include "app/forms/Unit1.h"

namespace {

// SetUp puts the listener back to nothing heard, and is also called by hand where one test runs
// several inputs.
struct Fresh : ::testing::Test {
    void SetUp() override {
        nmea.NmeaFound = false;
        nmea.SentenceCount = 0;
        nmea.Clear();
    }
    void Hear(const std::string& text) {
        // Going through unsigned char hands a byte such as 0xFF over as 255, not as a negative
        // value where char is signed.
        for (unsigned char c : text) nmea.NmeaHandleByte(c);
    }
    TNmeaListener nmea;
};

TEST_F(Fresh, FindNeedsGpAndMoreThanTwoDollarGPairs) {
    struct Case {
        const char* heard;
        bool found;
    } cases[] = {
        {"$GPGGA,1*00\r\n$GNRMC,2*00\r\n$GLGSV,3*00\r\n", true},  // one $GP, two other $G
        {"$GPGGA\r\n$GPRMC\r\n", false},                           // only two pairs
        {"$GNGGA\r\n$GNRMC\r\n$GLGSV\r\n$GNGSA\r\n", false},       // no $GP talker at all
        {"$GNGGA\r\n$GLGSV\r\n$GP", true},                         // $GP last still counts
        {"$$G$G$GP", true},
        {"$ G$ G$ GP", false},
    };
    for (const auto& c : cases) {
        SetUp();
        Hear(c.heard);
        EXPECT_EQ(nmea.NmeaFound, c.found) << c.heard;
    }
    SetUp();
    // The length is given because a plain C string would end at the leading zero byte. It takes
    // the ten characters written plus the literal's own terminator; zero bytes and 0xFF must not
    // disturb the count.
    Hear(std::string("\0$GP\xff$G\0$G", 11));
    EXPECT_TRUE(nmea.NmeaFound);
    EXPECT_EQ(nmea.SentenceCount, 3);
}

TEST_F(Fresh, CountIsOnlyKeptOnceGpWasHeard) {
    Hear("$GN$GL$GN$GL");
    EXPECT_EQ(nmea.SentenceCount, 0);
    EXPECT_FALSE(nmea.NmeaFound);
    Hear("$GP");
    // Four pairs came before the $GP and it is the fifth: earlier pairs are remembered although
    // the count read 0 until now.
    EXPECT_EQ(nmea.SentenceCount, 5);
    EXPECT_TRUE(nmea.NmeaFound);
}

TEST_F(Fresh, AFloodWithoutGpStaysSmallAndStillCounts) {
    std::string junk(1 << 20, 'x');
    Hear(junk);
    Hear("$G");
    Hear(junk);
    EXPECT_LE(nmea.RxText.size(), 64u * 1024u + 1u);
    Hear("$GN$GP");
    EXPECT_TRUE(nmea.NmeaFound);
    // The lone $G before the second flood, then $GN and $GP: trimming the stored text must not
    // lose a counted pair.
    EXPECT_EQ(nmea.SentenceCount, 3);
    EXPECT_EQ(NmeaEchoLines(nmea.RxText), (std::vector<std::string>{"$GP"}));
}

TEST_F(Fresh, TextAfterGpIsKeptOnlyAsFarAsTheEchoShows) {
    Hear("noise$GP");
    Hear(std::string(20000, 'a'));
    // Five characters of "noise", then 5000 counted from the $ of $GP, so only 4997 of the 20000
    // letters are stored.
    EXPECT_EQ(nmea.RxText.size(), 5u + 5000u);
    Hear("$G$G");  // counted though not stored
    EXPECT_TRUE(nmea.NmeaFound);
}

TEST(NmeaEcho, StartsAtTheFirstGpAndSplitsAtCarriageReturns) {
    // The final return and line feed leave an empty last line.
    EXPECT_EQ(NmeaEchoLines("xx$GNRMC\r\n$GPGGA,1\r\n$GPRMC,2\r\n"),
              (std::vector<std::string>{"$GPGGA,1", "$GPRMC,2", ""}));
    EXPECT_EQ(NmeaEchoLines("$GPGGA\r\n$GPR"), (std::vector<std::string>{"$GPGGA", "$GPR"}));
    // A carriage return without its line feed takes the next character with it.
    EXPECT_EQ(NmeaEchoLines("$GPA\rXBC\r\n"), (std::vector<std::string>{"$GPA", "BC", ""}));
    // Line feeds alone do not split.
    EXPECT_EQ(NmeaEchoLines("$GPA\nB"), (std::vector<std::string>{"$GPA\nB"}));
    EXPECT_EQ(NmeaEchoLines("$GPA\r"), (std::vector<std::string>{"$GPA", ""}));
    // Without a $GP the result is one empty line, not an empty list.
    EXPECT_EQ(NmeaEchoLines("no talker"), (std::vector<std::string>{""}));
}

TEST(NmeaEcho, IsCutAtFiveThousandCharacters) {
    std::string heard = "junk$GP" + std::string(6000, 'b');
    auto lines = NmeaEchoLines(heard);
    ASSERT_EQ(lines.size(), 1u);
    // The limit counts from $GP, not from "junk": 3 characters plus 4997 of the 6000 letters.
    EXPECT_EQ(lines[0].size(), 5000u);
    EXPECT_EQ(lines[0].substr(0, 4), "$GPb");
}

}  // namespace
