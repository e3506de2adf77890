// UBX and SiRF receivers in binary mode obeying (or refusing) the messages that turn NMEA on:
// the replies on the wire, the events, and the output that follows.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace gpssim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Count;
using test::Slave;

// Drives simulated UBX, SiRF and RTCM3 receivers over a serial port and checks their answers byte
// by byte. The helpers at the top build request and reply frames, and Bench starts one unit, sends
// bytes to it and gathers what comes back in one growing string. Tests find a reply in that string
// and then search from its position, so output sent before the command does not count. The
// table-driven test covers single commands and the output that follows them; the later tests cover
// refusal, silence, split frames, junk input and option parsing. Waits on the port or the event
// log are bounded by kPatience.
constexpr auto kPatience = seconds(10);

// Appends the low byte first, so Le(9600, 4) gives 80 25 00 00.
std::string Le(std::uint32_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}
// Fills with zero bytes up to the size; a longer text is cut, because resize works both ways.
std::string Pad(std::string text, std::size_t size) {
    text.resize(size, '\0');
    return text;
}

const std::string kMonVerPoll = UbxFrame(0x0A, 0x04, "");
const std::string kPrtPoll = UbxFrame(0x06, 0x00, "");
// The id is appended as a char, so an id of 0x00 still takes its byte in the payload. The class
// byte is fixed at 06, so this fits only answers to class 06 messages.
std::string UbxAck(bool ack, std::uint8_t id) { return UbxFrame(0x05, ack ? 0x01 : 0x00, std::string("\x06", 1) + char(id)); }
// Needs at least two strings, since the first two are read unchecked. They fill fields of 30 and
// 10 bytes and further ones take 30 each, so four strings make a payload of 30 + 10 + 60 = 100
// bytes.
std::string MonVer(std::vector<std::string> strings) {
    std::string p = Pad(strings[0], 30) + Pad(strings[1], 10);
    for (std::size_t i = 2; i < strings.size(); ++i) p += Pad(strings[i], 30);
    return UbxFrame(0x0A, 0x04, p);
}
constexpr std::uint32_t k8N1 = 0x08D0, k7E1 = 0x0080;
// Lays out 20 bytes: port, a zero, then fields of 2, 4, 4, 2, 2 and 4 bytes. The same layout
// serves as the set message and as the expected poll reply, so a change here moves both. In the
// cases below, `out` 1 is reported while the unit is binary, 2 gives NMEA alone and 3 gives both.
std::string PrtPayload(std::uint8_t portId, std::uint32_t mode, std::uint32_t baud, std::uint16_t out) {
    return std::string(1, char(portId)) + '\0' + Le(0, 2) + Le(mode, 4) + Le(baud, 4) + Le(7, 2) + Le(out, 2) +
           Le(0, 4);
}
std::string PrtSet(std::uint32_t baud, std::uint16_t out, std::uint32_t mode = k8N1, std::uint8_t portId = 1) {
    return UbxFrame(0x06, 0x00, PrtPayload(portId, mode, baud, out));
}
constexpr std::uint32_t kUart1Ubx = 0x10740001, kUart1Nmea = 0x10740002, kUsbNmea = 0x10780002;
// Four header bytes, then five bytes per item: a 4-byte key and a 1-byte value. Two items give 4 +
// 10 = 14 bytes. Keys whose values are wider than one byte cannot be built with this.
std::string Valset(std::uint8_t layers, std::vector<std::pair<std::uint32_t, std::uint8_t>> items) {
    std::string p = std::string(1, '\0') + char(layers) + Le(0, 2);
    for (auto [key, value] : items) p += Le(key, 4) + char(value);
    return UbxFrame(0x06, 0x8A, p);
}
// Only the middle of the three masks is set, so the message asks for a save and nothing else.
std::string CfgCfg(std::uint32_t saveMask) {
    return UbxFrame(0x06, 0x09, Le(0, 4) + Le(saveMask, 4) + Le(0, 4) + '\x17');
}
// Message 129: NMEA mode, GGA GSA RMC once a second, GSV every 5 s, checksums on.
std::string SirfToNmea(std::uint16_t rate) {
    // The table holds zero bytes, so it must be appended with its size; as a C string it would end
    // at the third entry. The payload is 2 + 18 + 2 + 2 = 24 bytes, and the rate goes high byte
    // first, unlike in UBX: 9600 becomes 25 80.
    const char rates[] = {1, 1, 0, 1, 1, 1, 5, 1, 1, 1, 0, 1, 0, 1, 0, 0, 0, 1};
    std::string p = "\x81\x02";
    p.append(rates, sizeof rates);
    p += std::string(2, '\0') + char(rate >> 8) + char(rate & 0xFF);
    return SirfFrame(p);
}
const std::string kSirfAck = SirfFrame("\x0B\x81"), kSirfNak = SirfFrame("\x0C\x81");
// The lengths are given because the SiRF start contains a zero byte, at which a plain literal
// would stop. Including the message id and, for SiRF, the payload length keeps replies of other
// kinds from matching.
const std::string kPvtStart("\xB5\x62\x01\x07", 4), kSirfNavStart("\xA0\xA2\x00\x29\x02", 5);

