// The in-process receiver on a line that counts framing errors, as the quick search meets it.
#include <gtest/gtest.h>

#include <atomic>

#include "SimLineReceiver.h"
#include "app/search/QuickSearch.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

namespace {

struct Case {
    const char* name;
    gpssim::Receiver receiver;
    unsigned rate;
};

class SimLineReceiverFound : public ::testing::TestWithParam<Case> {};

// Whatever the rates the search listens at first, the receiver is heard through framing errors
// and debris there and found at its own rate.
TEST_P(SimLineReceiverFound, ByTheQuickSearchAtItsRate) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    auto peer = plat::sim::AddSimSerialPort(sim, 3);
    testsupport::SimLineReceiver gps(peer, GetParam().receiver);
    std::vector<TQuickPortResult> results;
    const std::atomic<bool> cancelled{false};
    QuickSearch(TGpsKind::Nmea, {3}, true, cancelled, [] {},
                [&](const TQuickPortResult& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Event.Result, TQuickOutcome::Found);
    EXPECT_EQ(results[0].Event.Rate, GetParam().rate);
    EXPECT_GE(gps.Bursts(), 1u);
    // Every rate tried before its own heard the bursts with errors.
    if (results[0].Event.RatesTried.size() > 1) {
        EXPECT_GT(gps.ErrorsInjected(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, SimLineReceiverFound,
    ::testing::Values(Case{"Nmea4800", gpssim::NmeaReceiver{.baud = 4800}, 4800},
                      Case{"Nmea38400", gpssim::NmeaReceiver{.baud = 38400}, 38400},
                      Case{"UbxNmea115200", gpssim::NmeaReceiver{.baud = 115200, .ubx = true}, 115200}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(SimLineReceiver, AnsweringReceiversAreRefused) {
    plat::sim::SimBackend sim;
    auto peer = plat::sim::AddSimSerialPort(sim, 1);
    EXPECT_THROW(testsupport::SimLineReceiver(peer, gpssim::MagellanReceiver{}), std::invalid_argument);
}

}  // namespace
