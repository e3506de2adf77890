// The USB link and the USB product query, against a simulated unit that the device-interface
// library finds in a fake sysfs tree.
#include <thread>

#include "GarminTestSupport.h"
#include "gps/SetupApi.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimUsb.h"
#include "platform/TestHooks.h"
#include "ui/ApplicationWait.h"

namespace {

using plat::sim::SimGarminUsb;
const std::string DevicePath = "/dev/bus/usb/001/005";

class UsbExchange : public ::testing::Test {
protected:
    void SetUp() override {
        sysfs.AddGarmin("1-2", 1, 5);
        unit->Register(sim, DevicePath);
    }
    void TearDown() override {
        usb.CloseGarminUsb();
        usb.GarminBulkMode = false;
    }

    garmintest::RecordingFrontEnd frontEnd;
    garmintest::FakeSysfs sysfs;
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    std::shared_ptr<SimGarminUsb> unit = SimGarminUsb::Create();
    TGarminUsbTransport usb{ui::ApplicationWait()};
    TGarminLink garmin{usb};
};

TEST_F(UsbExchange, DataAvailableSwitchesToABulkReadAndNothingIsAcknowledged) {
    EXPECT_EQ(garmin.GetGarminProduct().Description, unit->Description);
    // Start answer on the interrupt pipe; then the notification, then the bulk read.
    EXPECT_EQ(unit->Requests(), "iib");
    EXPECT_EQ(unit->Written(),
              (std::vector<std::string>{GarminUsbStartPacket, GarminUsbProductRequest}));
    // A packet of 12 + n bytes leaves n + 2, starting with the low byte of its id.
    const std::string packet = unit->ProductPacket();
    EXPECT_EQ(garmin.GarminRxPacket.size(), packet.size() - 10);
    EXPECT_EQ(static_cast<std::uint8_t>(garmin.GarminRxPacket[0]), 0xFF);
    EXPECT_EQ(garmin.GarminRxPacket.substr(1), packet.substr(11));
    EXPECT_FALSE(usb.GarminBulkMode);
    EXPECT_NE(usb.GarminUsbHandle, 0);  // the caller closes it
    EXPECT_EQ(unit->Outstanding(), 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
}

TEST_F(UsbExchange, FullInterruptPacketsAreJoinedWithTheFollowingOnes) {
    unit->ProductAnswer = SimGarminUsb::Answer::Interrupt;
    unit->Description = std::string(150, 'D');  // 167 bytes: 64 + 64 + 39
    EXPECT_EQ(garmin.GetGarminProduct().Description, unit->Description);
    EXPECT_EQ(unit->Requests(), "iiii");
}

TEST_F(UsbExchange, AFullPacketWithNothingAfterItTimesOut) {
    ASSERT_TRUE(usb.OpenGarminUsb());
    unit->Script = [](const std::string&) {
        return std::vector<SimGarminUsb::Message>{
            {SimGarminUsb::Pipe::Interrupt, SimGarminUsb::Packet(0x14, 0xFF, std::string(52, 'x'))}};
    };
    garmin.SendGarminPacket(GarminUsbProductRequest);
    GarminUsbArea area{};
    std::int32_t count = -7;
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 2);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(unit->Requests(), "iii");
    // The abandoned request was cancelled before the read returned.
    EXPECT_EQ(unit->Outstanding(), 0);
}

// A unit that only ever announces data must not hold the window for ever: once the read
// limit has passed, the read gives up as if nothing had come.
TEST_F(UsbExchange, AUnitThatOnlyAnnouncesDataGetsTheReadLimit) {
    ASSERT_TRUE(usb.OpenGarminUsb());
    const std::size_t announced = 200000;
    unit->Script = [announced](const std::string&) {
        return std::vector<SimGarminUsb::Message>(
            announced, {SimGarminUsb::Pipe::Bulk, SimGarminUsb::DataAvailable()});
    };
    garmin.SendGarminPacket(GarminUsbProductRequest);
    // Time passes faster than the unit can announce: jump the clock once the loop runs.
    const plat::DWORD oldShift = plat::SetTickShift(plat::SetTickShift(0));
    std::thread later([oldShift] {
        plat::Sleep(20);
        plat::SetTickShift(oldShift + 5000);
    });
    GarminUsbArea area{};
    std::int32_t count = -7;
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 2);
    later.join();
    plat::SetTickShift(oldShift);
    EXPECT_EQ(count, -7);
    EXPECT_LT(unit->Requests().size(), announced);
    EXPECT_EQ(unit->Outstanding(), 0);
}

TEST_F(UsbExchange, ReadsThatFailGiveStatus3AndSilenceGives2) {
    ASSERT_TRUE(usb.OpenGarminUsb());
    GarminUsbArea area{};
    std::int32_t count = -7;

    unit->FailRequests = true;  // refused at once
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 3);
    EXPECT_EQ(count, 0);

    // Accepted, then ended in an error: also a failure, not an empty success that the reply
    // wait would ask again for.
    unit->FailRequests = false;
    unit->FailCompletions = true;
    count = -7;
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 3);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(garmin.ReceiveGarminReply(GarminUsbProductRequest));

    unit->FailCompletions = false;
    count = -7;
    EXPECT_EQ(usb.ReadGarminUsb(count, area), 2);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(unit->Outstanding(), 0);
}

