// The messages that switch a receiver to NMEA and the reading of its answers: the bytes the
// makers document, frames taken whole out of a stream of anything, and sentences counted only
// with a valid checksum.
#include <gtest/gtest.h>

#include <cstring>

#include "gps/BinaryFrames.h"
#include "gps/ReceiverSwitch.h"

namespace {

std::string Padded(const char* text, std::size_t size) {
    std::string s(text);
    s.resize(size, '\0');
    return s;
}

TEST(ReceiverSwitch, MessagesAreTheDocumentedBytes) {
    // The makers' own examples of the polls.
    EXPECT_EQ(HexBytes(ubx::VersionPoll()), "B5 62 0A 04 00 00 0E 34");
    EXPECT_EQ(HexBytes(ubx::PortPoll()), "B5 62 06 00 00 00 06 18");
    // CFG-UART1OUTPROT-NMEA = 1 in RAM; with save in BBR and flash too.
    EXPECT_EQ(HexBytes(ubx::NmeaOutputValset(1, false)),
              "B5 62 06 8A 09 00 00 01 00 00 02 00 74 10 01 21 B8");
    EXPECT_EQ(HexBytes(ubx::NmeaOutputValset(3, true)).substr(0, 41),
              "B5 62 06 8A 09 00 00 07 00 00 02 00 78 10");
    EXPECT_EQ(HexBytes(ubx::SavePorts()),
              "B5 62 06 09 0D 00 00 00 00 00 01 00 00 00 00 00 00 00 17 34 D9");
    // SiRF 129 at 4800: NMEA with GGA, GSA, RMC each second and GSV every five.
    const auto sirf = sirf::SwitchToNmea(4800);
    ASSERT_TRUE(sirf);
    const auto payload = sirf::Read(*sirf);
    ASSERT_TRUE(payload);
    ASSERT_EQ(payload->size(), 24u);
    EXPECT_EQ(HexBytes(*payload),
              "81 02 01 01 00 01 01 01 05 01 01 01 00 01 00 01 00 01 00 01 00 00 12 C0");
}

TEST(ReceiverSwitch, SirfSwitchCarriesOnlyRatesItsFieldHolds) {
    // The rate is the message's last two bytes, big-endian; a rate that does not fit gives no
    // message at all, not one with the rate cut short.
    struct Case {
        std::uint32_t rate;
        const char* field;  // nullptr: no message
    } cases[] = {
        {4800, "12 C0"},  {38400, "96 00"}, {57600, "E1 00"}, {65535, "FF FF"},
        {65536, nullptr}, {115200, nullptr}, {230400, nullptr}, {921600, nullptr}, {0, nullptr},
    };
    for (const auto& c : cases) {
        const auto message = sirf::SwitchToNmea(c.rate);
        if (!c.field) {
            EXPECT_FALSE(message) << c.rate;
            continue;
        }
        ASSERT_TRUE(message) << c.rate;
        const auto payload = sirf::Read(*message);
        ASSERT_TRUE(payload) << c.rate;
        EXPECT_EQ(HexBytes(payload->substr(22)), c.field) << c.rate;
    }
}

TEST(ReceiverSwitch, PolledPortSettingsGainNmeaAndKeepTheRest) {
    // USB port (3) sending UBX alone, taking everything.
    std::string polled = Padded("", 20);
    polled[0] = 3;
    polled[12] = 0x07;
    polled[14] = 0x01;
    polled[16] = 0x02;
    EXPECT_EQ(ubx::PortOf(polled), 3);
    const auto message = ubx::Read(*ubx::PortWithNmea(polled));
    ASSERT_TRUE(message);
    std::string expected = polled;
    expected[14] = 0x03;
    EXPECT_EQ(message->Payload, expected);
    EXPECT_FALSE(ubx::PortWithNmea(polled.substr(1)));
    EXPECT_EQ(ubx::PortOf(polled.substr(1)), -1);
}

TEST(ReceiverSwitch, TheGenerationComesFromTheVersions) {
    struct Case {
        const char* software;
        const char* hardware;
        std::vector<const char*> extensions;
        int generation;
    } cases[] = {
        {"7.03 (45969)", "00040007", {}, 6},
        {"1.00 (59842)", "00070000", {"PROTVER 14.00"}, 7},
        {"ROM CORE 3.01 (107888)", "00080000", {"FWVER=SPG 3.01", "PROTVER=18.00"}, 8},
        // HPG firmware of generation 8 still speaks the legacy messages.
        {"EXT CORE 3.01 (1ec93f)", "00080000", {"FWVER=HPG 1.40", "PROTVER=20.30"}, 8},
        {"EXT CORE 1.00 (61b2dd)", "00190000", {"FWVER=HPG 1.13", "PROTVER=27.12"}, 9},
        {"ROM SPG 5.10 (7b202e)", "000A0000", {"FWVER=SPG 5.10", "PROTVER=34.10"}, 10},
        {"?", "12345678", {}, 0},
    };
    for (const auto& c : cases) {
        std::string payload = Padded(c.software, 30) + Padded(c.hardware, 10);
        for (const char* e : c.extensions) payload += Padded(e, 30);
        const auto v = ubx::ReadVersion(payload);
        ASSERT_TRUE(v) << c.software;
        EXPECT_EQ(v->Generation, c.generation) << c.software;
        EXPECT_EQ(v->Software, c.software);
        EXPECT_EQ(v->Hardware, c.hardware);
    }
    // Not a version answer's size; control bytes never reach a report line.
    EXPECT_FALSE(ubx::ReadVersion(std::string(41, 'x')));
    EXPECT_EQ(ubx::ReadVersion(Padded("A\x1b[2JB", 30) + Padded("1", 10))->Software, "A?[2JB");
}

TEST(ReceiverSwitch, AnswersAreToldApartByTheMessageTheyAnswer) {
    const auto ack = ubx::Read(ubx::Frame(ubx::ClassAck, ubx::AckAck, std::string("\x06\x00", 2)));
    const auto nak = ubx::Read(ubx::Frame(ubx::ClassAck, ubx::AckNak, std::string("\x06\x8A", 2)));
    ASSERT_TRUE(ack && nak);
    EXPECT_EQ(ubx::AnswerTo(*ack, ubx::ClassCfg, ubx::CfgPrt), ubx::TAnswer::Ack);
    EXPECT_EQ(ubx::AnswerTo(*ack, ubx::ClassCfg, ubx::CfgValset), ubx::TAnswer::None);
    EXPECT_EQ(ubx::AnswerTo(*nak, ubx::ClassCfg, ubx::CfgValset), ubx::TAnswer::Nak);
    EXPECT_EQ(sirf::AnswerTo(std::string("\x0B\x81", 2), 0x81), ubx::TAnswer::Ack);
    EXPECT_EQ(sirf::AnswerTo(std::string("\x0C\x81", 2), 0x81), ubx::TAnswer::Nak);
    EXPECT_EQ(sirf::AnswerTo(std::string("\x0B\x80", 2), 0x81), ubx::TAnswer::None);
    // A frame with a wrong checksum says nothing.
    std::string bad = ubx::Frame(ubx::ClassAck, ubx::AckAck, std::string("\x06\x00", 2));
    bad.back() ^= 1;
    EXPECT_FALSE(ubx::Read(bad));
}

}  // namespace
