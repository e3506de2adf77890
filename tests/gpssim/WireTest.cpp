// Framing, capture handling and option parsing: the pieces every simulated port rests on.
#include "../../tools/gpssim/Internal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace gpssim {
namespace {

using test::Count;

TEST(GpsSimWire, FramesMatchTheBytesARealUnitSends) {
    EXPECT_EQ(NmeaChecksum("PMGNCMD,VERSION"), "28");
    EXPECT_EQ(NmeaSentence("PMGNCMD,END"), "$PMGNCMD,END*3D");
    // The checksum byte brings id, size and data to zero modulo 256: FE + 00 needs 02. In the next
    // frame 06 + 02 + FE + 00 is 0x106, so it needs FA.
    EXPECT_EQ(Hex(GarminFrame(0xFE, "")), "10 FE 00 02 10 03");
    EXPECT_EQ(Hex(GarminFrame(0x06, std::string("\xFE\x00", 2))), "10 06 02 FE 00 FA 10 03");
    EXPECT_EQ(Hex(GarminFrame(0x15, std::string("\xFE\x00", 2))), "10 15 02 FE 00 EB 10 03");
    // A 0x10 in the data is doubled; so is a checksum that comes out as 0x10.
    EXPECT_EQ(Hex(GarminFrame(0x15, std::string("\x10\x00", 2))), "10 15 02 10 10 00 D9 10 03");
    // 01 + 01 + EE is F0, so the checksum is 10 and goes out twice. The size byte is never
    // affected by doubling: the frame above still says 02 for its two data bytes.
    EXPECT_EQ(Hex(GarminFrame(0x01, std::string("\xEE", 1))), "10 01 01 EE 10 10 10 03");
    // The makers' own examples: UBX-CFG-PRT and UBX-MON-VER polls, RTCM 3 message 1005.
    EXPECT_EQ(Hex(UbxFrame(0x06, 0x00, "")), "B5 62 06 00 00 00 06 18");
    // Two running sums close the frame, the second adding up the first after each byte. For 0A 04
    // 00 00 the first goes 0A, 0E, 0E, 0E and the second 0A, 18, 26, 34.
    EXPECT_EQ(Hex(UbxFrame(0x0A, 0x04, "")), "B5 62 0A 04 00 00 0E 34");
    const char station[] = "\x3E\xD7\xD3\x02\x02\x98\x0E\xDE\xEF\x34\xB4\xBD\x62\xAC\x09"
                           "\x41\x98\x6F\x33";
    // The explicit length leaves out the literal's terminating zero. 19 bytes give the 00 13 after
    // D3, and the last three bytes are the CRC.
    EXPECT_EQ(Hex(Rtcm3Frame(std::string(station, 19))),
              "D3 00 13 3E D7 D3 02 02 98 0E DE EF 34 B4 BD 62 AC 09 41 98 6F 33 36 0B 98");
    // Length and sum are both two bytes, high byte first: FF + FF + 7F + 01 is 0x027E.
    EXPECT_EQ(Hex(SirfFrame(std::string("\xFF\xFF\x7F\x01", 4))),
              "A0 A2 00 04 FF FF 7F 01 02 7E B0 B3");
    // SiRF's sum keeps 15 bits: 130 * 0xFF = 0x817E -> 0x017E.
    const std::string longSirf = Hex(SirfFrame(std::string(130, '\xFF')));
    EXPECT_EQ(longSirf.substr(0, 11), "A0 A2 00 82");
    // Eleven characters of hex text are four bytes: two digits each and three spaces between them.
    EXPECT_EQ(longSirf.substr(longSirf.size() - 11), "01 7E B0 B3");
}

TEST(GpsSimWire, ParserUnstuffsAndFlagsBadChecksums) {
    // Data 10 03 must not end the frame; junk before a frame is skipped.
    std::string data("\x10\x03\x41", 3);
    // The data travels as 10 10 03 41, so a reader that did not undo the doubling would take 10 03
    // for the end. The last argument makes the second frame's checksum wrong, and that frame must
    // still be returned, only flagged.
    std::string wire = "junk" + GarminFrame(0x22, data) + GarminFrame(0xFF, "x", true);
    auto packets = ParseGarminFrames(wire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].id, 0x22);
    EXPECT_EQ(packets[0].data, data);
    EXPECT_TRUE(packets[0].checksumOk);
    EXPECT_EQ(packets[1].id, 0xFF);
    EXPECT_FALSE(packets[1].checksumOk);

