// Checksums and the frames the program builds.
#include "GarminTestSupport.h"
#include "ui/ApplicationWait.h"

namespace {

using garmintest::Bytes;

// The checksum is what brings the byte sum to zero modulo 256: 0x06 + 0x02 + 0xFF + 0x00 is 0x107,
// and 0x100 - 0x07 gives 0xF9.
TEST(GarminChecksum, Examples) {
    struct Case {
        std::string body;
        int sum;
    } cases[] = {
        {Bytes({0xFE, 0x00}), 0x02},
        {Bytes({0x06, 0x02, 0xFF, 0x00}), 0xF9},
        {Bytes({0x15, 0x02, 0xFF, 0x00}), 0xEA},
        {Bytes({0x80, 0x80}), 0x00},  // a sum whose low 8 bits are 0
        {"", 0x00},
    };
    for (const auto& c : cases) EXPECT_EQ(GarminChecksum(c.body), c.sum);
}

TEST(GarminNakFrame, StuffsEveryDleOfTheBody) {
    // Doubling happens after size and checksum are settled: the size stays 2, and the id counts
    // once, 0x15 + 0x02 + 0x10 = 0x27, hence 0xD9.
    EXPECT_EQ(GarminNakFrame(0x10), Bytes({0x10, 0x15, 0x02, 0x10, 0x10, 0x00, 0xD9, 0x10, 0x03}));
    EXPECT_EQ(GarminNakFrame(0xFF), Bytes({0x10, 0x15, 0x02, 0xFF, 0x00, 0xEA, 0x10, 0x03}));
    // An id whose checksum is 0x10 gets that byte doubled too.
    EXPECT_EQ(GarminNakFrame(0xD9), Bytes({0x10, 0x15, 0x02, 0xD9, 0x00, 0x10, 0x10, 0x10, 0x03}));
}

TEST(GarminPackets, FixedFrames) {
    EXPECT_EQ(GarminSerialProductRequest, Bytes({0x10, 0xFE, 0x00, 0x02, 0x10, 0x03}));
    EXPECT_EQ(GarminSerialAck, Bytes({0x10, 0x06, 0x02, 0xFF, 0x00, 0xF9, 0x10, 0x03}));
    // USB packets have no DLE framing, stuffing or checksum, unlike the serial frames above.
    EXPECT_EQ(GarminUsbStartPacket, Bytes({0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(GarminUsbProductRequest, Bytes({0x14, 0, 0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(GarminChecksumOk, UsbPacketsCarryNone) {
    TGarminUsbTransport usbTransport{ui::ApplicationWait()};
    TGarminSerialTransport serialTransport{ui::ApplicationWait()};
    TGarminLink usb{usbTransport};
    TGarminLink serial{serialTransport};
    for (TGarminLink* garmin : {&usb, &serial}) {
        // These bytes sum to 0x104, so the right checksum is 0xFC and 0x55 is wrong for both
        // links; only the transport can make their answers differ.
        garmin->GarminRxPacket = Bytes({0xFF, 0x02, 0x01, 0x02});
        garmin->GarminRxChecksum = 0x55;
    }
    EXPECT_TRUE(usb.GarminChecksumOk());
    EXPECT_FALSE(serial.GarminChecksumOk());
    serial.GarminRxChecksum = GarminChecksum(serial.GarminRxPacket);
    EXPECT_TRUE(serial.GarminChecksumOk());
}

}  // namespace
