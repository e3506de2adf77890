// What a port hears at one rate, judged as early as the bytes allow: sentences of any real
// length, makers' long lines, NMEA beside binary frames and sentences without checksums are
// found; framing debris and noise never are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "ReceiverBytes.h"
#include "gps/NmeaRateJudge.h"
#include "platform/sim/SimBackend.h"
#include "platform/sim/SimSerial.h"

namespace {

using Verdict = TNmeaRateJudge::Verdict;

TNmeaRateJudge JudgeOf(const std::string& bytes, std::size_t chunk = 7) {
    TNmeaRateJudge judge;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
        judge.Feed(p, std::min(chunk, bytes.size() - at));
    }
    return judge;
}

Verdict Judge(const std::string& bytes, std::size_t chunk = 7) {
    return JudgeOf(bytes, chunk).Result();
}

std::string S(const std::string& body) { return testsupport::Sentence(body); }

std::string Ubx(std::uint8_t cls, std::uint8_t id, const std::string& payload) {
    return testsupport::UbxFrame(cls, id, payload);
}

// A payload of every byte value, '$' and line ends among them, as measurements are.
std::string Payload(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string p(size, '\0');
    for (auto& b : p) b = static_cast<char>(rng() & 0xFF);
    return p;
}

const std::string Gga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string Rmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string GnGsa = "$GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47*17\r\n";
const std::string BadSum = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48\r\n";
// A survey receiver's, with 8 decimals: 91 and 87 characters.
const std::string LongGga =
    "$GPGGA,113938.50,3842.86006889,N,11705.43645510,W,2,09,1.5,1864.182,M,-44.296,M,1.4,0000*45\r\n";
const std::string LongRmc =
    "$GPRMC,113938.50,A,3842.86006889,N,11705.43645510,W,0.011,46.405,231122,999.9000,E,D*2E\r\n";
// MediaTek's channel status, 203 characters.
std::string Pmtkchn() {
    std::string body = "PMTKCHN";
    for (int ch = 0; ch < 32 && body.size() < 193; ++ch) {
        char field[16];
        std::snprintf(field, sizeof field, ",%02d%02d%02d", ch + 1, 40 + ch % 50, 2);
        body += field;
    }
    body.resize(197, '0');
    const std::string line = S(body);
    return line;
}
// Sentences of a receiver that sends no checksums.
const std::string PlainGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,\r\n";
const std::string PlainRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W\r\n";
const std::string PlainGsa = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1\r\n";

// What a UART at `heardAt` makes of 8N1 characters sent back to back at `sentAt`: it waits for
// the line to go low, takes the 8 data bits in the middle of its own bit times, and looks for
// the stop bit; a character whose stop bit is low is delivered all the same.
std::string AtWrongRate(const std::string& sent, double sentAt, double heardAt) {
    std::vector<bool> bits;
    for (unsigned char c : sent) {
        bits.push_back(false);
        for (int k = 0; k < 8; ++k) bits.push_back((c >> k) & 1);
        bits.push_back(true);
    }
    const auto level = [&](double t) {
        const auto k = static_cast<long long>(std::floor(t * sentAt));
        return k < 0 || k >= static_cast<long long>(bits.size()) || bits[k];
    };
    std::string heard;
    const double bit = 1.0 / heardAt;
    double t = 0;
    for (;;) {
        if (level(t)) {
            auto k = static_cast<std::size_t>(std::floor(t * sentAt)) + 1;
            while (k < bits.size() && bits[k]) ++k;
            if (k >= bits.size()) break;
            t = k / sentAt;
        }
        unsigned v = 0;
        for (int k = 0; k < 8; ++k)
            if (level(t + (1.5 + k) * bit)) v |= 1u << k;
        heard.push_back(static_cast<char>(v));
        t += 9.5 * bit;
    }
    return heard;
}

// The quick search's rates.
const double Rates[] = {4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

std::string Capture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_CAPTURES) + "/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::size_t at = 0;
    while (at < bytes.size() && bytes[at] == '#') {
        const std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) return {};
        at = end + 1;
    }
    return bytes.substr(at);
}

