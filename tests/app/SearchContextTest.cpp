// Two search contexts on two ports share nothing: an exchange run inside another one's wait,
// a cancel of one, and one's port list and listener leave the other as it was.
#include <gtest/gtest.h>

#include <variant>

#include "RecordingFrontEnd.h"
#include "app/search/SearchContext.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"
#include "ui/Application.h"

namespace {

struct ContextOnPort {
    explicit ContextOnPort(int n) {
        port.SetComNumber(ComNumberFor(n));
        port.SetBaudRate(br4800);
        search.Events.Connect([this](const TSearchEvent& e) { events.push_back(e); });
    }
    TCommPort port{nullptr};
    TSearchContext search{&port};
    std::vector<TSearchEvent> events;
};

class TwoContexts : public ::testing::Test {
protected:
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    RecordingFrontEnd frontEnd;
    std::shared_ptr<plat::sim::SimSerialPeer> peer1 = plat::sim::AddSimSerialPort(sim, 1);
    std::shared_ptr<plat::sim::SimSerialPeer> peer2 = plat::sim::AddSimSerialPort(sim, 2);
};

// The second exchange runs to its end while the first one waits for its reply; each gets the
// reply of its own unit.
TEST_F(TwoContexts, AMagellanExchangeInsideAnothersWaitLeavesItsStateAlone) {
    ContextOnPort a(1), b(2);
    std::string versionB;
    peer2->SetWriteHook([](plat::sim::SimSerialPeer& p, const std::string&) {
        p.Send("$PMGNVER,2,B*00\r\n");
    });
    peer1->SetWriteHook([&](plat::sim::SimSerialPeer& p, const std::string&) {
        // On the port's writer: hand B's whole exchange to the UI thread, which sits in A's
        // reply wait, then answer A.
        ui::Application().Synchronize([&] {
            b.search.Magellan.PartialLine.clear();
            versionB = b.search.Magellan.GetMagellanVersion();
        });
        p.Send("$PMGNCMD,NMEAON*00\r\n$PMGNVER,1,A*00\r\n");
    });
    ASSERT_TRUE(a.port.Open());
    ASSERT_TRUE(b.port.Open());
    const std::string versionA = a.search.Magellan.GetMagellanVersion();
    EXPECT_EQ(versionA, "$PMGNVER,1,A*00");
    EXPECT_EQ(versionB, "$PMGNVER,2,B*00");
    a.port.Close();
    b.port.Close();
}

TEST_F(TwoContexts, ACancelOfOneLeavesTheOtherSearching) {
    ContextOnPort a(1), b(2);
    a.search.CancelRequested = true;
    a.search.FindNmeaGps();
    EXPECT_TRUE(a.events.empty());

    b.search.Events.Connect([&](const TSearchEvent& e) {
        const auto* l = std::get_if<ev::Listening>(&e);
        if (l && l->Tick == 2 && b.search.Port == 1)
            peer1->Send("$GPGGA,1*11\r\n$GPGSA,2*22\r\n$GPRMC,3*33\r\n");
    });
    b.search.FindNmeaGps();

    const ev::ReceiverFound* found = nullptr;
    for (const auto& e : b.events)
        if (const auto* f = std::get_if<ev::ReceiverFound>(&e)) found = f;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Number, 1);
    EXPECT_EQ(found->Rate, 4800u);
    EXPECT_EQ(found->Heard, (std::vector<std::string>{"$GPGGA,1*11", "$GPGSA,2*22",
                                                       "$GPRMC,3*33", ""}));
    // B's probe and listener are B's alone.
    EXPECT_EQ(b.search.PortList[1].Status, psOK);
    EXPECT_EQ(b.search.PortList[2].Status, psOK);
    for (const auto& entry : a.search.PortList) EXPECT_EQ(entry.Exists, 0);
    EXPECT_TRUE(a.search.CancelRequested);
    EXPECT_FALSE(b.search.CancelRequested);
    EXPECT_TRUE(a.search.Nmea.RxText.empty());
    EXPECT_FALSE(a.search.Nmea.NmeaFound);
    EXPECT_TRUE(a.events.empty());
}

}  // namespace