    // A frame that would outgrow any packet is dropped, and the reader recovers.
    GarminFrameReader reader;
    reader.Feed(0x10);
    // No second 0x10 comes, so the frame never ends. The size byte allows at most 255 data bytes,
    // which 400 bytes exceed even with id, size and checksum added.
    for (int i = 0; i < 400; ++i) reader.Feed(0x41);
    EXPECT_TRUE(reader.overflowed);
    std::size_t complete = 0;
    // Adding up the flag over every byte proves that the frame is reported once, not merely that
    // it was seen at some point.
    for (char c : GarminFrame(0xFE, "")) complete += reader.Feed(static_cast<std::uint8_t>(c)).complete;
    EXPECT_EQ(complete, 1u);
}

TEST(GpsSimWire, UnescapeDecodesOptionText) {
    // The escape takes two digits and leaves the B as text. The expected value is split in two
    // because C++ itself would read \x10B as one escape.
    EXPECT_EQ(Unescape(R"(A\x10B\:C\\)"), std::string("A\x10" "B:C\\"));
    // The expected string is built by count, since a plain "\0" literal would convert to an empty
    // string.
    EXPECT_EQ(Unescape(R"(\0)"), std::string(1, '\0'));
    EXPECT_EQ(Unescape(R"(\xfF)"), std::string("\xFF"));
    // Two hex digits exactly: a sign or a space is not one.
    for (const char* bad : {R"(\x1)", R"(\x+1)", R"(\x-1)", R"(\x 1)", R"(\x1g)"})
        EXPECT_THROW(Unescape(bad), std::invalid_argument) << bad;
    EXPECT_THROW(Unescape(R"(\q)"), std::invalid_argument);
    // This is a single backslash with nothing after it to escape.
    EXPECT_THROW(Unescape("\\"), std::invalid_argument);
}

TEST(GpsSimCaptures, SentencesLoseCommentsAndGroupIntoOneSecondBursts) {
    auto gpsmap = CaptureSentences(ReadWholeFile(ResolveCapture("GPSmap-76S.log")));
    ASSERT_FALSE(gpsmap.empty());
    for (const auto& s : gpsmap) {
        EXPECT_EQ(s[0], '$');
        EXPECT_EQ(s.find_first_of("\r\n"), std::string::npos);
    }
    // With no cycle start named, the grouping has to find it in the sentences; in this capture
    // that is RMC.
    auto bursts = GroupBursts(gpsmap, {});
    ASSERT_GT(bursts.size(), 3u);
    for (const auto& b : bursts) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(b.rfind("$GPRMC,", 0), 0u) << b;
        EXPECT_EQ(Count(b, "$GPRMC"), 1u);
        // The sentences came without line ends, so grouping must add one CR LF to each, the last
        // of a burst included.
        EXPECT_EQ(Count(b, "\r\n"), Count(b, "$"));
    }

    // LF-only file whose cycle starts with GLL: one GGA per burst.
    auto magellan = GroupBursts(CaptureSentences(ReadWholeFile(ResolveCapture("magellan315.log"))), {});
    ASSERT_GT(magellan.size(), 1u);
    for (const auto& b : magellan) EXPECT_LE(Count(b, "$GPGGA"), 1u);

    // Explicit cycle start, and a file without GGA/RMC splits at any repeated type.
    auto byGsa = GroupBursts({"$GPGSA,1", "$GPGGA,1", "$GPGSA,2", "$GPGGA,2"}, {"GPGSA"});
    // The start is named without its dollar sign. Each GSA opens a burst, and the GGA after it
    // stays in that burst.
    EXPECT_EQ(byGsa, (std::vector<std::string>{"$GPGSA,1\r\n$GPGGA,1\r\n", "$GPGSA,2\r\n$GPGGA,2\r\n"}));
    // The second GSV is the first type to come again, so the cut falls before it: two sentences,
    // then one.
    auto anyRepeat = GroupBursts({"$GPGSV,1", "$GPVTG,1", "$GPGSV,2"}, {});
    EXPECT_EQ(anyRepeat.size(), 2u);
}