// One simulated unit and the program's side of its port at 9600 8N1.
class Bench {
public:
    // The port is opened after Start, with the simulator already running. A rate mismatch is set
    // to stay silent, so no noise can mix with the replies.
    explicit Bench(const BinaryReceiver& unit) {
        sim.AddPort(1, unit, PortOptions{.wrongRate = WrongRate::Silent});
        sim.Start();
        port_.emplace(sim.SlavePath(1), B9600);
    }
    void Send(std::string_view bytes) { port_->Write(bytes); }
    // Reads until `what` has arrived `n` times at or after `from`; returns where the n-th
    // starts (npos when it did not come).
    std::size_t Await(const std::string& what, std::size_t from = 0, std::size_t n = 1) {
        // After a match the search resumes one byte further on, which is why the result is at - 1.
        // Looking for the second "ab" in "abab": found at 0, resumed at 1, found at 2, left at 3,
        // returned as 2.
        auto nth = [&](const std::string& s) {
            std::size_t at = from;
            for (std::size_t i = 0; i < n; ++i, ++at)
                if ((at = s.find(what, at)) == std::string::npos) return at;
            return at - 1;
        };
        // Bytes kept from earlier waits are searched first, so a reply that arrived during a
        // previous Await is still found. The predicate searches seen + got because a match may
        // begin in the old bytes and end in the new ones. Whatever was read is kept even when the
        // wait fails, so the failure message can show it.
        if (nth(seen) == std::string::npos)
            seen += port_->ReadUntil([&](const std::string& got) { return nth(seen + got) != std::string::npos; },
                                     kPatience);
        return nth(seen);
    }

    Simulator sim;
    std::string seen;  // everything read from the port so far

private:
    // Optional because it can be opened only once the simulator runs. Declared last, it is
    // destroyed first, so the port closes before the simulator goes away.
    std::optional<Slave> port_;
};

BinaryReceiver Ubx(unsigned gen = 8) { return {.protocol = BinaryProtocol::Ubx, .generation = gen}; }
BinaryReceiver Sirf() { return {.protocol = BinaryProtocol::Sirf}; }
BinaryReceiver Locked(BinaryReceiver r) {
    r.refuses = true;
    return r;
}
// Makes a unit that acknowledges the switch but goes on sending binary, so tests can tell an
// acknowledgement from a real change.
BinaryReceiver NoNmea(BinaryReceiver r) {
    r.nmeaAfterSwitch = false;
    return r;
}

// What the output must look like once the reply has been sent.
enum class Then { Unchanged, NmeaOnly, UbxAndNmea };