TEST(NmeaRateJudge, DecidesOnTheBytesHeard) {
    const std::string ubx = Ubx(0x01, 0x07, Payload(92, 1));
    const struct {
        const char* name;
        std::string bytes;
        Verdict verdict;
    } cases[] = {
        {"two valid sentences", Gga + Rmc, Verdict::Nmea},
        {"joined mid-sentence, then two", Gga.substr(20) + Gga + GnGsa, Verdict::Nmea},
        {"GN talker, LF only", "$GNGSA,A,3,80,71,73,79,69,,,,,,,,1.83,1.09,1.47*17\n" + Rmc,
         Verdict::Nmea},
        {"one sentence is not enough", Gga, Verdict::Undecided},
        {"a wrong checksum does not count", BadSum + Gga, Verdict::Undecided},
        {"checked proprietary sentences do not count", S("PGRME,15.0,M,45.0,M,25.0,M") +
             S("PGRMZ,1494,f,3") + Gga, Verdict::Undecided},
        {"sentences of 91 and 87 characters", LongGga + LongRmc, Verdict::Nmea},
        {"a checked sentence of 512 characters counts", S("GPTXT," + std::string(502, 'x')) + Gga,
         Verdict::Nmea},
        {"one longer does not", S("GPTXT," + std::string(503, 'x')) + Gga, Verdict::Undecided},
        {"MediaTek's 203-character lines are passed by", Pmtkchn() + Pmtkchn() + Gga + Pmtkchn() + Rmc,
         Verdict::Nmea},
        {"joined inside a 203-character line", Pmtkchn().substr(2) + Gga + Rmc, Verdict::Nmea},
        {"NMEA beside UBX frames", ubx + Gga + ubx + ubx + Rmc, Verdict::Nmea},
        {"NMEA beside a UBX frame of 4 KiB", Ubx(0x02, 0x15, Payload(4096, 2)) + Gga + Rmc,
         Verdict::Nmea},
        {"UBX frames alone are no ruling", ubx + ubx + ubx, Verdict::Undecided},
        {"a UBX text message of 300 characters", Gga + Ubx(0x04, 0x02, std::string(300, 'x')) + Rmc,
         Verdict::Nmea},
        // A receiver whose output overran its buffer: frames cut short beside checked
        // sentences are no debris.
        {"a UBX frame cut short beside checked sentences", Gga + ubx.substr(0, 50) + Rmc + Gga + Rmc,
         Verdict::Nmea},
        {"a UBX frame with a wrong checksum beside checked sentences",
         Gga + ubx.substr(0, ubx.size() - 1) + "!" + Rmc, Verdict::Nmea},
        {"a frame start whose header is no frame's is debris", Gga + "\xB5\x62\x01\x07\xB5\x62" + Rmc,
         Verdict::NotText},
        {"joined inside a UBX frame", ubx.substr(30) + Gga + Rmc, Verdict::Nmea},
        {"joined inside a UBX frame, the next one whole", ubx.substr(30) + ubx + ubx + Rmc + Gga,
         Verdict::Nmea},
        {"three unchecked GGA, RMC and GSA", PlainGga + PlainRmc + PlainGsa, Verdict::Nmea},
        {"two unchecked are not enough", PlainGga + PlainRmc, Verdict::Undecided},
        {"one checked and two unchecked", Gga + PlainRmc + PlainGsa, Verdict::Nmea},
        {"unchecked lines that do not fit their type",
         "$GPGGA,1,2,3\r\n$GPRMC,x\r\n$GPGSA,A,3\r\n$GPGGA,,\r\n" + Gga, Verdict::Undecided},
        {"unchecked sentences of an unknown talker", "$XXGGA" + PlainGga.substr(6) + "$XXGGA" +
             PlainGga.substr(6) + "$XXGGA" + PlainGga.substr(6), Verdict::Undecided},
        {"a byte no talker sends", Gga + "\xf8" + Rmc, Verdict::NotText},
        {"NUL", Gga + "$" + std::string("\0", 1) + Rmc, Verdict::NotText},
        {"the character in flight at the rate change is forgiven", "\xf8" + Gga + Rmc, Verdict::Nmea},
        {"held no more than a frame's length", std::string(TNmeaRateJudge::MaxJoinTail, '\x80') +
             "\x80" + Gga + Rmc, Verdict::NotText},
        {"the tail of a frame as long as any", std::string(TNmeaRateJudge::MaxJoinTail, '\x80') +
             Gga + Rmc, Verdict::Nmea},
        {"text without a sentence start, after a line end", "\r\n" + std::string(200, 'x'),
         Verdict::NoSentenceStart},
        {"two sentences' worth is still allowed", "\r\n" + std::string(162, 'x'), Verdict::Undecided},
        {"joined inside the longest sentence", std::string(676, 'x'), Verdict::Undecided},
        {"more than that", std::string(677, 'x'), Verdict::NoSentenceStart},
        {"a '$' and then a run too long", "$" + std::string(200, 'A'), Verdict::NoSentenceStart},
        {"a sentence too long, then a run", S("GPTXT," + std::string(700, 'x')), Verdict::NoSentenceStart},
        {"nothing", "", Verdict::Undecided},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Judge(c.bytes), c.verdict) << c.name;
        EXPECT_EQ(Judge(c.bytes, 1), c.verdict) << c.name << ", byte by byte";
    }
}