TEST_F(UsbExchange, JoinsStopAtTheEndOfTheArea) {
    const std::string flood(5000, '\x5A');
    unit->Script = [&](const std::string& packet) {
        if (packet != GarminUsbProductRequest) return std::vector<SimGarminUsb::Message>{
            {SimGarminUsb::Pipe::Interrupt, "hello"}};
        return std::vector<SimGarminUsb::Message>{{SimGarminUsb::Pipe::Interrupt, flood}};
    };
    ASSERT_TRUE(usb.OpenGarminUsb());
    garmin.SendGarminPacket(GarminUsbProductRequest);
    struct {
        GarminUsbArea area{};
        std::array<std::uint8_t, 64> guard;
    } memory;
    memory.guard.fill(0xA5);
    std::int32_t count = 0;
    EXPECT_EQ(usb.ReadGarminUsb(count, memory.area), 0);
    EXPECT_EQ(count, 4096);
    EXPECT_EQ(std::string(memory.area.begin(), memory.area.end()), flood.substr(0, 4096));
    for (auto b : memory.guard) ASSERT_EQ(b, 0xA5);
}

TEST_F(UsbExchange, OnlyTheFirstOfTwoDevicesIsOpened) {
    auto second = SimGarminUsb::Create();
    second->Register(sim, "/dev/bus/usb/001/009");
    sysfs.AddGarmin("1-4", 1, 9);
    sysfs.AddDevice("1-3", "046d", "c52b", 1, 2);  // not a Garmin
    EXPECT_EQ(garmin.GetGarminProduct().Description, unit->Description);
    EXPECT_EQ(sim.OpenedNames(), std::vector<std::string>{DevicePath});
}

TEST_F(UsbExchange, BulkModeLeftByAFailedOpenIsClearedAtTheNextOpen) {
    // The start answer announces data that never comes: the open fails in bulk mode.
    unit->StartAnswer = SimGarminUsb::Answer::NotifyOnly;
    EXPECT_EQ(garmin.GetGarminProduct().Description, "");
    EXPECT_TRUE(usb.GarminBulkMode);
    usb.CloseGarminUsb();

    unit->StartAnswer = SimGarminUsb::Answer::Interrupt;
    EXPECT_EQ(garmin.GetGarminProduct().Description, unit->Description);
    // The second open read its start answer on the interrupt pipe again.
    EXPECT_EQ(unit->Requests(), "ib" "iib");
}

TEST_F(UsbExchange, NoDeviceOrNoAnswerGivesAnEmptyDescriptionWithoutAMessage) {
    unit->StartAnswer = SimGarminUsb::Answer::None;
    EXPECT_EQ(garmin.GetGarminProduct().Description, "");
    EXPECT_EQ(unit->Written(), std::vector<std::string>{GarminUsbStartPacket});
    usb.CloseGarminUsb();

    sim.RemoveDevice(DevicePath);  // listed, but cannot be opened
    EXPECT_EQ(garmin.GetGarminProduct().Description, "");
    EXPECT_EQ(usb.GarminUsbHandle, 0);
    EXPECT_TRUE(frontEnd.boxes.empty());
    EXPECT_TRUE(SetupApiBound());
}

// usbfs completes a request on its own time, on another thread: the reader must take the
// result only through the record and its event, whatever order completions come in.
TEST_F(UsbExchange, CompletionsOnTheUnitsOwnThreadAfterRandomDelays) {
    unit->CompleteOnOwnThread = true;
    unit->MaxCompletionDelayMs = 8;
    struct Case {
        SimGarminUsb::Answer answer;
        std::string description;
    };
    const Case cases[] = {{SimGarminUsb::Answer::Bulk, "GPSMAP 60CSx Software Version 4.00"},
                          {SimGarminUsb::Answer::Interrupt, std::string(150, 'D')},
                          {SimGarminUsb::Answer::Interrupt, std::string(43, 'E')}};
    for (int round = 0; round < 8; ++round) {
        for (const auto& c : cases) {
            unit->ProductAnswer = c.answer;
            unit->Description = c.description;
            EXPECT_EQ(garmin.GetGarminProduct().Description, c.description) << "round " << round;
            usb.CloseGarminUsb();
            EXPECT_EQ(unit->Outstanding(), 0);
        }
    }
    EXPECT_TRUE(frontEnd.boxes.empty());
}

// The read limit runs out about when the unit's thread completes the request: the
// cancellation and the completion race, and whichever wins, the request is over when the read
// returns and nothing lands in its buffer afterwards.
TEST_F(UsbExchange, ACompletionRacingTheCancellationOfAnAbandonedRead) {
    unit->CompleteOnOwnThread = true;
    ASSERT_TRUE(usb.OpenGarminUsb());
    unit->MaxCompletionDelayMs = 2 * static_cast<int>(GarminUsbReadTimeout);
    for (int round = 0; round < 2; ++round) {
        garmin.SendGarminPacket(GarminUsbProductRequest);
        GarminUsbArea area{};
        std::int32_t count = -7;
        const std::int32_t status = usb.ReadGarminUsb(count, area);
        EXPECT_TRUE(status == 0 || status == 2) << status;
        EXPECT_EQ(unit->Outstanding(), 0);
    }
    usb.CloseGarminUsb();
    EXPECT_EQ(unit->Outstanding(), 0);
}

}  // namespace
