// The quick search's listening on in-process ports, where the driver's error counts can be
// set: framing errors rule a rate out, and a line that gives nothing but errors is not silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "RecordingFrontEnd.h"
#include "app/commands/Commands.h"
#include "app/search/QuickSearch.h"
#include "app/commands/Report.h"
#include "app/forms/Unit1.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

namespace {

constexpr std::uint32_t ReceiverRate = 38400;

// A receiver at 38400 as a UART hears it: framing errors and not one whole byte at any other
// rate, two sentences once the rate is right.
void ReceiverHeardThroughErrors(plat::sim::SimSerialPeer& peer) {
    auto sent = std::make_shared<std::atomic<bool>>(false);
    peer.SetQueryHook([sent](plat::sim::SimSerialPeer& p, const plat::COMSTAT&) {
        if (p.State().BaudRate != ReceiverRate) {
            p.InjectErrors(plat::CE_FRAME);
        } else if (!sent->exchange(true)) {
            p.Send("$GPGGA,1*4B\r\n$GPRMC,3*54\r\n");
        }
    });
}

// The quick search for NMEA on COM3 alone, with every outcome it tells.
std::vector<TQuickPortResult> ListenOnCom3() {
    std::vector<TQuickPortResult> results;
    const std::atomic<bool> cancelled{false};
    QuickSearch(TGpsKind::Nmea, {3}, true, cancelled, [] {},
                [&](const TQuickPortResult& r) { results.push_back(r); });
    return results;
}

TEST(QuickRateOrder, TheCurrentRateFirstThenTheCommonOnesThenTheFastOnes) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(QuickRateOrder(9600),
              (V{9600, 4800, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    EXPECT_EQ(QuickRateOrder(4800),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    EXPECT_EQ(QuickRateOrder(460800),
              (V{460800, 4800, 9600, 38400, 115200, 19200, 57600, 230400, 921600}));
    // A rate no receiver is searched at is not tried first.
    EXPECT_EQ(QuickRateOrder(2400),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
    EXPECT_EQ(QuickRateOrder(0),
              (V{4800, 9600, 38400, 115200, 19200, 57600, 230400, 460800, 921600}));
}

TEST(QuickSearchListening, FramingErrorsRuleRatesOutAndAreNoSilence) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    auto peer = plat::sim::AddSimSerialPort(sim, 3);
    ReceiverHeardThroughErrors(*peer);

    const std::vector<TQuickPortResult> results = ListenOnCom3();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Event.Result, TQuickOutcome::Found);
    EXPECT_EQ(results[0].Event.Rate, ReceiverRate);
    // 9600 (the port's own), 4800, then 38400: each wrong one given up on its errors.
    EXPECT_EQ(results[0].Event.RatesTried, (std::vector<std::uint32_t>{9600, 4800, 38400}));
    EXPECT_FALSE(peer->IsOpen());
}

// What a UART hears of a receiver at 4800 while it is set much faster (a port left at 115200
// by another program): every character a break, nothing else. Such a port is not silent, and
// the receiver is found at its own rate.
TEST(QuickSearchListening, BreaksAtAFasterRateAreNoSilence) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    auto peer = plat::sim::AddSimSerialPort(sim, 3);
    auto sent = std::make_shared<std::atomic<bool>>(false);
    peer->SetQueryHook([sent](plat::sim::SimSerialPeer& p, const plat::COMSTAT&) {
        if (p.State().BaudRate > 4800) p.InjectBreak();
        else if (!sent->exchange(true)) p.Send("$GPGGA,1*4B\r\n$GPRMC,3*54\r\n");
    });
    const std::vector<TQuickPortResult> results = ListenOnCom3();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Event.Result, TQuickOutcome::Found);
    EXPECT_EQ(results[0].Event.Rate, 4800u);
}

// Two u-blox receivers sending only UBX, and COM1 held back until COM2's search has ended:
// the window's report gives COM1's hint first all the same.
TEST(QuickFindHints, ComeInTheOrderOfThePortsWhicheverEndedFirst) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    RecordingFrontEnd frontEnd;
    CreateForms();
    auto com1 = plat::sim::AddSimSerialPort(sim, 1);
    auto com2 = plat::sim::AddSimSerialPort(sim, 2);
    const std::string ubx("\xB5\x62\x06\x00\x00\x00\x06\x18", 8);  // CFG-PRT, a poll
    const auto talkUbx = [ubx](plat::sim::SimSerialPeer& p) {
        if (p.InQueue() < 4 * ubx.size()) p.Send(ubx + ubx);
    };
    // The port probe opens each port once; the search's own open is the second.
    const auto com2Ended = [com2] { return com2->Opens() >= 2 && !com2->IsOpen(); };
    bool heldBackInVain = false;
    com1->SetQueryHook([&](plat::sim::SimSerialPeer& p, const plat::COMSTAT&) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!com2Ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!com2Ended()) heldBackInVain = true;
        talkUbx(p);
    });
    com2->SetQueryHook([&](plat::sim::SimSerialPeer& p, const plat::COMSTAT&) { talkUbx(p); });

    EXPECT_FALSE(fmMainform->QuickFind(TGpsKind::Nmea, false));
    com1->SetQueryHook(nullptr);
    com2->SetQueryHook(nullptr);
    EXPECT_FALSE(heldBackInVain);
    const std::vector<std::string> report = fmMainform->Memo1.Lines.Lines();
    DestroyForms();
    ASSERT_GE(report.size(), 2u);
    const std::string hint = "Hint: u-blox UBX binary messages heard on ";
    const std::string& first = report[report.size() - 2];
    EXPECT_EQ(first.rfind(hint + "COM1 at ", 0), 0u) << first;
    EXPECT_EQ(report.back().rfind(hint + "COM2 at ", 0), 0u) << report.back();
}