TEST(GpsSimCaptures, RawBytesKeepBinaryLinesThatStartWithHash) {
    std::string file = ReadWholeFile(ResolveCapture("ublox-zed-f9p_hpg1.11.log"));
    std::string raw = CaptureRawBytes(file);
    EXPECT_NE(raw[0], '#');
    EXPECT_EQ(raw.find("# Name:"), std::string::npos);
    EXPECT_EQ(raw.find("Copyright"), std::string::npos);
    // UBX frames whose bytes happen to follow a line feed with '#' are data, not comments.
    std::size_t binaryHashLines = 0;
    // The search resumes one byte on, so every line feed followed by '#' is counted.
    for (std::size_t at = raw.find("\n#"); at != std::string::npos; at = raw.find("\n#", at + 1)) ++binaryHashLines;
    EXPECT_GT(binaryHashLines, 0u);
    EXPECT_NE(raw.find("\xB5\x62"), std::string::npos);
    EXPECT_NE(raw.find("$GNRMC"), std::string::npos);
    EXPECT_EQ(raw.find("$GP"), std::string::npos);
    // Bounds what may be dropped as comments, so that stripping cannot eat much of the data. The
    // subtraction is unsigned: a capture under 20000 bytes would wrap round and fail here.
    EXPECT_GT(raw.size(), file.size() - 20000);

    std::string garmin = CaptureRawBytes(ReadWholeFile(ResolveCapture("garmin18x-bin.log")));
    // The text ahead of the data is gone and the first byte left is the 0x10 that opens a Garmin
    // frame.
    EXPECT_EQ(garmin[0], '\x10');
}