TEST(NmeaRateJudge, ReportsTheFramesBesideTheText) {
    const std::string ubx = Ubx(0x01, 0x07, Payload(92, 3));
    const auto judge = JudgeOf(ubx + Gga + ubx + Rmc);
    EXPECT_EQ(judge.Result(), Verdict::Nmea);
    EXPECT_EQ(judge.FramesBeside(), std::vector<TBinaryProtocol>{TBinaryProtocol::Ubx});
    EXPECT_EQ(judge.Frames().Frames(TBinaryProtocol::Ubx), 2);
    EXPECT_EQ(judge.CheckedSentences(), 2);
    // The frames' bytes stay out of the echo, '$' and line ends inside them too.
    ASSERT_EQ(judge.EchoLines().size(), 2u);
    EXPECT_EQ(judge.EchoLines()[0] + "\r\n", Gga);
    EXPECT_EQ(judge.EchoLines()[1] + "\r\n", Rmc);

    EXPECT_TRUE(JudgeOf(Gga + Rmc).FramesBeside().empty());
    const auto unchecked = JudgeOf(PlainGga + PlainRmc + PlainGga);
    EXPECT_EQ(unchecked.Result(), Verdict::Nmea);
    EXPECT_EQ(unchecked.UncheckedSentences(), 3);
}

TEST(NmeaRateJudge, BreaksAreHeardAndRuleNothingOut) {
    TNmeaRateJudge judge;
    EXPECT_FALSE(judge.HeardAnything());
    EXPECT_EQ(judge.LineEvent(TNmeaRateJudge::TLineEvent::Break), Verdict::Undecided);
    EXPECT_TRUE(judge.HeardAnything());
    judge.Feed(reinterpret_cast<const std::uint8_t*>(Gga.data()), Gga.size());
    EXPECT_EQ(judge.Feed(reinterpret_cast<const std::uint8_t*>(Rmc.data()), Rmc.size()), Verdict::Nmea);

    for (auto event : {TNmeaRateJudge::TLineEvent::FramingError, TNmeaRateJudge::TLineEvent::ParityError}) {
        TNmeaRateJudge errors;
        EXPECT_EQ(errors.LineEvent(event), Verdict::LineErrors);
        EXPECT_TRUE(errors.HeardAnything());
    }
}