// The commands and the report alone, as the command line uses them: no form exists, each
// port's outcome comes as an event of its own, and the report's lines are made from those.
TEST(QuickFindCommand, TellsEachPortAsAnEventAndNeedsNoWindow) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    RecordingFrontEnd frontEnd;
    auto com3 = plat::sim::AddSimSerialPort(sim, 3);
    ReceiverHeardThroughErrors(*com3);
    auto com5 = plat::sim::AddSimSerialPort(sim, 5);  // nothing on its line

    TGpsCommands commands;
    TReport report;
    std::vector<std::string> lines;
    std::vector<ev::QuickPortEnded> ports;
    std::vector<std::pair<int, std::string>> status;
    commands.Events().Connect([&](const TSearchEvent& e) {
        report.Render(e);
        if (const auto* p = std::get_if<ev::QuickPortEnded>(&e)) ports.push_back(*p);
    });
    report.LineAdded.Connect([&](const std::string& line) { lines.push_back(line); });
    report.StatusChanged.Connect(
        [&](int label, const std::string& caption) { status.emplace_back(label, caption); });

    EXPECT_TRUE(commands.FindGps(TGpsKind::Nmea, true, false));
    EXPECT_EQ(fmMainform, nullptr);
    EXPECT_TRUE(commands.ReceiverReported());
    EXPECT_FALSE(commands.Running());
    ASSERT_EQ(ports.size(), 2u);
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.Number < b.Number; });
    EXPECT_EQ(ports[0].Number, 3);
    EXPECT_EQ(ports[0].Result, TQuickOutcome::Found);
    EXPECT_EQ(ports[0].Rate, ReceiverRate);
    EXPECT_TRUE(ports[0].Told);
    EXPECT_EQ(ports[1].Number, 5);
    // COM5 is silent unless the find on COM3 stopped it first.
    EXPECT_TRUE(ports[1].Result == TQuickOutcome::Silent ||
                ports[1].Result == TQuickOutcome::Stopped);

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "Quick search for NMEA data on every usable port at once: COM3, COM5");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COM3: NMEA at 38400 Baud"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "NMEA Input found on Com Port : COM3 at 38400 Baud"),
              lines.end());
    // The phase is shown while the ports are listened to, and every line is empty at the end.
    EXPECT_NE(std::find(status.begin(), status.end(),
                        std::pair<int, std::string>{4, "Listening on 2 ports"}),
              status.end());
    for (int label : {1, 2, 3, 4}) EXPECT_EQ(report.Status(label), "") << label;
}

// The phase line counts the ports in words that fit their number.
TEST(QuickSearchReport, ThePhaseLineSaysPortOrPorts) {
    const std::pair<std::vector<int>, std::string> cases[] = {
        {{}, "Listening on 0 ports"}, {{3}, "Listening on 1 port"}, {{3, 5}, "Listening on 2 ports"}};
    for (const auto& [ports, phase] : cases) {
        TReport report;
        report.Render(ev::QuickStarted{TGpsKind::Nmea, ports});
        EXPECT_EQ(report.Status(4), phase);
    }
}

}  // namespace