TEST(GpsSimOptions, PortSpecsParse) {
    auto nmea = ParsePortSpec("3:nmea:baud=9600:file=GPSmap-76S.log:wrong=silent:close-after=1.5");
    EXPECT_EQ(nmea.com, 3);
    // Asserted rather than expected, because std::get throws when the variant holds another
    // receiver.
    ASSERT_TRUE(std::holds_alternative<NmeaReceiver>(nmea.receiver));
    EXPECT_EQ(std::get<NmeaReceiver>(nmea.receiver).baud, 9600u);
    EXPECT_EQ(std::get<NmeaReceiver>(nmea.receiver).file, "GPSmap-76S.log");
    EXPECT_EQ(nmea.options.wrongRate, WrongRate::Silent);
    // Given in seconds, fractions allowed, and kept in milliseconds. The period option further
    // down is given in milliseconds already.
    EXPECT_EQ(nmea.options.closeAfter, std::chrono::milliseconds(1500));
    EXPECT_EQ(std::get<GarminReceiver>(ParsePortSpec("1:garmin:deaf=1e6").receiver).deafFor,
              std::chrono::milliseconds(1000000000));

    // Colons separate the options, so one inside a value needs a backslash. The description goes
    // through the same escapes as above.
    auto gar = ParsePortSpec(R"(2:garmin:desc=A\x10B\:C:fault=reject:pid=7)");
    const auto& g = std::get<GarminReceiver>(gar.receiver);
    EXPECT_EQ(g.description, std::string("A\x10" "B:C"));
    EXPECT_EQ(g.fault, GarminFault::Reject);
    EXPECT_EQ(g.productId, 7);

    auto mag = ParsePortSpec("5:magellan:baud=9600:mode=space:csm=1:chatter=builtin");
    const auto& m = std::get<MagellanReceiver>(mag.receiver);
    EXPECT_EQ(m.mode, MagellanMode::Space);
    EXPECT_TRUE(m.checksumAck);
    // The word builtin switches the chatter on without naming a file, so the file name stays
    // empty.
    EXPECT_TRUE(m.chatter);
    EXPECT_TRUE(m.chatterFile.empty());

    const auto ubx = std::get<BinaryReceiver>(ParsePortSpec("4:ubx:baud=4800").receiver);
    EXPECT_EQ(ubx.protocol, BinaryProtocol::Ubx);
    EXPECT_EQ(ubx.baud, 4800u);
    EXPECT_EQ(std::get<BinaryReceiver>(ParsePortSpec("4:sirf").receiver).protocol,
              BinaryProtocol::Sirf);
    EXPECT_EQ(std::get<BinaryReceiver>(ParsePortSpec("4:rtcm3:period=500").receiver).period,
              std::chrono::milliseconds(500));
    // A file is an option of the nmea kind; an option the chosen kind lacks is refused, not
    // ignored.
    EXPECT_THROW(ParsePortSpec("4:ubx:file=x"), std::invalid_argument);
    const auto dressed = std::get<NmeaReceiver>(
        ParsePortSpec("6:nmea:survey=1:pmtkchn=1:checksum=0:ubx=1:ubx-size=1600").receiver);
    EXPECT_TRUE(dressed.survey);
    EXPECT_TRUE(dressed.channelStatus);
    EXPECT_FALSE(dressed.checksums);
    EXPECT_TRUE(dressed.ubx);
    EXPECT_EQ(dressed.ubxRawBytes, 1600u);
    EXPECT_TRUE(std::holds_alternative<SilentReceiver>(ParsePortSpec("1:silent").receiver));
    EXPECT_TRUE(std::holds_alternative<NoiseReceiver>(ParsePortSpec("1:noise:noise-rate=50").receiver));
    // Debris is what a port gets when the option is left out.
    EXPECT_EQ(ParsePortSpec("1:nmea").options.wrongRate, WrongRate::Debris);
    EXPECT_EQ(ParsePortSpec("1:nmea:wrong=noise").options.wrongRate, WrongRate::Noise);
    EXPECT_EQ(ParsePortSpec("1:nmea:wrong=debris").options.wrongRate, WrongRate::Debris);
    // The junk kind is a noise receiver with a fixed pattern, not a type of its own.
    EXPECT_EQ(std::get<NoiseReceiver>(ParsePortSpec("1:junk").receiver).pattern, kJunkPattern);
    EXPECT_EQ(std::get<NoiseReceiver>(ParsePortSpec(R"(1:noise:bytes=\xB5\x62)").receiver).pattern,
              std::string("\xB5\x62", 2));
    // Cut frames are accepted here because ubx is on; the same option without it is among the
    // refused specs below.
    const auto lost = std::get<NmeaReceiver>(
        ParsePortSpec("2:nmea:garble-first=1:ashtech=1:ubx=1:cut-frames=1:talker=GN").receiver);
    EXPECT_TRUE(lost.garbleFirst);
    EXPECT_TRUE(lost.ashtech);
    EXPECT_TRUE(lost.cutFrames);

    // Port numbers end at 255, so 0 and 256 are just outside. Several values sit one past their
    // limit, such as 3600001 and 8193. 18446744073709551616 is 2 to the 64th and fits no 64-bit
    // integer, and 1e400 is beyond a double. Signs, leading spaces and trailing letters are there
    // because the C number functions would let them through.
    for (const char* bad : {"", "3", "0:silent", "256:silent", "x:nmea", "3:gps", "3:nmea:baud=",
                            "3:nmea:baud=fast", "3:nmea:baud=0", "3:nmea:desc=ABC", "3:silent:baud=4800",
                            "3:magellan:mode=loud", "3:nmea:cut-frames=1", "3:nmea:wrong=garbled", "3:noise:bytes=", "3:garmin:fault=maybe", "3:nmea:close-after=-1",
                            "3:nmea:file", R"(3:garmin:desc=\x4)", "3:nmea:close-after=nan",
                            "3:nmea:close-after=inf", "3:nmea:close-after=1e400",
                            "3:nmea:close-after= 1", "3:nmea:close-after=1000001",
                            "3:garmin:deaf=1s", "3:nmea:period=-1", "3:nmea:period=3600001",
                            "3:garmin:pid=18446744073709551616", "3:nmea:rate=+5",
                            "3:nmea:ubx-size=8193", "3:nmea:survey=maybe", "3:ubx:ubx=1"}) {
        EXPECT_THROW(ParsePortSpec(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace gpssim
