// switch-to-nmea COMn: the port is listened to first, and only a u-blox or SiRF receiver heard
// on it is sent its own message; each case checks the bytes the simulated receiver got.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "FindFixture.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

const std::string VersionPoll = gpssim::UbxFrame(0x0A, 0x04, "");
const std::string PortPoll = gpssim::UbxFrame(0x06, 0x00, "");
// The polled UART1 settings at `rate` with NMEA added to the output protocols.
std::string PortWithNmea(std::uint32_t rate) {
    return gpssim::UbxFrame(0x06, 0x00,
                            std::string("\x01\x00", 2) + Le(0, 2) + Le(0x8D0, 4) + Le(rate, 4) +
                                Le(0x07, 2) + Le(0x03, 2) + Le(0, 2) + Le(0, 2));
}
// CFG-UART1OUTPROT-NMEA = 1 in these layers.
std::string Valset(std::uint8_t layers) {
    return gpssim::UbxFrame(0x06, 0x8A, std::string(1, '\0') + static_cast<char>(layers) +
                                            Le(0, 2) + Le(0x10740002, 4) + "\x01");
}
const std::string SavePorts =
    gpssim::UbxFrame(0x06, 0x09, Le(0, 4) + Le(1, 4) + Le(0, 4) + "\x17");
std::string SirfSwitch(std::uint16_t rate) {
    const char rates[] = {1, 1, 0, 1, 1, 1, 5, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1};
    return gpssim::SirfFrame(std::string("\x81\x02", 2) + std::string(rates, sizeof rates) +
                             std::string(2, '\0') + static_cast<char>(rate >> 8) +
                             static_cast<char>(rate & 0xFF));
}

gpssim::BinaryReceiver Ubx(unsigned generation, unsigned baud) {
    return {.protocol = gpssim::BinaryProtocol::Ubx, .baud = baud, .generation = generation};
}
gpssim::BinaryReceiver Sirf(unsigned baud) {
    return {.protocol = gpssim::BinaryProtocol::Sirf, .baud = baud};
}

struct Case {
    const char* name;
    gpssim::Receiver receiver;
    bool save;
    const char* outcome;
    int exitStatus;
    std::string received;  // every byte the receiver got, in order
    std::vector<std::string> messages;
    const char* lastLine;
    bool saved;
};

// Test names carry the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Case Cases[] = {
    {"Generation8", Ubx(8, 9600), false, "switched", 0,
     VersionPoll + PortPoll + PortWithNmea(9600),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-PRT"},
     "Not saved: a power cycle undoes the change (--save stores it in the receiver)", false},
    {"Generation9", Ubx(9, 38400), false, "switched", 0, VersionPoll + PortPoll + Valset(0x01),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-VALSET"},
     "Not saved: a power cycle undoes the change (--save stores it in the receiver)", false},
    {"Sirf", gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Sirf, .baud = 4800}, false,
     "switched", 0, SirfSwitch(4800), {"SiRF 129 (switch to NMEA)"},
     "The receiver keeps the setting in its battery-backed memory for as long as that has power",
     false},
    {"Refused", gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600,
                                       .refuses = true},
     false, "refused", 1, VersionPoll + PortPoll + PortWithNmea(9600),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-PRT"},
     "COM1: the receiver refused UBX-CFG-PRT (NAK); it still sends no NMEA", false},
    {"SilentPort", gpssim::SilentReceiver{}, false, "not-heard", 1, "", {},
     "COM1: no UBX or SiRF receiver heard; nothing was sent", false},
    {"NmeaPort", gpssim::NmeaReceiver{.baud = 4800}, false, "already-nmea", 0, "", {},
     "COM1: NMEA heard at 4800 Baud; nothing was sent", false},
    {"SaveGeneration8", Ubx(8, 9600), true, "switched", 0,
     VersionPoll + PortPoll + PortWithNmea(9600) + SavePorts,
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-PRT", "UBX-CFG-CFG"},
     "Saved in the receiver's non-volatile memory", true},
    {"SaveGeneration9", Ubx(9, 9600), true, "switched", 0, VersionPoll + PortPoll + Valset(0x07),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-VALSET"},
     "Saved in the receiver's non-volatile memory", true},
    {"AcknowledgedWithoutNmea",
     gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600,
                            .nmeaAfterSwitch = false},
     false, "no-nmea", 1, VersionPoll + PortPoll + PortWithNmea(9600),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-PRT"},
     "COM1: the receiver acknowledged the switch but sends no NMEA at 9600 Baud", false},
    // Message 129 carries the rate in 16 bits: above that nothing is sent at all, since a
    // receiver would refuse it or move to a rate nothing tries.
    {"SirfAt57600", Sirf(57600), false, "switched", 0, SirfSwitch(57600),
     {"SiRF 129 (switch to NMEA)"},
     "The receiver keeps the setting in its battery-backed memory for as long as that has power",
     false},
    {"SirfAt115200", Sirf(115200), false, "rate-too-high", 1, "", {},
     "COM1: 115200 Baud does not fit SiRF message 129 (its rate field holds at most 65535); "
     "nothing was sent - set the receiver to 57600 Baud or below first, or switch it with its "
     "maker's tool (SiRFDemo)",
     false},
    {"SirfAt230400", Sirf(230400), false, "rate-too-high", 1, "", {},
     "COM1: 230400 Baud does not fit SiRF message 129 (its rate field holds at most 65535); "
     "nothing was sent - set the receiver to 57600 Baud or below first, or switch it with its "
     "maker's tool (SiRFDemo)",
     false},
    // A unit that streams UBX and answers no poll is told nothing it did not ask for: its
    // port, rate and protocols are unknown, and --save would make a guess permanent.
    {"SaveWithoutAnyAnswer",
     gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600,
                            .answersVersion = false, .answersPortPoll = false},
     true, "poll-unanswered", 1, VersionPoll + PortPoll,
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)"},
     "COM1: the receiver answered neither UBX-MON-VER nor UBX-CFG-PRT (poll); nothing was set",
     false},
    // The version alone does not give the port's settings a CFG-PRT must carry.
    {"PortPollUnanswered",
     gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600,
                            .answersPortPoll = false},
     false, "poll-unanswered", 1, VersionPoll + PortPoll,
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)"},
     "COM1: the receiver did not answer UBX-CFG-PRT (poll); nothing was set", false},
    // The poll's own ACK comes in a read of its own after the answer: it is not the set's,
    // whose NAK is what counts, and nothing is saved after a refusal.
    {"LatePollAckThenRefusedSave",
     gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx, .baud = 9600,
                            .pollAckDelay = 45ms, .refuses = true},
     true, "refused", 1, VersionPoll + PortPoll + PortWithNmea(9600),
     {"UBX-MON-VER", "UBX-CFG-PRT (poll)", "UBX-CFG-PRT"},
     "COM1: the receiver refused UBX-CFG-PRT (NAK); it still sends no NMEA", false},
};

