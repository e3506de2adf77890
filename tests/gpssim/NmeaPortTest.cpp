// NMEA streams: content, line ends, pacing, and what a program hears at the wrong settings.
#include "../../tools/gpssim/Internal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace gpssim {
namespace {

using std::chrono::milliseconds;
using test::Count;
using test::Slave;

// Takes a sentence without its line end. The star must be third from the end, so exactly two
// characters follow it, and the sum covers what lies between '$' and '*'. For "$A*41" the star is
// at 2, 2 + 3 equals the size 5, and the sum of "A" is compared with "41". The size test comes
// first, so an empty line is never indexed.
bool ChecksumHolds(const std::string& line) {
    auto star = line.rfind('*');
    return line.size() > 4 && line[0] == '$' && star != std::string::npos && star + 3 == line.size() &&
           NmeaChecksum(line.substr(1, star - 1)) == line.substr(star + 1);
}

TEST(GpsSimNmea, CaptureArrivesAsWholeSentencesWithCrLfAtWirePace) {
    Simulator sim;
    sim.AddPort(3, NmeaReceiver{.baud = 9600, .file = "GPSmap-76S.log"}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(3), B9600);

    // What the first read brought, and when. Those bytes were on the wire before the clock
    // reading, so the pacing check leaves them out.
    std::string first;
    auto t0 = Clock::now(), tFirst = t0;
    std::string got = port.ReadUntil(
        [&](const std::string& s) {
            if (first.empty() && !s.empty()) {
                first = s;
                tFirst = Clock::now();
            }
            return s.find("$GPRTE") != std::string::npos && s.size() > 2 && s.substr(s.size() - 2) == "\r\n";
        },
        milliseconds(3000));
    auto tLast = Clock::now();

    ASSERT_EQ(got.rfind("$GPRMC,", 0), 0u) << got.substr(0, 80);
    std::size_t lines = 0;
    for (std::size_t at = 0; at < got.size();) {
        std::size_t end = got.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "line without CR LF at " << at;
        std::string line = got.substr(at, end - at);
        EXPECT_TRUE(ChecksumHolds(line)) << line;
        // The split is at CR LF pairs, so this catches a lone CR or LF inside a line.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        at = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 13u);  // one whole cycle of the handheld
    // The burst needs as long as 9600 baud takes: 10 bit times per byte, less the first chunk.
    double wire = (static_cast<double>(got.size()) - static_cast<double>(first.size())) * 10.0 / 9600.0;
    // Only a lower bound: a busy machine may read late but must not hear the bytes early. With 600
    // bytes after the first chunk, 6000 bit times at 9600 baud take 0.625 s, and at least 0.594 s
    // must have passed.
    EXPECT_GE(std::chrono::duration<double>(tLast - tFirst).count(), wire * 0.95);
    EXPECT_EQ(sim.LastLineSettings(3).ToString(), "9600 8N1");
}

// At a wrong rate the program hears each burst as its UART decodes it, while the burst is on
// the wire, and nothing in between: the line is idle then.
TEST(GpsSimNmea, WrongRateHearsEachBurstAsTheUartDecodesItAndSilenceBetween) {
    const std::vector<std::string> lines = {
        "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
        "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A"};
    std::string burst;
    for (const auto& l : lines) burst += l + "\r\n";
    // The burst as a UART set to 9600 reads it from a line sent at 4800; the stream is searched
    // for exactly these bytes.
    std::string debris;
    for (const auto& c : UartDecode(burst, 4800, 9600)) debris += static_cast<char>(c.byte);
    const double wire = std::chrono::duration<double>(WireTime(burst.size(), 4800)).count();
    // The burst is 137 bytes, about 0.285 s at 4800 baud. The bound leaves a clear idle stretch in
    // each second for the gap check at the end.
    ASSERT_LT(wire, 0.4);

    Simulator sim;
    sim.AddPort(3, NmeaReceiver{.baud = 4800, .lines = lines});
    sim.Start();
    Slave port(sim.SlavePath(3), B9600);
    // When each read brought bytes, seconds from the start.
    std::vector<double> arrivals;
    std::size_t seen = 0;
    const auto t0 = Clock::now();
    const std::string got = port.ReadUntil(
        [&](const std::string& s) {
            // The predicate may be called without new bytes, so only growth counts as an arrival.
            if (s.size() > seen) arrivals.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
            seen = s.size();
            return false;
        },
        milliseconds(2600));
    // At least one whole burst came after the port was set, exactly as the model decodes it.
    EXPECT_NE(got.find(debris), std::string::npos) << Hex(got);
    // Without a '$' no sentence could be taken to start in the debris.
    EXPECT_EQ(got.find('$'), std::string::npos);
    EXPECT_LE(got.size(), 3 * debris.size());
    // The bursts' debris is spread over their time on the wire, with the idle line between.
    ASSERT_FALSE(arrivals.empty());
    double longestGap = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        longestGap = std::max(longestGap, arrivals[i] - arrivals[i - 1]);
    // Bursts start a second apart, so the line is idle for 1.0 - 0.285 = 0.715 s; 0.15 s is
    // allowed for scheduling, which leaves 0.565 s to be seen.
    EXPECT_GE(longestGap, 1.0 - wire - 0.15);
    // Three bursts handed over in one lump each would give three arrivals, so a fourth shows the
    // bytes were spread out.
    EXPECT_GE(arrivals.size(), 4u);
}

// A program that comes to the right rate while a burst is on the wire hears its rest as sent.
TEST(GpsSimNmea, ComingToTheRateMidBurstHearsTheRestOfIt) {
    Simulator sim;
    sim.AddPort(3, NmeaReceiver{.baud = 4800, .file = "GPSmap-76S.log"});
    sim.Start();
    Slave port(sim.SlavePath(3), B9600);
    std::this_thread::sleep_for(milliseconds(300));  // the first burst is on the wire
    termios t{};
    tcgetattr(port.fd(), &t);
    cfsetspeed(&t, B4800);
    // The new rate takes effect at once, and the flush after it drops what was read at 9600. In
    // the other order, debris arriving between the two calls would stay in the input.
    tcsetattr(port.fd(), TCSANOW, &t);
    tcflush(port.fd(), TCIFLUSH);
    const std::string got = port.ReadFor(milliseconds(700));
    // Clean sentences before the next burst is due.
    const auto dollar = got.find("$GP");
    // The first bytes may be the tail of a sentence, so the check starts at the first '$GP' after
    // them.
    ASSERT_NE(dollar, std::string::npos) << Hex(got.substr(0, 60));
    const auto end = got.find("\r\n", dollar);
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(ChecksumHolds(got.substr(dollar, end - dollar)));
}

TEST(GpsSimNmea, WrongRateCanBeContinuousNoise) {
    Simulator sim;
    sim.AddPort(3, NmeaReceiver{.baud = 4800, .file = "GPSmap-76S.log"},
                PortOptions{.wrongRate = WrongRate::Noise});
    sim.Start();
    Slave port(sim.SlavePath(3), B9600);
    port.Write("$PGRMO,,2*75\r\n");  // not understood at this rate
    std::string got = port.ReadFor(milliseconds(1300));  // spans a whole burst period
    EXPECT_GT(got.size(), 20u);
    // The noise keeps clear of '$' and 0x10, the bytes that open an NMEA sentence and a Garmin
    // frame, so it cannot pass for the start of either.
    EXPECT_EQ(got.find('$'), std::string::npos);
    EXPECT_EQ(got.find('\x10'), std::string::npos);
    EXPECT_GE(sim.EventCount(3, "ignored-wrong-rate"), 1u);
    EXPECT_EQ(sim.LastLineSettings(3).ToString(), "9600 8N1");
}

TEST(GpsSimNmea, WrongRateCanBeSilentAndStopBitsCount) {
    Simulator sim;
    sim.AddPort(3, NmeaReceiver{.baud = 4800, .file = "GPSmap-76S.log"}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(3), B4800);
    termios t{};
    tcgetattr(port.fd(), &t);
    t.c_cflag |= CSTOPB;  // 4800 8N2 is still the wrong line
    tcsetattr(port.fd(), TCSANOW, &t);
    // Drops whatever came in while the line still matched at 4800 8N1; otherwise the empty read
    // below could fail.
    tcflush(port.fd(), TCIFLUSH);
    EXPECT_EQ(port.ReadFor(milliseconds(1300)), "");
    EXPECT_EQ(sim.LastLineSettings(3).ToString(), "4800 8N2");
}

TEST(GpsSimNmea, NonStandardRateIsSeen) {
    Simulator sim;
    sim.AddPort(4, NmeaReceiver{.baud = 256000, .period = milliseconds(200)}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(4));
    // Termios has no B constant for 256000, so the rate is set as a number after opening.
    test::SetCustomBaud(port.fd(), 256000);
    tcflush(port.fd(), TCIFLUSH);
    std::string got = port.ReadUntil([](const std::string& s) { return Count(s, "\r\n") >= 3; }, milliseconds(2000));
    EXPECT_EQ(got.rfind("$GPGGA,", 0), 0u) << got;
    EXPECT_NE(got.find("$GPRMC,"), std::string::npos);
    EXPECT_EQ(sim.LastLineSettings(4).outputBaud, 256000u);
}

// The lines of `got` that end in CR LF, without it.
std::vector<std::string> Lines(const std::string& got) {
    std::vector<std::string> lines;
    // Each search starts after the last CR LF, and the loop ends when none is left, so an
    // unfinished tail is dropped: "a\r\nb" gives only "a".
    for (std::size_t at = 0, end; (end = got.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(got.substr(at, end - at));
    return lines;
}

TEST(GpsSimNmea, LongSentencesAndSentencesWithoutChecksums) {
    Simulator sim;
    const PortOptions quiet{.wrongRate = WrongRate::Silent};
    sim.AddPort(1, NmeaReceiver{.baud = 115200, .survey = true, .channelStatus = true,
                                .period = milliseconds(200)}, quiet);
    sim.AddPort(2, NmeaReceiver{.baud = 115200, .checksums = false, .period = milliseconds(200)}, quiet);
    sim.Start();
    Slave survey(sim.SlavePath(1), B115200);
    Slave plain(sim.SlavePath(2), B115200);
    const auto aBurst = [](const std::string& s) { return s.find("GSA") != std::string::npos &&
                                                          Count(s, "\r\n") >= 8; };
    std::size_t longest = 0, gga = 0;
    for (const auto& line : Lines(survey.ReadUntil(aBurst, milliseconds(3000)))) {
        EXPECT_TRUE(ChecksumHolds(line)) << line;
        if (line.rfind("$PMTKCHN,", 0) == 0) longest = std::max(longest, line.size());
        if (line.rfind("$GPGGA,", 0) == 0) gga = line.size();
    }
    // Lengths without CR LF. Both bounds lie beyond the 82 characters that NMEA 0183 allows a
    // sentence, so a reader with a buffer of that size would cut these lines.
    EXPECT_GE(longest, 200u);
    EXPECT_GE(gga, 100u);
    const auto lines = Lines(plain.ReadUntil(aBurst, milliseconds(3000)));
    ASSERT_GE(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line[0], '$') << line;
        EXPECT_EQ(line.find('*'), std::string::npos) << line;
    }
}

// Whole UBX frames in `got`, by class and id ("0107"), each checked.
std::vector<std::string> UbxFramesIn(const std::string& got) {
    std::vector<std::string> frames;
    // Eight bytes frame a payload: two sync, class, id, two of length and two of checksum. The
    // search resumes one byte on, so sync bytes inside a payload are tried as well and have to
    // fail the comparison below.
    for (std::size_t at = got.find("\xB5\x62"); at != std::string::npos && at + 8 <= got.size();
         at = got.find("\xB5\x62", at + 1)) {
        // The length is little-endian: 40 06 gives 0x40 | 0x06 << 8 = 1600. The casts keep bytes
        // from 0x80 up from being sign-extended where char is signed.
        const std::size_t length = static_cast<unsigned char>(got[at + 4]) |
                                   static_cast<unsigned char>(got[at + 5]) << 8;
        // The claimed length runs past the end of the text, so the scan stops here and reports the
        // frames found so far.
        if (at + 8 + length > got.size()) break;
        const std::string frame = got.substr(at, 8 + length);
        // Building the frame again from its class, id and payload and comparing all bytes checks
        // both checksum bytes. The entries come out as "02 15", with a space, the form the tests
        // look for.
        if (UbxFrame(static_cast<std::uint8_t>(frame[2]), static_cast<std::uint8_t>(frame[3]),
                     frame.substr(6, length)) == frame)
            frames.push_back(Hex(frame.substr(2, 2)));
    }
    return frames;
}

TEST(GpsSimNmea, UbxFramesGoOutBesideTheSentences) {
    Simulator sim;
    // A raw-measurement frame of 1608 bytes: longer than 1.2 s of line at 9600.
    sim.AddPort(3, NmeaReceiver{.baud = 9600, .ubx = true, .ubxRawBytes = 1600},
                PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(3), B9600);
    const std::string got = port.ReadUntil(
        [](const std::string& s) {
            const auto frames = UbxFramesIn(s);
            // Without a GGA the inner find gives npos, the outer search from there finds nothing
            // and reading goes on. With one, an RMC has to follow it.
            return std::find(frames.begin(), frames.end(), "02 15") != frames.end() &&
                   s.find("$GPRMC", s.find("$GPGGA")) != std::string::npos;
        },
        milliseconds(8000));
    const auto frames = UbxFramesIn(got);
    EXPECT_NE(std::find(frames.begin(), frames.end(), "01 07"), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), "01 03"), frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), "02 15"), frames.end());
    EXPECT_NE(got.find("$GPGGA,"), std::string::npos);
}

