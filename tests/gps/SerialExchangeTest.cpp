// The product query over the serial link, against a scripted unit on a sim serial port.
#include <chrono>

#include "GarminTestSupport.h"
#include "commport/CommPort.h"
#include "platform/sim/SimBackend.h"
#include "platform/TestHooks.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

namespace {

using garmintest::Bytes;
using garmintest::Frame;
using garmintest::ProductData;
using garmintest::SerialUnit;

// Each checksum is the two's complement of the sum of id, size and data: 06 + 02 + FE + 00 =
// 0x106, whose low byte 06 gives FA. The reject frame sums to 0x115 and gives EB.
const std::string UnitAck = Bytes({0x10, 0x06, 0x02, 0xFE, 0x00, 0xFA, 0x10, 0x03});
const std::string UnitRejects = Bytes({0x10, 0x15, 0x02, 0xFE, 0x00, 0xEB, 0x10, 0x03});
const std::string NakOfProductData = GarminNakFrame(0xFF);

class SerialExchange : public ::testing::Test {
protected:
    void SetUp() override {
        peer = plat::sim::AddSimSerialPort(sim, 1);
        port.SetComNumber(cnCOM1);
        port.SetBaudRate(br9600);
        ASSERT_TRUE(port.Open());
        serial.SetPort(&port);
    }
    // The scripted unit goes first, while the port it talks through is still open. The tick shift
    // outlives the fixture object, so it is put back for the next test.
    void TearDown() override {
        unit.reset();
        port.Close();
        serial.SetPort(nullptr);
        plat::SetTickShift(0);
    }
    void Script(SerialUnit::Script script) {
        unit = std::make_unique<SerialUnit>(peer, std::move(script));
    }
    // The exchange as the product query starts it, up to the reply wait.
    bool AskAndWait() {
        garmin.GarminReplyHeaders = {GarminHeader(0x10, 0xFF)};
        garmin.SendGarminPacket(GarminSerialProductRequest);
        // True says only that a reply came, even one that failed its checksum, so GarminChecksumOk
        // has to be asked separately.
        return garmin.ReceiveGarminReply(GarminSerialProductRequest);
    }

