// What receivers say of themselves and their health, read from the sentences of real makers'
// formats: identity, each finding, and bytes that try to get past the reader.
#include <gtest/gtest.h>

#include "gps/ReceiverFacts.h"
#include "gps/ReceiverSwitch.h"
#include "gps/StreamLexer.h"
#include "ReceiverBytes.h"

namespace {

using namespace std::chrono;
using testsupport::Sentence;

}  // namespace

void PrintTo(const TReceiverIdentity& id, std::ostream* os) {
    *os << "{" << id.Maker << " | " << id.Model << " | " << id.Firmware << " | " << id.ProtocolVersion
        << " | from";
    for (const auto& f : id.From) *os << " " << f;
    *os << " | systems";
    for (const auto& f : id.Systems) *os << " " << f;
    *os << "}";
}

namespace {

TUtcTime At(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
    return TUtcTime(sys_days(year_month_day{year(y), month(m), day(d)})) + hours(h) + minutes(min) +
           seconds(s) + milliseconds(ms);
}

// The computer's clock in these tests: 2026-12-18 10:00:00 UTC.
const TUtcTime Now = At(2026, 12, 18, 10, 0, 0);

void Feed(TReceiverReader& reader, const std::string& bytes, TUtcTime heardAt = Now + milliseconds(200)) {
    TStreamLexer lexer;
    lexer.FeedEach(bytes, [&](const TLexToken& t) { reader.Take(t, heardAt); });
    // A burst ends with a pause: a maker's line is over only then.
    lexer.Idle();
    TLexToken t;
    while (lexer.Next(t)) reader.Take(t, heardAt);
}

std::vector<std::string> Codes(const TReceiverReader& reader) {
    std::vector<std::string> codes;
    for (const auto& f : reader.Health(seconds(3))) codes.emplace_back(HealthCodeName(f.Code));
    return codes;
}

// A fix at Berlin, at the computer's time.
const std::string GoodFix = Sentence("GPRMC,100000.00,A,5231.000,N,01323.000,E,0.0,0.0,181226,,,A") +
                            Sentence("GPGGA,100000.00,5231.000,N,01323.000,E,1,08,0.9,40.0,M,45.0,M,,");

struct Receiver {
    const char* name;
    std::string bytes;
    TReceiverIdentity identity;  // Systems included
    std::vector<std::string> codes;
};

TEST(ReceiverFacts, EachKindOfReceiverTellsWhatItIsAndWhatIsWrong) {
    const std::vector<Receiver> receivers = {
        {"u-blox M8 with its antenna open",
         Sentence("GPTXT,01,01,02,u-blox ag - www.u-blox.com") +
             Sentence("GPTXT,01,01,02,HW UBX-M8030 00080000") +
             Sentence("GPTXT,01,01,02,ROM CORE 3.01 (107888)") +
             Sentence("GPTXT,01,01,02,FWVER=SPG 3.01") + Sentence("GPTXT,01,01,02,PROTVER=18.00") +
             Sentence("GPTXT,01,01,02,MOD=NEO-M8N-0") + Sentence("GPTXT,01,01,02,ANTSTATUS=OPEN") +
             Sentence("GNRMC,100000.00,V,,,,,,,181226,,,N") + Sentence("GPGSV,1,1,01,05,40,120,30") +
             Sentence("GLGSV,1,1,01,70,40,120,30"),
         {"u-blox", "NEO-M8N-0", "SPG 3.01", "18.00", {"GPTXT"}, {"GPS", "GLONASS"}},
         {"no-fix", "antenna-open"}},
        {"MediaTek with its active antenna shorted",
         Sentence("PMTK011,MTKGPS") + Sentence("PMTK010,001") +
             Sentence("PMTK705,AXN_2.31_3339_13101700,5632,PA6H,1.0") + Sentence("PGTOP,11,1") + GoodFix,
         {"MediaTek", "PA6H", "AXN_2.31_3339_13101700 (5632)", "", {"PMTK011", "PMTK705"}, {"GPS"}},
         {"antenna-short"}},
        {"a receiver 1024 weeks behind",
         Sentence("GPRMC,100000.00,A,5231.000,N,01323.000,E,0.0,0.0,030507,,,A") +
             Sentence("PGRMT,GPS 18x-5Hz software ver. 3.10,P,P,R,R,P,,24,R"),
         {"Garmin", "GPS 18x-5Hz", "3.10", "", {"PGRMT"}, {"GPS"}},
         {"week-rollover"}},
        {"a \"valid\" fix at 0,0",
         Sentence("GPGGA,100000.00,0000.0000,N,00000.0000,E,1,04,2.0,0.0,M,0.0,M,,") +
             Sentence("PQTMVERNO,LC29HDANR11A02S_RSA,2022/08/26,10:36:03"),
         {"Quectel", "LC29H", "LC29HDANR11A02S_RSA", "", {"PQTMVERNO"}, {"GPS"}},
         {"null-position"}},
        {"no fix", Sentence("GPGGA,,,,,,0,00,99.99,,,,,,") + Sentence("GPRMC,,V,,,,,,,,,,N"),
         {"", "", "", "", {}, {"GPS"}}, {"no-fix"}},
        {"says nothing of itself", GoodFix + Sentence("GAGSV,1,1,01,11,40,120,30"),
         {"", "", "", "", {}, {"GPS", "Galileo"}}, {}},
        {"CASIC with an open antenna",
         Sentence("GPTXT,01,01,02,IC=AT6558-5N-32-1C510800") + Sentence("GPTXT,01,01,02,SW=URANUS5,V5.1.0.0") +
             Sentence("GPTXT,01,01,01,ANTENNA OPEN") + GoodFix,
         {"CASIC", "AT6558-5N-32-1C510800", "URANUS5,V5.1.0.0", "", {"GPTXT"}, {"GPS"}},
         {"antenna-open"}},
        {"Ashtech", Sentence("PASHR,RID,G2,BA00,,____") + GoodFix,
         {"Ashtech", "G2", "BA00", "", {"PASHR"}, {"GPS"}}, {}},
        {"SiRF", Sentence("PSRFTXT,Version:GSW3.2.4_3.1.00.12-SDK003P1.01a") + GoodFix,
         {"SiRF", "", "GSW3.2.4_3.1.00.12-SDK003P1.01a", "", {"PSRFTXT"}, {"GPS"}}, {}},
    };
    for (const auto& r : receivers) {
        SCOPED_TRACE(r.name);
        TReceiverReader reader;
        Feed(reader, r.bytes);
        EXPECT_EQ(reader.Identity(), r.identity);
        EXPECT_EQ(Codes(reader), r.codes);
    }
}

TEST(ReceiverFacts, TheDateAndClockAreJudgedAgainstTheComputersOwn) {
    struct Case {
        const char* name;
        std::string bytes;
        milliseconds late;  // how long after the receiver's second the sentence was heard
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases = {
        {"heard 300 ms into its second", GoodFix, milliseconds(300), {}},
        // Sent late in its second, on a slow line: still within a second of the clock.
        {"heard 1.9 s after its second began", GoodFix, milliseconds(1900), {}},
        {"a receiver 3 s behind", GoodFix, milliseconds(3300), {"clock-offset"}},
        {"a receiver 2 s ahead", GoodFix, milliseconds(-2000), {"clock-offset"}},
        // 2026-12-18 less 1024 weeks (7168 days) is 2007-05-04, less 2048 weeks 1987-09-18; a
        // week either way still is one.
        {"2048 weeks behind", Sentence("GPRMC,100000,A,5231.0,N,01323.0,E,,,220987,,,A"), milliseconds(0),
         {"week-rollover"}},
        {"a replayed capture of 2019", Sentence("GPRMC,100000,A,5231.0,N,01323.0,E,,,010319,,,A"),
         milliseconds(0), {"stale-date"}},
        // A date with no valid fix is the receiver's guess, not a claim.
        {"a date without a fix", Sentence("GPRMC,100000,V,,,,,,,010319,,,N"), milliseconds(0), {"no-fix"}},
        {"ZDA once a fix is had", Sentence("GPGGA,100000,5231.0,N,01323.0,E,1,05,1.0,,,,,,") +
                                      Sentence("GPZDA,100000.00,18,12,2026,00,00"),
         milliseconds(9000), {"clock-offset"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TReceiverReader reader;
        Feed(reader, c.bytes, Now + c.late);
        EXPECT_EQ(Codes(reader), c.codes);
    }

    TReceiverReader reader;
    Feed(reader, Sentence("GPRMC,100000,A,5231.0,N,01323.0,E,,,040507,,,A"));
    const auto health = reader.Health(seconds(3));
    ASSERT_EQ(health.size(), 1u);
    EXPECT_EQ(health[0].WeeksBehind, 1024);
    EXPECT_EQ(health[0].ReceiverTime, At(2007, 5, 4, 10, 0, 0));
    EXPECT_EQ(health[0].CorrectedTime, At(2026, 12, 18, 10, 0, 0));
    // The soonest sentence of several tells the clock: the others waited in the burst.
    TReceiverReader clock;
    Feed(clock, GoodFix, Now + milliseconds(1800));
    Feed(clock, GoodFix, Now + milliseconds(150));
    EXPECT_TRUE(Codes(clock).empty());
}

TEST(ReceiverFacts, WhatADeviceSendsIsBoundedEscapedAndCheckedFirst) {
    TReceiverReader reader;
    // A TXT past the lexer's bound of a sentence is no sentence at all; one of 500 characters
    // is, and its value is cut.
    Feed(reader, Sentence("GPTXT,01,01,02,MOD=" + std::string(600, 'X')));
    EXPECT_EQ(reader.Identity(), TReceiverIdentity{});
    Feed(reader, Sentence("GPTXT,01,01,02,MOD=" + std::string(481, 'Y')));
    EXPECT_EQ(reader.Identity().Model, std::string(TReceiverReader::LongestValue, 'Y'));
    std::string lying = Sentence("GPTXT,01,01,02,FWVER=EVIL");
    lying[lying.size() - 3] ^= 1;
    Feed(reader, lying + "$GPTXT,01,01,02,ANTSTATUS=SHORT\r\n");
    EXPECT_EQ(reader.Identity().Firmware, "");
    Feed(reader, Sentence(std::string("PGRMT,GPS\x01\x1b[2J\xff 18 VER 3.70,P")));
    const TReceiverIdentity id = reader.Identity();
    for (const std::string& v : {id.Maker, id.Model, id.Firmware})
        for (unsigned char c : v) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << v;
    // The antenna line without a checksum is not believed; nothing said anything of a fix.
    EXPECT_TRUE(Codes(reader).empty());
    // Any bytes at all: nothing but bounded values comes of them.
    std::string noise;
    for (int i = 0; i < 20000; ++i) noise += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    Feed(reader, noise);
    for (const std::string& v : reader.Identity().From) EXPECT_LE(v.size(), TReceiverReader::LongestValue);
}

TEST(ReceiverFacts, AUbloxVersionAnswerNamesTheReceiver) {
    ubx::TVersion version;
    version.Software = "ROM CORE 3.01 (107888)";
    version.Hardware = "00080000";
    version.Extensions = {"FWVER=SPG 3.01", "PROTVER=18.00", "MOD=NEO-M8N-0"};
    TReceiverReader reader;
    reader.Version(version);
    const TReceiverIdentity id = reader.Identity();
    EXPECT_EQ(id.Maker, "u-blox");
    EXPECT_EQ(id.Model, "NEO-M8N-0");
    EXPECT_EQ(id.Firmware, "SPG 3.01");
    EXPECT_EQ(id.ProtocolVersion, "18.00");
    EXPECT_EQ(id.From, std::vector<std::string>{"UBX-MON-VER"});
}

}  // namespace