// Each receiver's bursts heard at every other rate of the search: framing debris. Listening
// joins the first burst anywhere, so what it hears before the line idles may be a frame's
// tail and is held; the next burst is given up on within itself.
TEST(NmeaRateJudge, WrongRatesAreGivenUpWithinOneBurst) {
    const std::string ubx = Ubx(0x01, 0x07, Payload(92, 4));
    const struct {
        const char* name;
        std::string burst;
    } receivers[] = {
        {"GGA, GSA, RMC", Gga + GnGsa + Rmc},
        {"survey receiver", LongGga + LongRmc + LongGga},
        {"MediaTek", Pmtkchn() + Gga + Rmc},
        {"u-blox UBX+NMEA", ubx + Gga + ubx + Rmc},
        {"no checksums", PlainGga + PlainRmc + PlainGsa},
    };
    std::size_t most = 0;
    for (const auto& r : receivers)
        for (double sentAt : Rates)
            for (double heardAt : Rates) {
                if (sentAt == heardAt) continue;
                const std::string heard = AtWrongRate(r.burst, sentAt, heardAt);
                TNmeaRateJudge judge;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(heard.data());
                judge.Feed(bytes + heard.size() / 3, heard.size() - heard.size() / 3);
                EXPECT_NE(judge.Result(), Verdict::Nmea);
                judge.LineIdle();
                std::size_t taken = 0;
                while (taken < heard.size() && judge.Result() == Verdict::Undecided)
                    judge.Feed(bytes + taken++, 1);
                const Verdict v = judge.Result();
                EXPECT_TRUE(v == Verdict::NotText || v == Verdict::NoSentenceStart)
                    << r.name << " sent at " << sentAt << ", heard at " << heardAt << ": "
                    << static_cast<int>(v) << " after " << heard.size() << " bytes";
                most = std::max(most, taken);
            }
    std::printf("most bytes of the burst after the gap before the ruling: %zu\n", most);
}

// The rulings that let a wrong rate go in the burst that shows it, on a line that counts no
// framing errors, and keep the receivers that bursts of another kind used to lose.
TEST(NmeaRateJudge, RulesInTheBurstThatShowsIt) {
    const std::string burst = Gga + GnGsa + Rmc;
    // A burst heard from its start at a wrong rate: out at its first debris.
    for (double heardAt : {4800.0, 9600.0, 38400.0, 115200.0}) {
        const std::string heard = AtWrongRate(burst, 19200, heardAt);
        TNmeaRateJudge judge(static_cast<std::uint32_t>(heardAt));
        judge.LineIdle();  // listening began between bursts
        std::size_t taken = 0;
        while (taken < heard.size() && judge.Result() == Verdict::Undecided)
            judge.Feed(reinterpret_cast<const std::uint8_t*>(heard.data()) + taken++, 1);
        EXPECT_EQ(judge.Result(), Verdict::NotText) << heardAt;
        EXPECT_LE(taken, 8u) << heardAt;
    }
    // Joined midway, the head may be a frame's tail: it waits for the burst to end, no longer.
    const std::string debris = AtWrongRate(burst, 115200, 9600);
    TNmeaRateJudge joined(9600);
    joined.Feed(reinterpret_cast<const std::uint8_t*>(debris.data()), debris.size());
    EXPECT_EQ(joined.Result(), Verdict::Undecided);
    EXPECT_EQ(joined.LineIdle(), Verdict::NotText);
    // A clean burst, then a garbled one: out in the garbled burst, whatever came before.
    TNmeaRateJudge later(9600);
    later.Feed(reinterpret_cast<const std::uint8_t*>(Gga.data()), Gga.size());
    later.LineIdle();
    const std::string garbled = BadSum + "\xf8";
    later.Feed(reinterpret_cast<const std::uint8_t*>(garbled.data()), garbled.size());
    EXPECT_EQ(later.Result(), Verdict::NotText);
}