    garmintest::RecordingFrontEnd frontEnd;
    // Members are destroyed in reverse order, so what others are built on stands first: sim before
    // use, serial before garmin.
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::shared_ptr<plat::sim::SimSerialPeer> peer;
    TCommPort port{nullptr};
    std::unique_ptr<SerialUnit> unit;
    TGarminSerialTransport serial{ui::ApplicationWait()};
    TGarminLink garmin{serial};
};

TEST_F(SerialExchange, TheAcknowledgementBeforeTheProductDataIsDropped) {
    Script([](const std::string& frame, int) {
        return frame == GarminSerialProductRequest ? UnitAck + ProductData("ABC") : "";
    });
    EXPECT_EQ(garmin.GetGarminProduct().Description, "ABC");
    EXPECT_TRUE(unit->WaitForFrames(2));
    EXPECT_EQ(unit->Frames(), (std::vector<std::string>{GarminSerialProductRequest, GarminSerialAck}));
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(SerialExchange, StuffedDleIsHeldOnceAndDleEtxInDataDoesNotEndTheFrame) {
    const std::string description = Bytes({'A', 0x10, 0x03, 'B', 0x10, 0x10, 'C'});
    Script([&](const std::string& frame, int) {
        return frame == GarminSerialProductRequest ? ProductData(description) : "";
    });
    EXPECT_EQ(garmin.GetGarminProduct().Description, description);
    // The kept packet begins at the id: one byte of id, one of size and four of product number and
    // version put the description at offset 6.
    EXPECT_EQ(garmin.GarminRxPacket.substr(6, description.size()), description);
}

TEST_F(SerialExchange, BytesAheadOfAFrameFailItsChecksumAndBringANak) {
    // The stray byte makes the frame's start byte the first byte of the body, so the
    // rejection names id 0x10, the one that must be sent doubled.
    Script([](const std::string& frame, int index) {
        // The unit's index counts frames from 0, so only the request gets the spoiled reply; the
        // NAK it provokes gets a clean one.
        if (index == 0) return "X" + ProductData("ABC");
        return frame == GarminNakFrame(0x10) ? ProductData("ABC") : std::string();
    });
    EXPECT_EQ(garmin.GetGarminProduct().Description, "ABC");
    EXPECT_TRUE(unit->WaitForFrames(3));
    // The doubled 0x10 counts once in both size and checksum: 15 + 02 + 10 + 00 = 0x27, which
    // gives D9.
    EXPECT_EQ(unit->Frames(), (std::vector<std::string>{
                                  GarminSerialProductRequest,
                                  Bytes({0x10, 0x15, 0x02, 0x10, 0x10, 0x00, 0xD9, 0x10, 0x03}),
                                  GarminSerialAck}));
}

TEST_F(SerialExchange, SevenNaksThenTheEighthBadFrameEndsTheWaitWithItsChecksumFailed) {
    // Every frame heard, NAKs included, brings the same bad reply: the request and seven NAKs draw
    // eight of them, and the eighth gets no answer.
    Script([](const std::string&, int) { return Frame(0xFF, Bytes({0xC2, 0x00, 0x01, 0x02, 'A', 'B', 'C', 0}), true); });
    EXPECT_TRUE(AskAndWait());
    EXPECT_FALSE(garmin.GarminChecksumOk());
    // The link tells its caller, never the user (the search's box: SearchTest).
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_EQ(unit->Count(NakOfProductData), 7);
    EXPECT_EQ(unit->Frames().size(), 8u);
}

TEST_F(SerialExchange, AQueryWhoseReplyFailsItsChecksumIsEmptyAndUnacknowledged) {
    Script([](const std::string&, int) { return Frame(0xFF, Bytes({0xC2, 0x00, 0x01, 0x02, 'A', 'B', 'C', 0}), true); });
    const TGarminProduct product = garmin.GetGarminProduct();
    EXPECT_EQ(product.Description, "");
    EXPECT_EQ(product.Outcome.failed, TGarminStep::Checksum);
    EXPECT_FALSE(unit->WaitForFrames(9, std::chrono::milliseconds(300)));  // no acknowledgement
    EXPECT_EQ(unit->Count(GarminSerialAck), 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(SerialExchange, AUnitThatRejectsEveryRequestHearsItEightTimes) {
    Script([](const std::string& frame, int) {
        return frame == GarminSerialProductRequest ? UnitRejects : "";
    });
    EXPECT_EQ(garmin.GetGarminProduct().Description, "");
    // Equal counts here and below show that the link sent nothing but the request, so a rejection
    // is itself never acknowledged.
    EXPECT_EQ(unit->Count(GarminSerialProductRequest), 8);
    EXPECT_EQ(unit->Frames().size(), 8u);
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(SerialExchange, MoreThan255BytesWithoutAFrameEndTheWaitAtOnce) {
    // An NMEA receiver talking away: the wait gives up after exactly 256 bytes, not at the
    // end of its window (which would have taken every byte).
    std::string nmea;
    while (nmea.size() < 300)
        nmea += "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    nmea.resize(300);
    Script([&](const std::string&, int) { return nmea; });
    EXPECT_FALSE(AskAndWait());
    // Gives the rest of the 300 bytes time to arrive, so that the count below finds all 44 left
    // over.
    WaitMs(200);
    int left = 0;
    while (port.ReadChar() >= 0) ++left;
    EXPECT_EQ(left, 300 - 256);
}

TEST_F(SerialExchange, TheWindowLastsItsFullLengthWhereverTheTickCounterStands) {
    Script(nullptr);  // a silent port
    // The first start wraps the 32-bit counter to zero 51 ms into the window; the second has the
    // top bit set, which is negative if read as signed.
    for (plat::DWORD startAt : {0xFFFFFFFFu - 50u, 0x80000000u + 1000u}) {
        // The shift is worked out from the unshifted count, so the previous pass's shift must be
        // cleared first. The subtraction may wrap, which unsigned arithmetic allows.
        plat::SetTickShift(0);
        plat::SetTickShift(startAt - plat::GetTickCount());
        // Measured on a clock that the tick shift does not move.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(AskAndWait());
        const auto waited = std::chrono::steady_clock::now() - t0;
        EXPECT_GE(waited, std::chrono::milliseconds(500)) << std::hex << startAt;
    }
}

}  // namespace
