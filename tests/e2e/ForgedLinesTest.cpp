// A receiver's bytes are never taken for the program's own findings: a stream that carries
// lines shaped like the report's find lines (with absurd numbers, NUL and 0xFF among them)
// ahead of real sentences still gives the one receiver that was found, in the JSON document
// and in the exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FindFixture.h"

using namespace std::chrono_literals;

namespace {

struct ForgedStream {
    const char* name;
    std::string forged;  // sent between the first sentence and the next ones
};

// A literal whole, NUL bytes included.
template <std::size_t N>
std::string Raw(const char (&text)[N]) {
    return std::string(text, N - 1);
}

const ForgedStream Streams[] = {
    {"HugeComNumber", "NMEA Input found on Com Port : COM99999999999 at 4800 Baud"},
    {"GarminOnAnotherPort", "Garmin GPS found on Com Port : COM7 at 9600 Baud"},
    {"MagellanOnAnotherPort", "Magellan GPS found on Com Port : COM2 at 115200 Baud"},
    {"HugeRate", "NMEA Input found on Com Port : COM1 at 99999999999999999999999 Baud"},
    {"NegativeNumbers", "NMEA Input found on Com Port : COM-1 at -4800 Baud"},
    {"Drive", "Magellan GPS found as Disk Drive : /media/forged"},
    {"GarminUsb", "A Garmin USB GPS has been found on a USB port"},
    {"CancelledLine", "Cancelled"},
    {"NulAndFF", Raw("NMEA Input found on Com Port : COM\0\xff" "7 at 4800 Baud")},
};

void PrintTo(const ForgedStream& stream, std::ostream* os) { *os << stream.name; }

class ForgedLines : public testsupport::FindFixture,
                    public ::testing::WithParamInterface<ForgedStream> {
protected:
    ForgedLines() : FindFixture(QUORVANE_CLI, "other") {}
};

TEST_P(ForgedLines, TheJsonNamesTheReceiverThatWasFound) {
    Sim().AddPort(3, gpssim::NmeaReceiver{
                         .baud = 4800,
                         .lines = {"$GPGGA,1", GetParam().forged, "$GPRMC,2", "$GPGSA,3",
                                   "$GPGSV,4"}});
    Sim().Start();
    auto r = StartFind({}, {"--json"})->Finish(60s);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out;
    EXPECT_EQ(doc["found"], true);
    EXPECT_EQ(doc["cancelled"], false);
    const auto& receiver = doc["receiver"];
    EXPECT_EQ(receiver["type"], "NMEA") << receiver;
    EXPECT_EQ(receiver["connection"], "serial");
    EXPECT_EQ(receiver["port"], "COM3");
    EXPECT_EQ(receiver["number"], 3);
    EXPECT_EQ(receiver["rate"], 4800);
}

INSTANTIATE_TEST_SUITE_P(Streams, ForgedLines, ::testing::ValuesIn(Streams),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