TEST(NmeaRateJudge, KeepsWhatBurstsOfAnotherKindUsedToLose) {
    const std::string ubx = Ubx(0x01, 0x07, Payload(92, 5));
    std::string binary = "$PASHR,MCA,";
    for (int k = 0; k < 48; ++k) binary += static_cast<char>((k * 37 + 11) & 0xff);  // CR, LF too
    binary += "\r\n";
    const struct {
        const char* name;
        std::vector<std::string> bursts;
        Verdict verdict;
    } cases[] = {
        {"Ashtech lines with binary payloads beside checked sentences",
         {binary + Gga + binary + Rmc}, Verdict::Nmea},
        {"UBX frames cut short by an overrun, checked sentences after them",
         {ubx.substr(0, 60) + Gga + ubx + ubx.substr(0, 30) + Rmc}, Verdict::Nmea},
        {"a broken frame with no checked sentence in its burst",
         {Gga, ubx.substr(0, 60) + "\r\n"}, Verdict::NotText},
    };
    for (const auto& c : cases) {
        TNmeaRateJudge judge(9600);
        for (const std::string& b : c.bursts) {
            for (std::size_t at = 0; at < b.size(); at += 5)
                judge.Feed(reinterpret_cast<const std::uint8_t*>(b.data()) + at, std::min<std::size_t>(5, b.size() - at));
            if (judge.Result() == Verdict::Undecided) judge.LineIdle();
        }
        EXPECT_EQ(judge.Result(), c.verdict) << c.name;
    }
    // A device that repeats the start of a frame that never completes: out within a few
    // repeats, though listening joined it midway and the line never pauses.
    TNmeaRateJudge junk(4800);
    std::size_t fed = 0;
    const std::string start("\xB5\x62\x01\x07", 4);
    while (fed < 400 && junk.Result() == Verdict::Undecided) {
        junk.Feed(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
        fed += start.size();
    }
    EXPECT_EQ(junk.Result(), Verdict::NotText);
    EXPECT_LE(fed, 16u);
}

// What a burst's debris says of the rate it was sent at, for every pair of the search's rates:
// the rate it was sent at is tried next, or, heard slower than sent, the faster rates are.
TEST(NmeaRateJudge, DebrisTellsWhichRateToTryNext) {
    const std::string ubx = Ubx(0x01, 0x07, Payload(92, 6));
    for (const std::string& burst : {Gga + GnGsa + Rmc + LongGga, ubx + Gga + ubx + Rmc}) {
        for (double sentAt : Rates)
            for (double heardAt : Rates) {
                if (sentAt == heardAt) continue;
                const std::string heard = AtWrongRate(burst, sentAt, heardAt);
                const auto heardRate = static_cast<std::uint32_t>(heardAt);
                const TDebrisRate debris = SenderRateOfDebris(
                    reinterpret_cast<const std::uint8_t*>(heard.data()), heard.size(), heardRate);
                std::vector<std::uint32_t> remaining;
                for (double r : Rates)
                    if (r != heardAt) remaining.push_back(static_cast<std::uint32_t>(r));
                PreferRatesOfDebris(remaining, debris, heardRate);
                if (heard.size() < 8) continue;  // too little to say anything
                if (heardAt > sentAt) {
                    EXPECT_EQ(remaining.front(), static_cast<std::uint32_t>(sentAt))
                        << "sent at " << sentAt << ", heard at " << heardAt;
                } else {
                    // Heard slower than sent: the sent rate is among the faster ones, tried first.
                    const auto sent = std::find(remaining.begin(), remaining.end(),
                                                static_cast<std::uint32_t>(sentAt));
                    for (auto r = remaining.begin(); r != sent; ++r)
                        EXPECT_GT(*r, heardRate) << "sent at " << sentAt << ", heard at " << heardAt;
                }
            }
    }
    // Too few bytes say nothing, and leave the order as it is.
    std::vector<std::uint32_t> order{4800, 9600};
    PreferRatesOfDebris(order, SenderRateOfDebris(reinterpret_cast<const std::uint8_t*>("\x80"), 1, 38400), 38400);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{4800, 9600}));
}