struct Case {
    const char* name;
    BinaryReceiver unit;
    std::string send;
    std::string reply;  // the bytes expected back, as one piece
    const char* event;
    Then then = Then::Unchanged;
    // A second event that must have been logged exactly once; null when there is none to check.
    const char* alsoEvent = nullptr;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BinaryCommand : public testing::TestWithParam<Case> {};

TEST_P(BinaryCommand, RepliesAndOutputFollow) {
    const Case& c = GetParam();
    Bench bench(c.unit);
    bench.Send(c.send);
    // The reply must arrive as one unbroken run, so for a port poll the acknowledgement has to
    // follow the settings directly. Its position is the starting point for the searches below.
    const std::size_t reply = bench.Await(c.reply);
    ASSERT_NE(reply, std::string::npos) << Hex(bench.seen);
    ASSERT_TRUE(bench.sim.WaitForEvent(1, c.event, kPatience));
    if (c.alsoEvent) {
        EXPECT_EQ(bench.sim.EventCount(1, c.alsoEvent), 1u);
    }
    // The message is handled when the reply is scheduled: a switch not made by now never is.
    EXPECT_EQ(bench.sim.EventCount(1, "nmea-on"), c.then == Then::Unchanged ? 0u : 1u);

    const bool sirf = c.unit.protocol == BinaryProtocol::Sirf;
    if (c.then == Then::Unchanged) {
        // Two more bursts, binary as before.
        const std::string& burst = sirf ? kSirfNavStart : kPvtStart;
        ASSERT_NE(bench.Await(burst, reply, 2), std::string::npos) << Hex(bench.seen.substr(reply));
        EXPECT_EQ(bench.seen.find("$GP", reply), std::string::npos);
        return;
    }
    // A whole period after the switch: GGA to GGA.
    const std::size_t second = bench.Await("$GPGGA", reply, 2);
    // The period runs from the second GGA to the third. The first is passed over, so the measured
    // stretch begins a full cycle after NMEA output started.
    const std::size_t third = bench.Await("$GPGGA", reply, 3);
    ASSERT_NE(third, std::string::npos) << Hex(bench.seen.substr(reply));
    const std::string period = bench.seen.substr(second, third - second);
    // GSV is not checked: the SiRF switch message asks for it every 5 s, so a one-second period
    // need not contain it.
    for (const char* type : {"$GPGSA", "$GPRMC"}) EXPECT_EQ(Count(period, type), 1u) << period;
    for (std::size_t at = 0; (at = period.find('$', at)) != std::string::npos; ++at) {
        const std::size_t star = period.find('*', at);
        ASSERT_LT(star + 2, period.size());
        // The checksum covers the characters strictly between the dollar sign and the star; its
        // two digits follow the star.
        EXPECT_EQ(period.substr(star + 1, 2), NmeaChecksum(period.substr(at + 1, star - at - 1)))
            << period.substr(at, star + 3 - at);
    }
    if (c.then == Then::UbxAndNmea) {
        EXPECT_EQ(Count(period, kPvtStart), 1u) << Hex(period);
    } else {
        // For NMEA alone, even the two sync bytes of the unit's own binary protocol must be gone
        // from the period.
        EXPECT_EQ(period.find(sirf ? "\xA0\xA2" : "\xB5\x62"), std::string::npos) << Hex(period);
    }
}

const std::string kGen8Version = MonVer({"ROM CORE 3.01 (107888)", "00080000", "FWVER=SPG 3.01", "PROTVER=18.00"});

// Replies and events depend on generation, lock, port and rate. For Valset, layers 0x01 and 0x07
// change the output at once, while 0x04 is acknowledged and saved but leaves the output as it was.
// Turning NMEA on does not turn UBX off: ValsetRam clears the UBX key and gets NMEA alone,
// ValsetSavedGen10 does not and gets both. The last argument turns the case name into the test
// name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    GpsSim, BinaryCommand,
    testing::Values(
        Case{"MonVerGen8", Ubx(8), kMonVerPoll, kGen8Version, "ubx-mon-ver"},
        Case{"MonVerGen6", Ubx(6), kMonVerPoll, MonVer({"7.03 (45969)", "00040007"}), "ubx-mon-ver"},
        Case{"MonVerGen9", Ubx(9), kMonVerPoll,
             MonVer({"EXT CORE 1.00 (61b2dd)", "00190000", "ROM BASE 0x118B2060", "FWVER=HPG 1.13", "PROTVER=27.12"}),
             "ubx-mon-ver"},
        Case{"MonVerWhileLocked", Locked(Ubx(8)), kMonVerPoll, kGen8Version, "ubx-mon-ver"},
        Case{"PrtPollGen8", Ubx(8), kPrtPoll,
             UbxFrame(0x06, 0x00, PrtPayload(1, k8N1, 9600, 1)) + UbxAck(true, 0x00), "ubx-cfg-prt-poll"},
        Case{"PrtPollOfPort1Gen7", Ubx(7), UbxFrame(0x06, 0x00, "\x01"),
             UbxFrame(0x06, 0x00, PrtPayload(1, k8N1, 9600, 1)) + UbxAck(true, 0x00), "ubx-cfg-prt-poll"},
        Case{"PrtPollGen9", Ubx(9), kPrtPoll, UbxAck(false, 0x00), "ubx-cfg-prt-poll"},
        Case{"PrtSetUbxAndNmea", Ubx(8), PrtSet(9600, 3), UbxAck(true, 0x00), "ubx-cfg-prt", Then::UbxAndNmea},
        Case{"PrtSetNmeaOnly", Ubx(6), PrtSet(9600, 2), UbxAck(true, 0x00), "ubx-cfg-prt", Then::NmeaOnly},
        Case{"PrtSetOtherPort", Ubx(8), PrtSet(115200, 2, 0, 3), UbxAck(true, 0x00), "ubx-cfg-prt"},
        Case{"PrtSetOtherRate", Ubx(8), PrtSet(4800, 3), UbxAck(false, 0x00), "ubx-cfg-prt-refused"},
        Case{"PrtSet7E1", Ubx(8), PrtSet(9600, 3, k7E1), UbxAck(false, 0x00), "ubx-cfg-prt-refused"},
        Case{"PrtSetGen9", Ubx(9), PrtSet(9600, 3), UbxAck(false, 0x00), "ubx-nak"},
        Case{"PrtSetLocked", Locked(Ubx(8)), PrtSet(9600, 3), UbxAck(false, 0x00), "ubx-nak"},
        Case{"PrtSetAckedButStaysBinary", NoNmea(Ubx(8)), PrtSet(9600, 2), UbxAck(true, 0x00), "ubx-cfg-prt"},
        Case{"ValsetRam", Ubx(9), Valset(0x01, {{kUart1Nmea, 1}, {kUart1Ubx, 0}}), UbxAck(true, 0x8A), "ubx-valset",
             Then::NmeaOnly},
        Case{"ValsetSavedGen10", Ubx(10), Valset(0x07, {{kUart1Nmea, 1}}), UbxAck(true, 0x8A), "ubx-valset",
             Then::UbxAndNmea, "saved"},
        Case{"ValsetFlashOnlyWaitsForRestart", Ubx(9), Valset(0x04, {{kUart1Nmea, 1}}), UbxAck(true, 0x8A),
             "saved"},
        Case{"ValsetOtherPort", Ubx(9), Valset(0x01, {{kUsbNmea, 1}}), UbxAck(true, 0x8A), "ubx-valset"},
        Case{"ValsetGen8", Ubx(8), Valset(0x01, {{kUart1Nmea, 1}}), UbxAck(false, 0x8A), "ubx-nak"},
        Case{"ValsetLocked", Locked(Ubx(9)), Valset(0x01, {{kUart1Nmea, 1}}), UbxAck(false, 0x8A), "ubx-nak"},
        Case{"ValsetUnknownKeyAppliesNothing", Ubx(9), Valset(0x01, {{kUart1Nmea, 1}, {0x10740003, 1}}),
             UbxAck(false, 0x8A), "ubx-nak"},
        Case{"ValsetNoLayer", Ubx(9), Valset(0x00, {{kUart1Nmea, 1}}), UbxAck(false, 0x8A), "ubx-nak"},
        Case{"ValsetCutValue", Ubx(9), UbxFrame(0x06, 0x8A, std::string("\0\x01\0\0", 4) + Le(kUart1Nmea, 4)),
             UbxAck(false, 0x8A), "ubx-nak"},
        Case{"CfgCfgSave", Ubx(8), CfgCfg(0xFFFF), UbxAck(true, 0x09), "ubx-cfg-cfg", Then::Unchanged, "saved"},
        Case{"CfgCfgGen9", Ubx(9), CfgCfg(0xFFFF), UbxAck(false, 0x09), "ubx-nak"},
        Case{"SirfSwitch", Sirf(), SirfToNmea(9600), kSirfAck, "sirf-switch-nmea", Then::NmeaOnly},
        Case{"SirfOtherRate", Sirf(), SirfToNmea(4800), kSirfNak, "sirf-rate-refused"},
        Case{"SirfLocked", Locked(Sirf()), SirfToNmea(9600), kSirfNak, "sirf-refused"},
        Case{"SirfAckedButStaysBinary", NoNmea(Sirf()), SirfToNmea(9600), kSirfAck, "sirf-switch-nmea"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(GpsSimBinaryCommand, RefusedMessageGetsItsNakAlone) {
    // A refused message gets only its NAK: the MON-VER after it comes next on the wire.
    Bench bench(Ubx(9));
    // The first item is valid and the second has an unknown key, so the message as a whole must be
    // refused. The poll goes in the same write, so its reply marks the end of anything the refused
    // message could have drawn.
    bench.Send(Valset(0x01, {{kUart1Nmea, 1}, {0x20740001, 1}}) + kMonVerPoll);
    const std::size_t nak = bench.Await(UbxAck(false, 0x8A));
    ASSERT_NE(nak, std::string::npos);
    ASSERT_NE(bench.Await(std::string("\xB5\x62\x0A\x04", 4), nak), std::string::npos);
    EXPECT_EQ(bench.seen.find("\xB5\x62\x05\x01"), std::string::npos) << Hex(bench.seen);
    EXPECT_EQ(bench.sim.EventCount(1, "ubx-valset"), 0u);
}

TEST(GpsSimBinaryCommand, VersionPollGoesUnansweredWhenTheUnitKeepsQuiet) {
    BinaryReceiver unit = Ubx(8);
    unit.answersVersion = false;
    Bench bench(unit);
    // The port poll is sent behind the version poll. Its acknowledgement shows that the unit has
    // got past the first message, so the missing version reply is proven without waiting for a
    // timeout.
    bench.Send(kMonVerPoll + kPrtPoll);
    const std::size_t prt = bench.Await(UbxAck(true, 0x00));
    ASSERT_NE(prt, std::string::npos);
    EXPECT_EQ(bench.seen.find("\xB5\x62\x0A\x04"), std::string::npos) << Hex(bench.seen);
    EXPECT_EQ(bench.sim.EventCount(1, "ubx-ignored"), 1u);
}

// Garbage, a frame with a bad checksum, then the message one byte per read.
TEST(GpsSimBinaryCommand, FramesSplitByteByByteAfterGarbageStillParse) {
    for (bool sirf : {false, true}) {
        SCOPED_TRACE(sirf ? "sirf" : "ubx");
        Bench bench(sirf ? Sirf() : Ubx(8));
        std::string bad = sirf ? SirfToNmea(9600) : kMonVerPoll;
        // Spoils one checksum bit. UBX frames end with the checksum, so that is the last byte;
        // SiRF frames have two end bytes after it, so it is the third from the end.
        bad[bad.size() - (sirf ? 3 : 1)] ^= 0x01;
        const std::string message = sirf ? SirfToNmea(9600) : kMonVerPoll;
        // The garbage holds halves of both sync pairs and ends in B5, so for UBX the frame's own
        // B5 follows a false start and must be taken as a new one. The length is given because the
        // first byte is zero.
        const std::string wire = std::string("\x00\xFF\xB5\x00\xA0\x62\xA0\xB5", 8) + bad + message;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            bench.Send(wire.substr(i, 1));
            // Waiting until the byte has been received before sending the next keeps two bytes
            // from reaching the parser in one read.
            ASSERT_TRUE(bench.sim.WaitForReceived(1, i + 1, kPatience));
        }
        EXPECT_NE(bench.Await(sirf ? kSirfAck : kGen8Version), std::string::npos) << Hex(bench.seen);
        // Exactly one: the spoiled frame is counted, and the garbage before it is not mistaken for
        // a frame.
        EXPECT_EQ(bench.sim.EventCount(1, "bad-checksum"), 1u);
        EXPECT_EQ(bench.sim.EventCount(1, sirf ? "sirf-switch-nmea" : "ubx-mon-ver"), 1u);
    }
}

TEST(GpsSimBinaryCommand, SurvivesAnyBytesAndStillAnswers) {
    for (bool sirf : {false, true}) {
        SCOPED_TRACE(sirf ? "sirf" : "ubx");
        Bench bench(sirf ? Sirf() : Ubx(9));
        // Fixed seeds give the same junk on each run, so a failure can be repeated.
        std::mt19937 rng(sirf ? 7 : 5);
        const unsigned char syncs[] = {0xB5, 0x62, 0xA0, 0xA2, 0xB0, 0xB3, 0x06, 0x8A, 0x00};
        std::string junk(64 * 1024, '\0');
        // About half the bytes come from the sync and id list, so the parser is drawn into frames
        // often; purely random bytes would rarely form a sync pair.
        for (char& c : junk) c = static_cast<char>(rng() % 2 ? syncs[rng() % sizeof syncs] : rng());
        // Zeros end whatever frame the junk left open (none is longer than this).
        bench.Send(junk + std::string(1100, '\0'));
        // The SiRF probe asks for 4800 on a port at 9600, so it draws a refusal and needs no
        // switch to be made.
        const std::string probe = sirf ? SirfToNmea(4800) : kMonVerPoll;
        bench.Send(probe);
        ASSERT_TRUE(bench.sim.WaitForReceived(1, junk.size() + 1100 + probe.size(), kPatience));
        const std::string answer =
            sirf ? kSirfNak
                 : MonVer({"EXT CORE 1.00 (61b2dd)", "00190000", "ROM BASE 0x118B2060", "FWVER=HPG 1.13", "PROTVER=27.12"});
        EXPECT_NE(bench.Await(answer), std::string::npos);
        // Shows that the junk really got into frame parsing and was not just skipped between
        // frames.
        EXPECT_GT(bench.sim.EventCount(1, "bad-checksum") + bench.sim.EventCount(1, "frame-overflow"), 0u);
    }
}

TEST(GpsSimBinaryCommand, Rtcm3StaysDeaf) {
    Bench bench(BinaryReceiver{.protocol = BinaryProtocol::Rtcm3});
    // These are commands that UBX or SiRF units would answer, sent in one go.
    const std::string all = kMonVerPoll + kPrtPoll + PrtSet(9600, 3) + SirfToNmea(9600);
    bench.Send(all);
    ASSERT_TRUE(bench.sim.WaitForReceived(1, all.size(), kPatience));
    // Two more bursts of corrections and nothing else.
    ASSERT_NE(bench.Await(std::string("\xD3\x00\x13", 3), 0, 2), std::string::npos);
    EXPECT_EQ(bench.seen.find("\xB5\x62"), std::string::npos);
    EXPECT_EQ(bench.seen.find("\xA0\xA2"), std::string::npos);
    for (const auto& entry : bench.sim.Log(1)) {
        if (entry.kind == LogEntry::Kind::Event) {
            // rfind with position 0 tests for a prefix. Events that begin with "line " are
            // allowed; an event for a handled or refused command would fail here.
            EXPECT_EQ(entry.data.rfind("line ", 0), 0u) << entry.data;
        }
    }
}

TEST(GpsSimBinaryCommand, Options) {
    // std::get throws if the spec was parsed into another kind of receiver, so the type is checked
    // as well.
    const auto ubx = std::get<BinaryReceiver>(ParsePortSpec("1:ubx:gen=9:monver=0:nak=1:switch-nmea=0").receiver);
    EXPECT_EQ(ubx.generation, 9u);
    EXPECT_FALSE(ubx.answersVersion);
    EXPECT_TRUE(ubx.refuses);
    EXPECT_FALSE(ubx.nmeaAfterSwitch);
    const auto sirf = std::get<BinaryReceiver>(ParsePortSpec("1:sirf:nak=1:switch-nmea=0").receiver);
    EXPECT_TRUE(sirf.refuses);
    EXPECT_FALSE(sirf.nmeaAfterSwitch);
    const auto plain = std::get<BinaryReceiver>(ParsePortSpec("1:ubx").receiver);
    EXPECT_EQ(plain.generation, 8u);
    EXPECT_TRUE(plain.answersVersion && !plain.refuses && plain.nmeaAfterSwitch);
    // Generations 5 and 11 lie just outside the range that the cases above use, 6 to 10. An empty
    // or signed number, an option that belongs to another protocol and a word in place of a flag
    // are refused too.
    for (const char* bad : {"1:ubx:gen=5", "1:ubx:gen=11", "1:ubx:gen=", "1:ubx:gen=+8", "1:sirf:gen=8",
                            "1:sirf:monver=0", "1:rtcm3:nak=1", "1:rtcm3:switch-nmea=0", "1:ubx:nak=maybe"})
        EXPECT_THROW(ParsePortSpec(bad), std::invalid_argument) << bad;
    Simulator sim;
    // The generation limit also holds for a receiver built in code, not just for one parsed from
    // text.
    EXPECT_THROW(sim.AddPort(1, BinaryReceiver{.generation = 11}), std::invalid_argument);
}

}  // namespace
}  // namespace gpssim