// Receivers at the rates above 115200, set by their codes and by number.
TEST(GpsSimNmea, RatesUpTo921600AreSeen) {
    Simulator sim;
    const PortOptions quiet{.wrongRate = WrongRate::Silent};
    const unsigned rates[] = {230400, 460800, 921600};
    for (int k = 0; k < 3; ++k)
        sim.AddPort(k + 1, NmeaReceiver{.baud = rates[k], .period = milliseconds(200)}, quiet);
    sim.Start();
    Slave byCode230(sim.SlavePath(1), B230400);
    Slave byNumber460(sim.SlavePath(2));
    test::SetCustomBaud(byNumber460.fd(), 460800);
    tcflush(byNumber460.fd(), TCIFLUSH);
    Slave byCode921(sim.SlavePath(3), B921600);
    for (auto* port : {&byCode230, &byNumber460, &byCode921}) {
        const std::string got = port->ReadUntil(
            [](const std::string& s) { return s.find("$GPRMC") != std::string::npos; }, milliseconds(2000));
        EXPECT_NE(got.find("$GPRMC"), std::string::npos) << got;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(sim.LastLineSettings(k + 1).outputBaud, rates[k]);
}

TEST(GpsSimNmea, BuiltInCycleTakesTheTalkerGiven) {
    Simulator sim;
    sim.AddPort(1, NmeaReceiver{.talker = "GN", .period = milliseconds(200)}, PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(1), B4800);
    std::string got = port.ReadUntil([](const std::string& s) { return Count(s, "\r\n") >= 3; }, milliseconds(2000));
    EXPECT_EQ(Count(got, "$GN"), Count(got, "$"));
    EXPECT_EQ(got.find("$GP"), std::string::npos);
    // Only the first sentence, as the text may end inside a later one.
    EXPECT_TRUE(ChecksumHolds(got.substr(0, got.find("\r\n")))) << got;
}

TEST(GpsSimNmea, RawReplayKeepsBinaryFrames) {
    Simulator sim;
    sim.AddPort(7, NmeaReceiver{.baud = 115200, .file = "ublox-zed-f9p_hpg1.11.log", .raw = true},
                PortOptions{.wrongRate = WrongRate::Silent});
    sim.Start();
    Slave port(sim.SlavePath(7), B115200);
    std::string got = port.ReadAtLeast(8000, milliseconds(3000));
    ASSERT_GE(got.size(), 8000u);
    std::string raw = CaptureRawBytes(ReadWholeFile(ResolveCapture("ublox-zed-f9p_hpg1.11.log")));
    // Searched for rather than compared from the start, so the first byte heard may lie anywhere
    // in the file. The match has to be one unbroken stretch, so a dropped or altered byte among
    // the 2000 fails it.
    EXPECT_NE(raw.find(got.substr(0, 2000)), std::string::npos);  // unchanged bytes of the file
    EXPECT_NE(got.find("\xB5\x62"), std::string::npos);
    EXPECT_NE(got.find("$GN"), std::string::npos);
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find("\r\n", at);
        // A tail without CR LF is left out, since its checksum may not have arrived yet.
        if (end == std::string::npos) break;
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// The receivers the search loses today, as they reach a program at their own rate.
TEST(GpsSimNmea, FirstBurstGarbledThenCleanSentences) {
    const NmeaReceiver unit{.baud = 115200, .talker = "GN", .period = milliseconds(200), .garbleFirst = true};
    // NMEA text is plain ASCII, so a byte from 0x80 up can only be noise. The cast matters where
    // char is signed and such bytes are negative.
    const auto highBytes = [](const std::string& s) {
        return std::count_if(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    };
    BurstSource bursts(unit);
    // Initialised from left to right, so first really is the first burst of the source.
    const std::string first = bursts.Next(), second = bursts.Next();
    EXPECT_EQ(first.size(), second.size());  // as long on the wire as a clean burst
    // The first sentence comes through, then the noise hits.
    EXPECT_EQ(first.rfind("$GNGGA,", 0), 0u);
    EXPECT_GT(highBytes(first), 10);
    EXPECT_EQ(highBytes(second), 0);
    EXPECT_EQ(second.rfind("$GNGGA,", 0), 0u);

    // Through the simulator: the first burst heard at the receiver's rate is the garbled one,
    // whenever the program comes to that rate; clean bursts only after it.
    Simulator sim;
    sim.AddPort(1, unit);
    sim.Start();
    std::this_thread::sleep_for(milliseconds(450));  // bursts go by unheard at no rate set
    Slave port(sim.SlavePath(1), B115200);
    const std::string got = port.ReadFor(milliseconds(900));
    // Index of the last noise byte; 0 means none was heard, which the assertion below turns into a
    // failure.
    std::size_t lastHigh = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
        if (static_cast<unsigned char>(got[k]) >= 0x80) lastHigh = k;
    ASSERT_GT(lastHigh, 0u) << "no garbled burst heard";
    // Starts at the first sentence after the noise, so what is left of the damaged one is not
    // checked.
    const std::string later = got.substr(got.find("$GN", lastHigh));
    for (const auto& line : LinesOf(later)) EXPECT_TRUE(ChecksumHolds(line)) << line;
    // With bursts 200 ms apart, 900 ms have room for about four, so asking for two clean ones
    // after the garbled one allows for delay.
    EXPECT_GE(Count(later, "$GNGGA"), 2u);
}

TEST(GpsSimNmea, AshtechLinesCarryBinaryUpToTheirLineEnd) {
    Simulator sim;
    sim.AddPort(1, NmeaReceiver{.baud = 115200, .period = milliseconds(200), .ashtech = true});
    sim.Start();
    Slave port(sim.SlavePath(1), B115200);
    const std::string got = port.ReadUntil([](const std::string& s) { return Count(s, "$PASHR,MCA,") >= 3; },
                                           milliseconds(2000));
    std::size_t mca = 0, checked = 0;
    bool binary = false;
    // LinesOf cuts at CR LF, so this relies on the binary part holding no such pair; a payload cut
    // to less than 30 bytes would fail the lower bound below.
    for (const auto& line : LinesOf(got.substr(got.find('$')))) {
        if (line.rfind("$PASHR,MCA,", 0) == 0) {
            ++mca;
            // The prefix "$PASHR,MCA," is 11 characters, so the payload is 30 to 60 bytes.
            EXPECT_GE(line.size(), 11u + 30);
            EXPECT_LE(line.size(), 11u + 60);
            for (char c : line.substr(11)) binary |= static_cast<unsigned char>(c) >= 0x80 || c < 0x20;
        } else {
            EXPECT_TRUE(ChecksumHolds(line)) << line;
            ++checked;
        }
    }
    EXPECT_GE(mca, 3u);
    EXPECT_GE(checked, 2 * mca);
    EXPECT_TRUE(binary);
}

TEST(GpsSimNmea, CutUbxFramesBesideWholeSentences) {
    Simulator sim;
    sim.AddPort(1, NmeaReceiver{.baud = 115200, .ubx = true, .period = milliseconds(200), .cutFrames = true});
    sim.Start();
    Slave port(sim.SlavePath(1), B115200);
    const std::string got = port.ReadUntil([](const std::string& s) { return Count(s, "$GPRMC") >= 6; },
                                           milliseconds(3000));
    // Whole frames are fewer than the two per burst that were sent; every sentence is whole.
    const auto frames = UbxFramesIn(got);
    EXPECT_GE(Count(got, "\xB5\x62"), 10u);
    // At least four sync marks have no whole frame: 12 marks allow at most 8 frames.
    EXPECT_LT(frames.size(), Count(got, "\xB5\x62") - 3);
    EXPECT_GE(frames.size(), 2u);
    for (const std::string type : {"$GPGGA", "$GPGSA", "$GPRMC"}) {
        for (auto at = got.find(type); at != std::string::npos; at = got.find(type, at + 1)) {
            const auto end = got.find("\r\n", at);
            // A sentence still unfinished when reading stopped has no CR LF and is passed over.
            if (end != std::string::npos) EXPECT_TRUE(ChecksumHolds(got.substr(at, end - at)));
        }
    }
}

TEST(GpsSimPorts, JunkRepeatsTheStartOfAUbxFrame) {
    Simulator sim;
    sim.AddPort(1, ParsePortSpec("1:junk").receiver, PortOptions{.noiseBytesPerSecond = 400});
    // A raw string, so the parser gets the four characters \x00 and turns them into a zero byte
    // itself.
    sim.AddPort(2, ParsePortSpec(R"(2:noise:bytes=AB\x00)").receiver, PortOptions{.noiseBytesPerSecond = 400});
    sim.Start();
    Slave junk(sim.SlavePath(1), B4800);
    Slave other(sim.SlavePath(2), B9600);
    // The pattern over and over (the port's flush on setting it may have cut in anywhere).
    const auto repeats = [](const std::string& got, const std::string& pattern) {
        // Doubling the pattern finds the phase at which listening began. For the pattern A B 0 and
        // text starting B 0 A, the match in A B 0 A B 0 is at 1, and byte i must then equal
        // pattern[(1 + i) % 3].
        const auto at = (pattern + pattern).find(got.substr(0, pattern.size()));
        if (got.size() < 2 * pattern.size() || at == std::string::npos) return false;
        for (std::size_t i = 0; i < got.size(); ++i)
            if (got[i] != pattern[(at + i) % pattern.size()]) return false;
        return true;
    };
    const std::string got = junk.ReadAtLeast(60, milliseconds(2000));
    EXPECT_TRUE(repeats(got, kJunkPattern)) << Hex(got);
    const std::string mine = other.ReadAtLeast(30, milliseconds(2000));
    EXPECT_TRUE(repeats(mine, std::string("AB\0", 3))) << Hex(mine);
}

TEST(GpsSimPorts, SilentAndNoisePortsIgnoreRequests) {
    Simulator sim;
    sim.AddPort(1, SilentReceiver{});
    sim.AddPort(2, NoiseReceiver{}, PortOptions{.noiseBytesPerSecond = 200});
    sim.Start();
    Slave silent(sim.SlavePath(1), B4800);
    Slave noise(sim.SlavePath(2), B4800);
    silent.Write("$PMGNCMD,VERSION*28\r\n");
    noise.Write(GarminFrame(0xFE, ""));
    std::string heard = noise.ReadAtLeast(60, milliseconds(2000));
    EXPECT_GE(heard.size(), 60u);
    EXPECT_EQ(heard.find('$'), std::string::npos);
    EXPECT_EQ(heard.find('\x10'), std::string::npos);
    EXPECT_EQ(silent.ReadFor(milliseconds(300)), "");
    // Waits until the 21 bytes of the request have been taken in, so the comparison after it does
    // not run too early.
    EXPECT_TRUE(sim.WaitForReceived(1, 21, milliseconds(1000)));
    EXPECT_EQ(sim.ReceivedBytes(1), "$PMGNCMD,VERSION*28\r\n");
    EXPECT_EQ(sim.RequestCount(1) + sim.RequestCount(2), 0u);
}

TEST(GpsSimPorts, CloseAfterMakesThePortVanish) {
    test::TempDir dir;
    const std::string dosdevices = dir.path() + "/dosdevices";
    Simulator sim(dosdevices);
    sim.AddPort(9, SilentReceiver{}, PortOptions{.closeAfter = milliseconds(300)});
    sim.Start();
    Slave port(dosdevices + "/com9", B9600);
    // The program's descriptor sees the line drop: poll reports a hang-up, reads fail.
    std::string got = port.ReadFor(milliseconds(2000));
    EXPECT_EQ(got, "");
    EXPECT_TRUE(sim.WaitForEvent(9, "closed", milliseconds(1000)));
    EXPECT_TRUE(sim.Vanished(9));
    char c;
    // End of file gives 0 and an error -1; either counts as a dropped line.
    EXPECT_LE(read(port.fd(), &c, 1), 0);
    // The entry stays but leads nowhere, so a new pseudo-terminal cannot take its place.
    struct stat st {};
    // lstat looks at the link itself and succeeds, while stat follows it and fails because its
    // target is gone.
    EXPECT_EQ(lstat((dosdevices + "/com9").c_str(), &st), 0);
    EXPECT_NE(stat((dosdevices + "/com9").c_str(), &st), 0);
    sim.Stop();
    EXPECT_NE(lstat((dosdevices + "/com9").c_str(), &st), 0);
}

TEST(GpsSimPorts, LinksAreMadeReplacedAndRemoved) {
    test::TempDir dir;
    const std::string dosdevices = dir.path() + "/deeper/dosdevices";  // made when missing
    std::filesystem::create_directories(dosdevices);
    symlink("/dev/null", (dosdevices + "/com2").c_str());  // an old entry to replace
    {
        Simulator sim(dosdevices);
        sim.AddPort(2, SilentReceiver{});
        sim.AddPort(12, SilentReceiver{});
        sim.Start();
        char buf[256] = {};
        // readlink writes no terminator; the zeroed buffer and the size less one provide it.
        ASSERT_GT(readlink((dosdevices + "/com2").c_str(), buf, sizeof buf - 1), 0);
        EXPECT_EQ(std::string(buf), sim.SlavePath(2));
        EXPECT_EQ(sim.LinkPath(12), dosdevices + "/com12");
        EXPECT_EQ(sim.SlavePath(12).rfind("/dev/pts/", 0), 0u);
    }  // the destructor stops
    struct stat st {};
    EXPECT_NE(lstat((dosdevices + "/com2").c_str(), &st), 0);
    EXPECT_NE(lstat((dosdevices + "/com12").c_str(), &st), 0);

    Simulator twice;
    twice.AddPort(3, SilentReceiver{});
    // A number in use and number 0 are refused as invalid arguments, and a missing capture already
    // fails here, before Start.
    EXPECT_THROW(twice.AddPort(3, SilentReceiver{}), std::invalid_argument);
    EXPECT_THROW(twice.AddPort(0, SilentReceiver{}), std::invalid_argument);
    EXPECT_THROW(twice.AddPort(4, NmeaReceiver{.file = "no-such-capture.log"}), std::runtime_error);
}

}  // namespace
}  // namespace gpssim
