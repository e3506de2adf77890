// The Garmin serial packet link: product query, acknowledgements, retries, faults, and a real
// download client.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace gpssim {
namespace {

using std::chrono::milliseconds;
using test::Slave;

// Talks to simulated Garmin units over a serial port, sending raw frames and checking the bytes,
// the parsed frames and the simulator's counters. ReadFrames gathers replies until enough frames
// have parsed, and the tests compare them with frames built by GarminFrame or written out by hand.
// A normal unit, units with set faults, a wrong line rate and random input are covered in turn.
// The last test lets gpsbabel do a whole download and is skipped where that program is not
// installed.
const std::string kProductRequest = GarminFrame(0xFE, "");  // 10 FE 00 02 10 03
// A refusal (0x15) naming packet FE. The checksum makes the bytes from the id on sum to zero: 15 +
// 02 + FE + 00 = 115, and EB cancels the low byte 15. The length is given because of the zero byte
// inside.
const std::string kRejected("\x10\x15\x02\xFE\x00\xEB\x10\x03", 8);

// Reads until `count` frames have arrived.
std::vector<GarminPacket> ReadFrames(Slave& port, std::size_t count, std::string* wire = nullptr) {
    // Parses everything received so far on each call. After two seconds it returns what there is,
    // possibly fewer frames than asked for, so callers must check the size before indexing.
    std::string got = port.ReadUntil(
        [count](const std::string& s) { return ParseGarminFrames(s).size() >= count; }, milliseconds(2000));
    // The raw bytes are for checks that parsing would hide, such as the doubling of 0x10. Pass
    // null when they are not needed.
    if (wire) *wire = got;
    return ParseGarminFrames(got);
}

// Low byte first: 0x1234 becomes 34 12.
std::string U16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

TEST(GpsSimGarmin, ProductRequestGetsAckProductDataAndProtocols) {
    Simulator sim;
    // The version and the description each contain a 0x10 byte, which has to be doubled on the
    // wire. The literal is split because "\x10B" would be read as one longer hex escape.
    GarminReceiver unit{.productId = 0x1234, .softwareVersion = 0x0210, .description = "A\x10" "B"};
    sim.AddPort(2, unit, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(2), B9600);
    port.Write(kProductRequest);
    std::string wire;
    auto frames = ReadFrames(port, 3, &wire);
    ASSERT_EQ(frames.size(), 3u) << Hex(wire);
    // The acknowledgement names the packet it answers, FE, and must come before the data.
    // Checksum: 06 + 02 + FE + 00 = 106, so FA.
    EXPECT_EQ(Hex(wire.substr(0, 8)), "10 06 02 FE 00 FA 10 03");
    EXPECT_EQ(frames[1].id, 0xFF);
    // Product id and version go with their 0x10 bytes doubled on the wire, and the
    // description's 0x10 too.
    EXPECT_EQ(frames[1].data, U16(0x1234) + U16(0x0210) + "A\x10" "B" + std::string(1, '\0'));
    EXPECT_TRUE(frames[1].checksumOk);
    EXPECT_NE(Hex(wire).find("41 10 10 42 00"), std::string::npos) << Hex(wire);
    EXPECT_EQ(frames[2].id, 0xFD);
    // The protocol list is made of 3-byte entries, a letter and a 16-bit number with the low byte
    // first; the next check expects P 0 and then L 1.
    EXPECT_EQ(frames[2].data.size() % 3, 0u);
    EXPECT_EQ(frames[2].data.substr(0, 6), std::string("P\0\0L\x01\0", 6));
    EXPECT_EQ(sim.RequestCount(2), 1u);

    // The program's acknowledgement is taken silently; a negative one brings the packet again.
    port.Write(GarminFrame(0x06, std::string("\xFF\x00", 2)));
    // The refusal names packet FF, the product data. As that packet is the next frame read, the
    // acknowledgement before it drew no reply.
    port.Write(GarminFrame(0x15, std::string("\xFF\x00", 2)));
    auto again = ReadFrames(port, 1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, 0xFF);
    EXPECT_EQ(again[0].data, frames[1].data);
    EXPECT_EQ(sim.EventCount(2, "ack-received"), 1u);
    EXPECT_EQ(sim.EventCount(2, "nak-received"), 1u);
}

TEST(GpsSimGarmin, RejectModeAnswersEveryRequestWithANak) {
    Simulator sim;
    sim.AddPort(2, GarminReceiver{.fault = GarminFault::Reject}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(2), B9600);
    for (int i = 0; i < 8; ++i) {
        port.Write(kProductRequest);
        // Reading the refusal before the next request ties one answer to one request. The count
        // below shows that refused requests are still counted.
        EXPECT_EQ(port.ReadAtLeast(kRejected.size(), milliseconds(1000)), kRejected);
    }
    EXPECT_EQ(sim.RequestCount(2), 8u);
}

TEST(GpsSimGarmin, BadChecksumFromTheProgramIsNaked) {
    Simulator sim;
    sim.AddPort(2, GarminReceiver{}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(2), B9600);
    // The right checksum for FE 00 is 02; here it is 03. The refusal is the same as in reject
    // mode, but the request is not counted.
    port.Write(std::string("\x10\xFE\x00\x03\x10\x03", 6));
    EXPECT_EQ(port.ReadAtLeast(kRejected.size(), milliseconds(1000)), kRejected);
    EXPECT_EQ(sim.RequestCount(2), 0u);
    EXPECT_EQ(sim.EventCount(2, "bad-checksum"), 1u);
}

TEST(GpsSimGarmin, CorruptFaultsSpoilChecksums) {
    Simulator sim;
    sim.AddPort(2, GarminReceiver{.fault = GarminFault::Corrupt}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.AddPort(3, GarminReceiver{.fault = GarminFault::CorruptOnce}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    const std::string nakProduct = GarminFrame(0x15, std::string("\xFF\x00", 2));
    for (int com : {2, 3}) {
        Slave port(sim.SlavePath(com), B9600);
        port.Write(kProductRequest);
        auto frames = ReadFrames(port, 3);
        ASSERT_EQ(frames.size(), 3u);
        // Both faults spoil the whole first answer: the acknowledgement, the product data and the
        // protocol list.
        for (const auto& f : frames) EXPECT_FALSE(f.checksumOk);
        port.Write(nakProduct);
        auto resent = ReadFrames(port, 1);
        ASSERT_EQ(resent.size(), 1u);
        EXPECT_EQ(resent[0].id, 0xFF);
        // The resent packet tells the two faults apart: COM3 spoils just the first answer, while
        // COM2 spoils the repeat as well.
        EXPECT_EQ(resent[0].checksumOk, com == 3) << "COM" << com;
    }
}

TEST(GpsSimGarmin, WrongRateAndBinaryStreamAnswerNothing) {
    Simulator sim;
    sim.AddPort(2, GarminReceiver{});  // noise at a wrong rate
    sim.AddPort(3, GarminReceiver{.fault = GarminFault::Binary}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave wrong(sim.SlavePath(2), B4800);
    Slave binary(sim.SlavePath(3), B9600);
    wrong.Write(kProductRequest);
    binary.Write(kProductRequest);
    std::string noise = wrong.ReadFor(milliseconds(600));
    // Without a 0x10 byte the noise cannot contain the start of a frame.
    EXPECT_EQ(noise.find('\x10'), std::string::npos);
    EXPECT_EQ(sim.RequestCount(2), 0u);

    // The 18x's PVT and satellite records, and never a reply to the request.
    std::string stream = binary.ReadAtLeast(900, milliseconds(2500));
    auto frames = ParseGarminFrames(stream);
    ASSERT_GE(frames.size(), 2u);
    std::size_t good = 0;
    for (const auto& f : frames) {
        good += f.checksumOk;
        // 06 would be an acknowledgement and FF the product data, the two signs of an answer to
        // the request.
        EXPECT_NE(f.id, 0x06);
        EXPECT_NE(f.id, 0xFF);
    }
    EXPECT_GE(good, frames.size() - 1);  // the first may be cut by where the stream was joined
    EXPECT_EQ(sim.RequestCount(3), 0u);
}

TEST(GpsSimGarmin, SurvivesAnyBytesAndStillAnswers) {
    Simulator sim;
    sim.AddPort(2, GarminReceiver{.replyDelay = milliseconds(0)}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(2), B9600);
    std::mt19937 rng(2);
    std::string junk(64 * 1024, '\0');
    // About a third of the bytes are 0x10, which starts and ends frames, so the junk forms many
    // broken frames. The fixed seed makes the run repeatable.
    for (char& c : junk) c = static_cast<char>(rng() % 3 == 0 ? 0x10 : rng());
    port.Write(junk);
    // Let the junk settle, then drop the replies it drew (NAKs of broken frames).
    ASSERT_TRUE(sim.WaitForReceived(2, junk.size(), milliseconds(3000)));
    // Ends a frame that the junk may have left open; otherwise the request below could be taken as
    // part of it.
    port.Write(std::string("\x10\x03", 2));
    port.ReadFor(milliseconds(300));
    tcflush(port.fd(), TCIFLUSH);
    // Taken after the junk, which may by chance have held a valid request, so the check below
    // looks for one more than this.
    std::size_t before = sim.RequestCount(2);
    port.Write(kProductRequest);
    ASSERT_TRUE(sim.WaitForRequests(2, before + 1, milliseconds(2000)));
}

// gpsbabel as a black-box client: product query, protocol array, then a waypoint download.
TEST(GpsSimGarmin, GpsbabelDownloadsWaypoints) {
    // The exit status of the shell lookup decides; the test does not fail on a machine without
    // gpsbabel.
    if (std::system("command -v gpsbabel >/dev/null 2>&1") != 0) GTEST_SKIP() << "gpsbabel is not installed";
    test::TempDir dir;
    // The directory is declared first, so it outlives the simulator that puts its links there.
    Simulator sim(dir.path() + "/dosdevices");
    sim.AddPort(2, GarminReceiver{.waypoints = 3});
    sim.Start();
    const std::string out = dir.path() + "/out.gpx";
    // timeout ends a client that hangs, and its nonzero exit status then fails the test. Error
    // output goes into the same file, so the failure message shows what gpsbabel said.
    const std::string cmd = "timeout 20 gpsbabel -i garmin -f " + sim.LinkPath(2) + " -o gpx -F - > " + out + " 2>&1";
    int status = std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream gpx;
    gpx << in.rdbuf();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << gpx.str();
    EXPECT_NE(gpx.str().find("<name>SIM001</name>"), std::string::npos) << gpx.str();
    EXPECT_NE(gpx.str().find("<name>SIM003</name>"), std::string::npos);
    // Exactly one product request means the client accepted the first answer and did not have to
    // ask again.
    EXPECT_EQ(sim.RequestCount(2), 1u);
    EXPECT_GE(sim.EventCount(2, "command 7"), 1u);
}

}  // namespace
}  // namespace gpssim