// The u-blox capture, NMEA among UBX frames as the receiver sent them, joined anywhere.
TEST(NmeaRateJudge, FindsNmeaAmongUbxFramesWhereverJoined) {
    const std::string f9p = Capture("ublox-zed-f9p_hpg1.11.log");
    ASSERT_GT(f9p.size(), 100000u);
    std::mt19937 rng(20261218);
    int withUbx = 0;
    for (int run = 0; run < 200; ++run) {
        const std::size_t from = rng() % (f9p.size() - 20000);
        TNmeaRateJudge judge;
        const std::size_t chunk = 1 + run % 64;
        std::size_t at = from;
        while (judge.Result() == Verdict::Undecided && at < f9p.size()) {
            const std::size_t n = std::min(chunk, f9p.size() - at);
            judge.Feed(reinterpret_cast<const std::uint8_t*>(f9p.data() + at), n);
            at += n;
        }
        EXPECT_EQ(judge.Result(), Verdict::Nmea) << "joined at " << from << ", after " << at - from;
        // The NMEA may come before any whole frame; no other protocol is ever seen.
        const auto beside = judge.FramesBeside();
        EXPECT_TRUE(beside.empty() || beside == std::vector<TBinaryProtocol>{TBinaryProtocol::Ubx})
            << "joined at " << from;
        withUbx += !beside.empty();
    }
    EXPECT_GT(withUbx, 100);
}

// A Garmin receiver's binary packets as they came off the wire, past the capture's comments.
std::string BinaryStream() { return Capture("garmin18x-bin.log"); }

// Random bytes, random printable text, a binary stream, framing debris of real receivers and
// text that looks like sentences without checksums never pass for NMEA; the receivers they
// were made from always do.
TEST(NmeaRateJudge, NoiseIsNeverTakenForNmea) {
    const std::string binary = BinaryStream();
    ASSERT_GT(binary.size(), 4000u);
    const std::string f9p = Capture("ublox-zed-f9p_hpg1.11.log");
    ASSERT_GT(f9p.size(), 100000u);
    std::string longLines;
    for (int k = 0; k < 8; ++k) longLines += Pmtkchn() + LongGga + LongRmc + GnGsa;

    std::mt19937 rng(20261216);
    const auto slice = [&](const std::string& from, std::size_t size) {
        return from.substr(rng() % (from.size() - size), size);
    };
    const char* kinds[] = {"random bytes", "printable noise", "Garmin binary", "debris of NMEA+UBX",
                           "debris of long lines", "unchecked-looking text"};
    int runs = 0, finds = 0;
    int ruledOut[6] = {};
    int positives = 0, positiveFinds = 0;
    for (int run = 0; run < 1000; ++run) {
        std::string bytes(2000, '\0');
        const int kind = run % 6;
        const double sentAt = Rates[rng() % 9];
        double heardAt = Rates[rng() % 9];
        while (heardAt == sentAt) heardAt = Rates[rng() % 9];
        switch (kind) {
            case 0:
                for (auto& b : bytes) b = static_cast<char>(rng() & 0xff);
                break;
            case 1:
                // Printable noise with '$', '*', ',' and line ends, so that sentence starts occur.
                for (auto& b : bytes) b = static_cast<char>(0x20 + rng() % 0x5f);
                for (std::size_t i = 0; i < bytes.size(); i += 1 + rng() % 40)
                    bytes[i] = "$\r\n*,"[rng() % 5];
                break;
            case 2:
                bytes = slice(binary, bytes.size());
                break;
            case 3:
                bytes = AtWrongRate(slice(f9p, 4000), sentAt, heardAt).substr(0, 2000);
                break;
            case 4:
                bytes = AtWrongRate(slice(longLines, 2000), sentAt, heardAt).substr(0, 2000);
                break;
            case 5: {
                // Known talkers and types, fields of digits, points, commas and hemispheres
                // in any number and order, no checksum.
                bytes.clear();
                static const char* addresses[] = {"GPGGA", "GPRMC", "GNGSA", "GPGSV", "GPGLL", "GPZDA"};
                while (bytes.size() < 2000) {
                    bytes += std::string("$") + addresses[rng() % 6];
                    const int fields = static_cast<int>(rng() % 20);
                    for (int f = 0; f < fields; ++f) {
                        bytes += ',';
                        const int length = static_cast<int>(rng() % 12);
                        for (int k = 0; k < length; ++k) bytes += "0123456789.NSEWAVM-"[rng() % 19];
                    }
                    bytes += "\r\n";
                }
                break;
            }
        }
        // Heard as a receiver's bursts are: a first part, the line idle, then the rest.
        TNmeaRateJudge judge;
        const std::size_t chunk = 1 + run % 64;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            if (at / chunk == 200 / chunk) judge.LineIdle();
            const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
            judge.Feed(p, std::min(chunk, bytes.size() - at));
        }
        const Verdict v = judge.Result();
        ++runs;
        if (v == Verdict::Nmea) ++finds;
        if (v == Verdict::NotText || v == Verdict::NoSentenceStart) ++ruledOut[kind];
        EXPECT_NE(v, Verdict::Nmea) << "run " << run << " (" << kinds[kind] << ")";

        // The receivers the debris came from, heard at their own rate, joined anywhere.
        if (kind == 3 || kind == 4) {
            const std::string& source = kind == 3 ? f9p : longLines;
            const std::size_t size = kind == 3 ? 20000 : 1000;
            ++positives;
            const Verdict p = Judge(slice(source, size), 1 + run % 64);
            if (p == Verdict::Nmea) ++positiveFinds;
            EXPECT_EQ(p, Verdict::Nmea) << "run " << run << " (" << kinds[kind] << " at its rate)";
        }
    }
    std::printf("noise runs: %d, finds: %d; receivers at their rate: %d, found: %d\n", runs, finds,
                positives, positiveFinds);
    for (int k = 0; k < 6; ++k) std::printf("  ruled out, %s: %d of %d\n", kinds[k], ruledOut[k], runs / 6 + (k < runs % 6));
}

