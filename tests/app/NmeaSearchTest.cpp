// The NMEA search and the "Find GPS" command on the window model, with in-process ports.
#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingFrontEnd.h"
#include "app/forms/Unit1.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

namespace {

using plat::sim::ComName;

class NmeaCommand : public ::testing::Test {
protected:
    void SetUp() override {
        CreateForms();
        fmMainform->cGpsType.SetItemIndex(2);
    }
    void TearDown() override { DestroyForms(); }
    std::vector<std::string> Report() const { return fmMainform->Memo1.Lines.Lines(); }
    // Runs `action` once, when the wait line first shows `k` at the given rate.
    void AtWait(const std::string& rate, int k, std::function<void()> action) {
        fmMainform->Label3.Changed.Connect([this, rate, k, action, done = false]() mutable {
            if (!done && fmMainform->Label2.Caption() == "Baud rate : " + rate &&
                fmMainform->Label3.Caption() == "Waiting for input ... " + std::to_string(k)) {
                done = true;
                action();
            }
        });
    }

    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    RecordingFrontEnd frontEnd;
};

TEST_F(NmeaCommand, FindsSentencesHeardAt4800AndEndsIdleWithEmptyStatusLines) {
    auto peer = plat::sim::AddSimSerialPort(sim, 2);
    AtWait("4800", 2, [&] {
        peer->Send("$GPGGA,1*11\r\n$GPGSA,2*22\r\n$GPRMC,3*33\r\n");
    });
    fmMainform->bFindGps.Click();
    const std::string sep(35, '-');
    EXPECT_EQ(Report(),
              (std::vector<std::string>{
                  "", "Looking for NMEA data output from a GPS .....", "", "", sep,
                  "$GPGGA,1*11", "$GPGSA,2*22", "$GPRMC,3*33", "", "",
                  "NMEA Input found on Com Port : COM2 at 4800 Baud", "",
                  "In Tessarine Configuration set the following :", "", "Com Port to COM2",
                  "Baud Rate to 4800", "Parity to None", "Stop Bits to 1", "", sep,
                  "Fix: not known - no GGA, GSA, GSV or RMC sentence with a valid checksum "
                  "heard"}));
    EXPECT_TRUE(fmMainform->ReceiverReported());
    for (auto* l : {&fmMainform->Label1, &fmMainform->Label2, &fmMainform->Label3,
                    &fmMainform->Label4})
        EXPECT_EQ(l->Caption(), "");
    EXPECT_FALSE(fmMainform->cp1->Connected());
    EXPECT_FALSE(peer->IsOpen());
    EXPECT_EQ(peer->State().BaudRate, 4800u);
    EXPECT_TRUE(frontEnd.messages.empty());
}

TEST_F(NmeaCommand, BinaryFramesHeardWhereNmeaIsFoundGiveNoHint) {
    // A u-blox with UBX output enabled beside NMEA: the find is all there is to say.
    auto peer = plat::sim::AddSimSerialPort(sim, 2);
    const std::string cfgPrt("\xB5\x62\x06\x00\x00\x00\x06\x18", 8);
    AtWait("4800", 2, [&] {
        peer->Send(cfgPrt + cfgPrt + "$GPGGA,1*11\r\n$GPGSA,2*22\r\n$GPRMC,3*33\r\n");
    });
    fmMainform->bFindGps.Click();
    EXPECT_TRUE(fmMainform->ReceiverReported());
    for (const auto& line : Report()) EXPECT_NE(line.rfind("Hint:", 0), 0u) << line;
}

TEST_F(NmeaCommand, CancelDuringTheWaitEndsWithCancelledAndTheWindowIdle) {
    auto peer = plat::sim::AddSimSerialPort(sim, 2);
    AtWait("9600", 3, [&] { fmMainform->bCancel.Click(); });
    fmMainform->bFindGps.Click();
    EXPECT_EQ(Report(),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS .....", "",
                                        "No NMEA data found on Com Port : COM2 at 4800 Baud",
                                        "No NMEA data found on Com Port : COM2 at 9600 Baud", "",
                                        "Cancelled"}));
    EXPECT_FALSE(peer->IsOpen());
    EXPECT_TRUE(fmMainform->bFindGps.Enabled());
    EXPECT_TRUE(fmMainform->bStart.Enabled());
    EXPECT_FALSE(fmMainform->ReceiverReported());
}

