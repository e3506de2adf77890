// The quick search's listening on in-process ports, where the driver's error counts can be
// set: framing errors rule a rate out, and a line that gives nothing but errors is not silent.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "app/QuickSearch.h"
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

TEST(QuickSearchListening, FramingErrorsRuleRatesOutAndAreNoSilence) {
    plat::sim::SimBackend sim;
    plat::sim::ScopedBackend use{sim};
    auto peer = plat::sim::AddSimSerialPort(sim, 3);
    ReceiverHeardThroughErrors(*peer);

    std::vector<TQuickPortResult> results;
    const std::atomic<bool> cancelled{false};
    QuickSearch(TGpsKind::Nmea, {3}, true, cancelled, [] {},
                [&](const TQuickPortResult& r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Result, TQuickPortResult::Outcome::Found);
    EXPECT_EQ(results[0].Rate, ReceiverRate);
    // 9600 (the port's own), 4800, then 38400: each wrong one given up on its errors.
    EXPECT_EQ(results[0].RatesTried, 3);
    EXPECT_FALSE(peer->IsOpen());
}

}  // namespace