TEST(NmeaRateJudge, EchoStartsAtTheFirstSentence) {
    TNmeaRateJudge judge;
    const std::string heard = "GA,1*00\r\n" + Gga + Rmc;
    judge.Feed(reinterpret_cast<const std::uint8_t*>(heard.data()), heard.size());
    const auto lines = judge.EchoLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\r\n", Gga);
    EXPECT_EQ(lines[1] + "\r\n", Rmc);
}



// The in-process port's breaks and framing errors, as the error query reports them, reach
// the judge as line events: a break is heard and rules nothing out, framing errors do.
TEST(NmeaRateJudge, LineEventsOfAnInProcessPort) {
    plat::sim::SimBackend backend;
    plat::sim::ScopedBackend scoped{backend};
    auto peer = plat::sim::AddSimSerialPort(backend, 5);
    const plat::HANDLE h = plat::CreateFile(plat::sim::ComName(5), plat::GENERIC_READ | plat::GENERIC_WRITE,
                                            0, plat::OPEN_EXISTING, plat::FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, plat::INVALID_HANDLE_VALUE);
    const auto query = [&](TNmeaRateJudge& judge) {
        plat::DWORD errors = 0;
        plat::COMSTAT stat{};
        EXPECT_TRUE(plat::ClearCommError(h, &errors, &stat));
        if (errors & plat::CE_BREAK) judge.LineEvent(TNmeaRateJudge::TLineEvent::Break);
        if (errors & plat::CE_FRAME) judge.LineEvent(TNmeaRateJudge::TLineEvent::FramingError);
        if (errors & plat::CE_RXPARITY) judge.LineEvent(TNmeaRateJudge::TLineEvent::ParityError);
        return errors;
    };
    TNmeaRateJudge judge;
    peer->InjectBreak();
    EXPECT_EQ(query(judge), plat::CE_BREAK);
    EXPECT_TRUE(judge.HeardAnything());
    EXPECT_EQ(judge.Result(), Verdict::Undecided);
    EXPECT_EQ(query(judge), 0u);  // reported once
    peer->InjectErrors(plat::CE_FRAME);
    EXPECT_EQ(query(judge), plat::CE_FRAME);
    EXPECT_EQ(judge.Result(), Verdict::LineErrors);
    plat::CloseHandle(h);
}

}  // namespace
