// The recogniser of binary receiver protocols: which byte streams count as frames of which
// protocol, from wherever the listening began.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ReceiverBytes.h"
#include "gps/BinaryFrames.h"

namespace {

std::string Hex(const char* text) {
    std::string out;
    std::istringstream in(text);
    for (unsigned v; in >> std::hex >> v;) out.push_back(static_cast<char>(v));
    return out;
}

std::string Ubx(std::uint8_t cls, std::uint8_t id, const std::string& payload) {
    return testsupport::UbxFrame(cls, id, payload);
}

std::string Sirf(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum = (sum + c) & 0x7FFF;
    return std::string("\xA0\xA2", 2) + static_cast<char>(payload.size() >> 8) +
           static_cast<char>(payload.size() & 0xFF) + payload + static_cast<char>(sum >> 8) +
           static_cast<char>(sum & 0xFF) + "\xB0\xB3";
}

std::string Capture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_CAPTURES) + "/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::array<int, BinaryProtocolCount> Count(const std::string& bytes) {
    TBinaryRecogniser r;
    for (char c : bytes) r.Feed(static_cast<std::uint8_t>(c));
    std::array<int, BinaryProtocolCount> n{};
    for (std::size_t p = 0; p < BinaryProtocolCount; ++p)
        n[p] = r.Frames(static_cast<TBinaryProtocol>(p));
    return n;
}

using Counts = std::array<int, BinaryProtocolCount>;  // UBX, SiRF, Garmin, RTCM3

TEST(BinaryRecogniser, CountsWholeFramesWithValidChecksumsOnly) {
    // Frames from the makers' documents: UBX-CFG-PRT and UBX-MON-VER polls, RTCM 3 message
    // 1005 (the standard's example), Garmin's acknowledgement and product request.
    const std::string cfgPrt = Hex("B5 62 06 00 00 00 06 18");
    const std::string monVer = Hex("B5 62 0A 04 00 00 0E 34");
    const std::string rtcm1005 =
        Hex("D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    const std::string garminAck = Hex("10 06 02 FE 00 FA 10 03");
    const std::string productRequest = Hex("10 FE 00 02 10 03");
    // A DLE in the size, the data and the checksum, each sent twice.
    const std::string garminStuffed = Hex("10 22 10 10 37 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"
                                          " 0F 10 10 10 10 10 03");
    const std::string sirfNav = Sirf(Hex("02 FF FF 00 10 A0 A2 B0 B3 01"));
    struct Case {
        const char* what;
        std::string bytes;
        Counts frames;
    } cases[] = {
        {"UBX polls", cfgPrt + monVer, {2, 0, 0, 0}},
        {"UBX after noise that holds B5 and a false B5 62",
         Hex("00 B5 FF B5 62 01 07 FF FF 33") + cfgPrt + Hex("B5") + monVer, {2, 0, 0, 0}},
        {"UBX with a payload that holds B5 62",
         Ubx(0x01, 0x07, Hex("B5 62 01 02 00 00 AA BB")) + cfgPrt, {2, 0, 0, 0}},
        {"UBX with one checksum byte wrong", Hex("B5 62 06 00 00 00 06 19") + monVer, {1, 0, 0, 0}},
        {"UBX cut short", cfgPrt.substr(0, 7), {0, 0, 0, 0}},
        {"SiRF frames, one with A0 A2 B0 B3 in its payload", sirfNav + Sirf(Hex("29 00 01")),
         {0, 2, 0, 0}},
        {"SiRF with a wrong end pair", Sirf(Hex("04 01")).substr(0, 8) + Hex("B0 B4"),
         {0, 0, 0, 0}},
        {"SiRF with a sum over 15 bits", Sirf(std::string(300, '\xFF')), {0, 1, 0, 0}},
        {"RTCM 3 message 1005 twice", rtcm1005 + rtcm1005, {0, 0, 0, 2}},
        {"RTCM 3 with a bad CRC", rtcm1005.substr(0, 24) + Hex("99"), {0, 0, 0, 0}},
        {"RTCM 3 with reserved bits set", Hex("D3 40") + rtcm1005.substr(2), {0, 0, 0, 0}},
        {"Garmin frames", garminAck + productRequest, {0, 0, 2, 0}},
        {"Garmin frame with DLE stuffing in size, data and checksum", garminStuffed,
         {0, 0, 1, 0}},
        {"Garmin frame with a bad checksum", Hex("10 06 02 FE 00 FB 10 03"), {0, 0, 0, 0}},
        {"Garmin frame whose DLE is not doubled", Hex("10 22 02 10 01 CB 10 03"), {0, 0, 0, 0}},
        {"Garmin frame without its end", Hex("10 06 02 FE 00 FA 10 04"), {0, 0, 0, 0}},
        {"NMEA text", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
         {0, 0, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Count(c.bytes), c.frames) << c.what;
}

TEST(BinaryRecogniser, TwoFramesMakeARecognitionAndClearStartsOver) {
    TBinaryRecogniser r;
    for (char c : Hex("10 06 02 FE 00 FA 10 03")) r.Feed(static_cast<std::uint8_t>(c));
    EXPECT_FALSE(r.Recognised(TBinaryProtocol::Garmin));
    for (char c : Hex("10 06 02 FE 00 FA 10 03")) r.Feed(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(r.Recognised(TBinaryProtocol::Garmin));
    r.Clear();
    EXPECT_EQ(r.Frames(TBinaryProtocol::Garmin), 0);
    // A frame cut by the clearing is not finished by what follows.
    for (char c : Hex("10 06 02")) r.Feed(static_cast<std::uint8_t>(c));
    r.Clear();
    for (char c : Hex("FE 00 FA 10 03")) r.Feed(static_cast<std::uint8_t>(c));
    EXPECT_EQ(r.Frames(TBinaryProtocol::Garmin), 0);
}

TEST(BinaryRecogniser, RealCapturesAreTheirOwnProtocolOnly) {
    // The Garmin 18x streams PVT and satellite records; the ZED-F9P mixes UBX into NMEA.
    // Cut anywhere, as listening begins anywhere.
    const Counts garmin = Count(Capture("garmin18x-bin.log").substr(333));
    EXPECT_GT(garmin[2], 20) << "Garmin frames";
    EXPECT_EQ(garmin[0] + garmin[1] + garmin[3], 0);
    const Counts ublox = Count(Capture("ublox-zed-f9p_hpg1.11.log").substr(1001, 200000));
    EXPECT_GT(ublox[0], 100) << "UBX frames";
    EXPECT_EQ(ublox[1] + ublox[2] + ublox[3], 0);
    const Counts nmea = Count(Capture("GPSmap-76S.log") + Capture("bu353-glonass.log"));
    EXPECT_EQ(nmea, (Counts{0, 0, 0, 0}));
}

TEST(BinaryRecogniser, FalseStartsCannotHideARealFrameForLong) {
    // Many UBX starts with long declared payloads pending: the oldest give way, and a real
    // frame right after them is still counted.
    std::string bytes;
    for (int i = 0; i < 40; ++i) bytes += Hex("B5 62 01 07 00 10");
    bytes += Hex("B5 62 06 00 00 00 06 18 B5 62 0A 04 00 00 0E 34");
    EXPECT_EQ(Count(bytes)[0], 2);
}

}  // namespace
