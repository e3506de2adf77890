// gpssim: simulated GPS receivers on pseudo-terminals.
//
// Each simulated port is a pseudo-terminal pair. The program under test opens the slave side
// (/dev/pts/K, optionally reached through a Wine-style `dosdevices/comN` symlink) exactly as it
// would open a serial port; the simulator sits on the master side and behaves like a receiver
// on the far end of the wire:
//
//   * it reads the line settings the program put on its side and talks only when they match
//     the receiver's own baud rate and 8N1 (at any other setting it ignores what the program
//     sends, and the program hears its bursts as a UART at that rate decodes them, or noise,
//     or nothing);
//   * its output leaves no faster than the line's byte rate (baud / 10 bytes per second), in
//     small chunks, so a burst at 4800 baud takes as long as on a real cable;
//   * it logs what the program sent and what it sent itself, plus protocol events.
//
// Typical in-process use (tests):
//
//   gpssim::Simulator sim(prefix + "/dosdevices");      // "" = no symlinks
//   sim.AddPort(3, gpssim::NmeaReceiver{.baud = 4800, .file = "GPSmap-76S.log"});
//   sim.AddPort(2, gpssim::GarminReceiver{.description = "ABC"});
//   sim.Start();                                         // throws std::runtime_error
//   ... open sim.SlavePath(3) or <prefix>/dosdevices/com3 ...
//   sim.WaitForEvent(2, "product-request", std::chrono::seconds(2));
//   std::string got = sim.ReceivedBytes(2);
//   sim.Stop();                                          // also done by the destructor
//
// One background thread drives every port with poll(); it sleeps until the next byte is due
// or the program sends something. All public member functions are thread-safe once Start()
// has returned; AddPort() must be called before Start().
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace gpssim {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Receiver kinds

// Streams NMEA sentences once a second: from a capture file, from explicit lines, or a built-in
// GGA/GSA/RMC cycle. In raw mode the file's bytes go out as they are (for binary captures).
struct NmeaReceiver {
    unsigned baud = 4800;
    // Capture file. A bare file name that does not exist in the working directory is looked up
    // in the project's capture folder (see CaptureDir()). Empty: `lines`, else the built-in cycle.
    std::string file{};
    // Sentences to send instead of a file (without line ends); grouped into bursts like a file.
    std::vector<std::string> lines{};
    // Send the file's bytes unchanged (minus text-like '#' comment lines), `rawBytesPerSecond`
    // bytes per period, looping at the end.
    bool raw = false;
    unsigned rawBytesPerSecond = 0;  // 0: baud / 10, the line's full byte rate
    // Talker of the built-in cycle ("GP", "GN", ...).
    std::string talker = "GP";
    // The built-in cycle's GGA and RMC with 8 and 9 decimals, as survey receivers write them
    // (GGA of 100 characters).
    bool survey = false;
    // A MediaTek channel status line ($PMTKCHN, about 200 characters) in every burst.
    bool channelStatus = false;
    // false: every sentence goes out without its "*hh", as receivers that send no checksums.
    bool checksums = true;
    // u-blox UBX+NMEA: UBX NAV-PVT ahead of each burst and NAV-STATUS after its first sentence.
    bool ubx = false;
    // With ubx: a UBX RXM-RAWX frame of this many payload bytes ends each burst (0: none); 1600
    // takes longer than 1.2 s at 9600.
    unsigned ubxRawBytes = 0;
    // Sentence types (e.g. "GPRMC") at whose repetition a new burst starts. Empty: the first of
    // xxGGA / xxRMC that the capture holds, or, when it holds neither, any repeated type.
    std::vector<std::string> cycleStarts{};
    std::chrono::milliseconds period{1000};
    // The first burst the program hears at the receiver's settings is garbled (line noise at
    // start-up, a receiver still booting): its first sentence comes through, then every
    // seventh byte of the rest has its top bit flipped. Every later burst is clean.
    bool garbleFirst = false;
    // An Ashtech-style "$PASHR,MCA," line carrying 30 to 60 binary bytes (any value but CR and
    // LF, no checksum) up to its CR LF, in every burst.
    bool ashtech = false;
    // With ubx: some UBX frames arrive cut, as from a receiver whose output overruns its
    // buffer: NAV-PVT loses bytes from its middle every other burst, NAV-STATUS its tail every
    // third. The sentences stay whole.
    bool cutFrames = false;
};

// Never sends anything and ignores everything, whatever the line settings.
struct SilentReceiver {};

// Sends garbled bytes (never '$' or 0x10) whatever the line settings, at the port's
// `noiseBytesPerSecond`.
struct NoiseReceiver {
    // When not empty, these bytes over and over instead (e.g. "\xB5\x62\x01\x07", the start of
    // a UBX frame that never completes).
    std::string pattern{};
};
// The start of a UBX frame that never completes, the pattern of a `junk` port.
inline const std::string kJunkPattern("\xB5\x62\x01\x07", 4);

enum class MagellanMode {
    Normal,
    Space,  // the version line is preceded by a space
    Lower,  // the whole version line is in lower case
    End,    // "$PMGNCMD,END*hh" goes out before the version line
    Una,    // "$PMGNCMD,UNA*hh" goes out before the version line
    None,   // requests are counted but never answered
    NoEol,  // the version text goes out with a carriage return only: no line ever ends
};

// Answers "$PMGNCMD,VERSION*28" with a "$PMGNVER" line.
struct MagellanReceiver {
    unsigned baud = 4800;
    // Fields after "$PMGNVER,"; the checksum is computed.
    std::string version = "45,3.43,MERIDIAN GOLD";
    // When not empty, sent verbatim (plus CR LF) instead of the built version sentence.
    std::string versionLine{};
    // Acknowledge each request with "$PMGNCSM,28*hh" before answering.
    bool checksumAck = false;
    MagellanMode mode = MagellanMode::Normal;
    // NMEA output once a second besides the answers: built-in cycle, or `chatterFile`.
    bool chatter = false;
    std::string chatterFile{};
    std::chrono::milliseconds replyDelay{50};
};

enum class GarminFault {
    None,
    Reject,       // every request is answered with a well-formed negative acknowledgement
    Corrupt,      // every frame goes out with a wrong checksum (resends too)
    CorruptOnce,  // a frame's first transmission has a wrong checksum, resends are good
    NoAck,        // requests are answered without the preceding acknowledgement frame
    Binary,       // streams a binary capture (Garmin 18x PVT records) and answers nothing
};

// Garmin serial packet protocol: acknowledgements, product data, protocol array, negative
// acknowledgements, and enough of the transfer commands for a download client.
struct GarminReceiver {
    unsigned baud = 9600;
    std::uint16_t productId = 194;
    std::uint16_t softwareVersion = 420;
    std::string description = "GPSmap 76S Software Version 4.20";
    // Ends the description with a zero byte (real units do); false lets it run to the end.
    bool terminateDescription = true;
    // Send the protocol capability array after the product data.
    bool protocolArray = true;
    GarminFault fault = GarminFault::None;
    // Capture streamed by GarminFault::Binary; empty: garmin18x-bin.log from CaptureDir().
    std::string binaryFile{};
    // Waypoints served to a waypoint transfer command.
    unsigned waypoints = 2;
    std::chrono::milliseconds replyDelay{20};
    // Everything received during this long after Start() is ignored (a unit still booting).
    std::chrono::milliseconds deafFor{0};
};

enum class BinaryProtocol {
    Ubx,    // u-blox UBX: NAV-PVT and NAV-STATUS
    Sirf,   // SiRF binary: Measured Navigation Data (2) and Clock Status (7)
    Rtcm3,  // RTCM 3 corrections: station position (1005) and a GPS MSM7 (1077)
};

// A receiver set to its maker's binary protocol: a few frames once a period, no NMEA. UBX and
// SiRF units obey their own configuration messages that turn NMEA output on (u-blox CFG-PRT,
// CFG-VALSET and CFG-CFG, and the MON-VER poll; SiRF message 129), as real ones do; RTCM 3
// sources are deaf to everything they are sent.
struct BinaryReceiver {
    BinaryProtocol protocol = BinaryProtocol::Ubx;
    unsigned baud = 9600;
    std::chrono::milliseconds period{1000};
    // u-blox generation, 6..10 (UBX only). Up to 8 the unit takes the legacy CFG-PRT and
    // CFG-CFG; from 9 on it takes CFG-VALSET and refuses the legacy messages.
    unsigned generation = 8;
    // Answer a UBX MON-VER poll.
    bool answersVersion = true;
    // Answer a UBX CFG-PRT poll (false: no answer, no ACK, no NAK).
    bool answersPortPoll = true;
    // The ACK-ACK that follows a CFG-PRT poll's answer goes out this much after the answer, in
    // a write of its own (0: with the answer).
    std::chrono::milliseconds pollAckDelay{0};
    // Configuration locked: every configuration message is refused (MON-VER is still answered).
    bool refuses = false;
    // false: the switch to NMEA is acknowledged but the output stays as it was.
    bool nmeaAfterSwitch = true;
};

using Receiver = std::variant<NmeaReceiver, SilentReceiver, NoiseReceiver, MagellanReceiver,
                              GarminReceiver, BinaryReceiver>;

enum class WrongRate {
    // What a UART at the program's rate makes of the receiver's own bursts (UartDecode), paced
    // over each burst's time on the wire, nothing between bursts. A pseudo-terminal carries no
    // line errors: only the bytes arrive (a break as 0x00). Receivers that only answer send
    // nothing.
    Debris,
    Noise,   // garbled bytes at `noiseBytesPerSecond`, continuously, whatever the bursts
    Silent,  // nothing at all
};

// Options every port has, whatever the receiver.
struct PortOptions {
    WrongRate wrongRate = WrongRate::Debris;
    unsigned noiseBytesPerSecond = 100;
    // Close the master this long after Start(): the port vanishes (0: never).
    std::chrono::milliseconds closeAfter{0};
};

// ---------------------------------------------------------------------------------------------
// Observations

// The line settings the program has put on its side of a port.
struct LineSettings {
    unsigned outputBaud = 0;
    unsigned inputBaud = 0;  // 0: same as output
    int dataBits = 8;
    char parity = 'N';  // 'N', 'E', 'O', 'M', 'S'
    int stopBits = 1;
    bool valid = false;  // false: the settings could not be read

    bool Is8N1At(unsigned baud) const;
    std::string ToString() const;  // e.g. "4800 8N1"
};

struct LogEntry {
    enum class Kind { Rx, Tx, Event };
    Clock::time_point when;
    Kind kind;
    std::string data;  // bytes for Rx/Tx, the event name for Event
};

// ---------------------------------------------------------------------------------------------
// Wire helpers (also handy for tests that speak to a port)

// Two uppercase hex digits: XOR of the bytes of `body` (the text between '$' and '*').
std::string NmeaChecksum(std::string_view body);
// "$" + body + "*" + checksum (no line end).
std::string NmeaSentence(std::string_view body);
// Two's complement of the low 8 bits of the sum of id, size and data bytes.
std::uint8_t GarminChecksum(std::string_view idSizeData);
// A whole framed, stuffed serial packet. `badChecksum` sends a wrong checksum byte.
std::string GarminFrame(std::uint8_t id, std::string_view data, bool badChecksum = false);

// B5 62, class, id, little-endian length, payload, Fletcher checksum.
std::string UbxFrame(std::uint8_t cls, std::uint8_t id, std::string_view payload);
// A0 A2, big-endian length, payload, 15-bit sum, B0 B3.
std::string SirfFrame(std::string_view payload);
// D3, 10-bit length, payload, CRC-24Q.
std::string Rtcm3Frame(std::string_view payload);

struct GarminPacket {
    std::uint8_t id = 0;
    std::string data;
    bool checksumOk = false;
};
// Decodes every complete frame in `wire` (unstuffing); bytes outside frames are skipped.
std::vector<GarminPacket> ParseGarminFrames(std::string_view wire);

// Decodes the escapes \xNN, \\, \n, \r, \t, \0 and \: (for option values); throws
// std::invalid_argument on a malformed escape.
std::string Unescape(std::string_view text);
// Space-separated uppercase hex of every byte, e.g. "10 FE 00 02 10 03".
std::string Hex(std::string_view bytes);

// Folder of the capture files the project carries (compiled in; may be overridden with the
// environment variable GPSSIM_CAPTURE_DIR).
std::string CaptureDir();

// ---------------------------------------------------------------------------------------------
// The line as a UART at another rate hears it

// One character a UART delivers.
struct UartChar {
    std::uint8_t byte = 0;
    bool framingError = false;  // its stop bit was low
    bool isBreak = false;       // all low, stop bit included (a framing error too)
    // When it completes (its stop bit is sampled), from the start of the first byte sent.
    std::chrono::nanoseconds at{};
};

// What a UART set to `heardBaud`, 8N1, decodes of `bytes` sent 8N1 at `sentBaud` back to
// back, the line idle (high) before and after: it starts a character at a falling edge, drops
// it when the line is high again by the middle of the start bit, samples every bit in its
// middle and, after the stop bit's sample, waits for the next falling edge. Deterministic;
// the same rate gives the bytes back. Throws std::invalid_argument for a rate of 0.
std::vector<UartChar> UartDecode(std::string_view bytes, unsigned sentBaud, unsigned heardBaud);
// How long `bytes` take on the wire at `baud`, 8N1 back to back.
std::chrono::nanoseconds WireTime(std::size_t bytes, unsigned baud);

// The bytes a receiver that talks on its own sends once a period, the same as its port in
// the simulator would (NMEA cycles, captures, the cases of NmeaReceiver, binary frames).
// A NoiseReceiver gives `noiseBytesPerSecond` of its bytes per period, a SilentReceiver
// nothing; neither has a rate of its own (Baud() is 0). Other kinds only answer: std::invalid_argument, as for a bad
// setting; an unreadable capture gives std::runtime_error.
class BurstSource {
public:
    explicit BurstSource(const Receiver& receiver, unsigned noiseBytesPerSecond = 100);
    ~BurstSource();
    BurstSource(BurstSource&&) noexcept;
    BurstSource& operator=(BurstSource&&) noexcept;

    // `heard`: the listener is at the receiver's settings as the burst goes out.
    std::string Next(bool heard = true);
    unsigned Baud() const { return baud_; }
    std::chrono::milliseconds Period() const { return period_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    unsigned baud_ = 0;
    std::chrono::milliseconds period_{1000};
    unsigned noisePerSecond_ = 100;
};

// ---------------------------------------------------------------------------------------------
// Command-line port description: "N:KIND[:key=value]..." (see README.md).

struct PortSpec {
    int com = 0;
    Receiver receiver;
    PortOptions options;
};
// Throws std::invalid_argument with a message naming the bad part.
PortSpec ParsePortSpec(std::string_view text);

// ---------------------------------------------------------------------------------------------

class Port;

class Simulator {
public:
    // `dosdevicesDir`: folder in which `comN -> /dev/pts/K` symlinks are made (created when
    // missing; an existing entry is replaced). Empty: no symlinks.
    explicit Simulator(std::string dosdevicesDir = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Before Start() only. COM numbers are 1..255, each once: std::invalid_argument otherwise;
    // a capture that cannot be read gives std::runtime_error.
    void AddPort(int com, Receiver receiver, PortOptions options = {});

    // Opens the pseudo-terminals, makes the symlinks, starts the thread. Throws
    // std::runtime_error (nothing is left behind) when a port cannot be set up.
    void Start();
    // Stops the thread, closes every port and removes the symlinks this simulator made (those
    // that still point where it made them). Idempotent.
    void Stop();

    // Every log line ("COM2 rx 10 FE 00 02 10 03", "COM2 tx ...", "COM2 event name") is
    // also handed to this sink, on the simulator's thread. Set before Start().
    void SetLogSink(std::function<void(const std::string& line)> sink);

    std::vector<int> Ports() const;
    // "/dev/pts/K" of a started port; throws std::out_of_range for an unknown port.
    std::string SlavePath(int com) const;
    // The symlink made for the port, or "" without a dosdevices folder.
    std::string LinkPath(int com) const;

    // Bytes the program sent / the simulator wrote, in order (the latest 1 MiB of each).
    std::string ReceivedBytes(int com) const;
    std::string SentBytes(int com) const;
    // Rx, Tx and Event entries in order (the latest 100000).
    std::vector<LogEntry> Log(int com) const;
    // Requests the receiver recognised (Magellan version requests, Garmin product requests).
    std::size_t RequestCount(int com) const;
    // How often the event `name` happened (exact, never trimmed).
    std::size_t EventCount(int com, std::string_view name) const;
    // The line settings last seen on the port (valid = false before the first look).
    LineSettings LastLineSettings(int com) const;
    // The port's master was closed (close-after) or it hung up.
    bool Vanished(int com) const;

    // Block until the condition holds or the timeout passes; true when it holds.
    bool WaitForEvent(int com, std::string_view name, std::chrono::milliseconds timeout,
                      std::size_t count = 1) const;
    bool WaitForRequests(int com, std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForReceived(int com, std::size_t bytes, std::chrono::milliseconds timeout) const;
    bool WaitForSent(int com, std::size_t bytes, std::chrono::milliseconds timeout) const;

private:
    friend class Port;
    void Run();
    void Record(Port& port, LogEntry::Kind kind, std::string_view data);
    void CountRequest(Port& port);
    Port& Find(int com) const;
    bool WaitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) const;

    std::string dosdevices_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::function<void(const std::string&)> sink_;
    Clock::time_point started_{};
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    bool firstPassDone_ = false;  // guarded by mutex_
    bool running_ = false;
    bool stopped_ = false;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace gpssim