// A port unplugged while it is listened to: the try at the next rate finds it gone, writes
// its line without listening, and the walk says it once, after its own lines, and tries the
// port no more. Another port is still searched.
TEST_F(NmeaCommand, APortThatGoesDuringTheWalkIsSaidToHaveGoneAndTriedNoMore) {
    auto gone = plat::sim::AddSimSerialPort(sim, 2);
    auto other = plat::sim::AddSimSerialPort(sim, 3);
    AtWait("4800", 2, [&] { gone->Vanish(); });
    // COM3 is found at its first rate, so the walk is not long.
    fmMainform->Label3.Changed.Connect([&, sent = false]() mutable {
        if (!sent && fmMainform->Label1.Caption() == "Com Port : COM3" &&
            fmMainform->Label3.Caption() == "Waiting for input ... 2") {
            sent = true;
            other->Send("$GPGGA,1*11\r\n$GPGSA,2*22\r\n$GPRMC,3*33\r\n");
        }
    });
    fmMainform->bFindGps.Click();
    const std::vector<std::string> report = Report();
    ASSERT_GE(report.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(report.begin(), report.begin() + 8),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS .....", "",
                                        "No NMEA data found on Com Port : COM2 at 4800 Baud",
                                        "No NMEA data found on Com Port : COM2 at 9600 Baud", "",
                                        "", "-----------------------------------"}));
    EXPECT_EQ(report[report.size() - 2], "COM2 has gone; the search stopped trying it");
    EXPECT_EQ(std::count(report.begin(), report.end(), "COM2 has gone; the search stopped trying it"), 1);
    EXPECT_TRUE(fmMainform->ReceiverReported());
    // Its two opens at 9600 failed, as the window has always said; none came after.
    EXPECT_EQ(frontEnd.messages,
              (std::vector<std::string>{"Error opening com port", "Error opening com port"}));
    EXPECT_EQ(gone->Opens(), 3);  // the probe's, and 4800's two
}

TEST_F(NmeaCommand, APortTakenAfterTheProbeIsReportedAndTheSearchGoesOn) {
    int opens = 0;
    sim.AddDevice(ComName(1), [&opens](plat::DWORD& error) -> std::shared_ptr<plat::KernelObject> {
        if (opens++ == 0) return std::make_shared<plat::KernelObject>();  // the probe's open
        error = plat::ERROR_ACCESS_DENIED;
        return nullptr;
    });
    // Another program took the port: the search still listens, finds nothing, and goes on.
    fmMainform->Memo1.Lines.Added.Connect([](int) {
        if (fmMainform->Memo1.Lines.Lines().back().rfind("No NMEA", 0) == 0)
            fmMainform->Search->CancelRequested = true;
    });
    fmMainform->FindNmeaGps();
    EXPECT_EQ(Report(),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS .....", "",
                                        "No NMEA data found on Com Port : COM1 at 4800 Baud", "",
                                        "Cancelled"}));
    EXPECT_EQ(frontEnd.messages,
              (std::vector<std::string>{"Error opening com port", "Error opening com port"}));
}

TEST_F(NmeaCommand, PortsAbove40AndPortsInUseAreNeverTried) {
    auto high = plat::sim::AddSimSerialPort(sim, 41);
    sim.AddFailingDevice(ComName(3), plat::ERROR_ACCESS_DENIED);
    fmMainform->FindNmeaGps();
    EXPECT_EQ(Report(),
              (std::vector<std::string>{"", "Looking for NMEA data output from a GPS ....."}));
    EXPECT_EQ(high->Opens(), 1);  // the probe's
}

}  // namespace