class SwitchToNmea : public testsupport::FindFixture, public ::testing::WithParamInterface<Case> {
protected:
    SwitchToNmea() : FindFixture(QUORVANE_CLI, "switch") {}
};

TEST_P(SwitchToNmea, SendsOnlyTheReceiversOwnMessageAndSaysWhatCameOfIt) {
    const Case& c = GetParam();
    Sim().AddPort(1, c.receiver);
    Sim().Start();
    std::vector<std::string> command{"switch-to-nmea", "COM1", "--json"};
    if (c.save) command.push_back("--save");
    const auto r = StartCommand(command)->Finish(90s);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << r.out << r.err;
    EXPECT_EQ(doc["outcome"], c.outcome) << doc.dump(2);
    EXPECT_EQ(doc["port"], "COM1");
    // What the receiver got is what the program says it sent, and nothing else.
    EXPECT_EQ(gpssim::Hex(Sim().ReceivedBytes(1)), gpssim::Hex(c.received)) << doc.dump(2);
    std::string told;
    std::vector<std::string> names;
    for (const auto& m : doc["sent"]) {
        told += (told.empty() ? "" : " ") + m["hex"].get<std::string>();
        names.push_back(m["message"]);
    }
    EXPECT_EQ(told, gpssim::Hex(c.received));
    EXPECT_EQ(names, c.messages);
    EXPECT_EQ(doc["saved"], c.saved);
    EXPECT_EQ(Sim().EventCount(1, "saved"), c.saved ? 1u : 0u);
    ASSERT_FALSE(doc["report"].empty());
    EXPECT_EQ(doc["report"].back(), c.lastLine) << doc.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Receivers, SwitchToNmea, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while the program waits for NMEA after the switch: the report ends with
// "Cancelled", nothing more is sent, and the exit status is the signal's.
TEST_F(SwitchToNmea, CtrlCDuringTheConfirmationEndsIt) {
    Sim().AddPort(1, gpssim::BinaryReceiver{.protocol = gpssim::BinaryProtocol::Ubx,
                                            .baud = 9600,
                                            .nmeaAfterSwitch = false});
    Sim().Start();
    auto cli = StartCommand({"switch-to-nmea", "COM1"});
    ASSERT_TRUE(Sim().WaitForEvent(1, "ubx-cfg-prt", 60s)) << cli->Err();
    // The acknowledgement is on its way; the program then waits seconds for sentences that
    // never come. A cancel a little earlier must end it the same way.
    std::this_thread::sleep_for(1s);
    cli->Signal(SIGINT);
    const auto r = cli->Finish(60s);
    EXPECT_EQ(r.exitStatus, 130) << r.out << r.err;
    const auto lines = testsupport::SplitLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Cancelled") << r.out;
    EXPECT_EQ(gpssim::Hex(Sim().ReceivedBytes(1)),
              gpssim::Hex(VersionPoll + PortPoll + PortWithNmea(9600)));
    // Every message is in the report with its bytes.
    EXPECT_NE(r.out.find("Sent UBX-CFG-PRT: " + gpssim::Hex(PortWithNmea(9600)) + " - "),
              std::string::npos)
        << r.out;
}

}  // namespace
