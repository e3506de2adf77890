// Pieces of the simulator that tests and the program do not see.
#pragma once

#include "GpsSim.h"

#include <deque>
#include <map>
#include <random>

namespace gpssim {

// ---------------------------------------------------------------------------------------------
// Pseudo-terminal plumbing (Pty.cpp, LineSettings.cpp)

struct PtyPair {
    int master = -1;
    int slave = -1;  // our own descriptor: keeps the slave alive while the program has it closed
    std::string path;
};
// Opens a pair with a raw, non-echoing slave and a non-blocking master; throws runtime_error.
PtyPair OpenPty();
// The slave's settings as seen from the master side.
LineSettings ReadLineSettings(int masterFd);

// ---------------------------------------------------------------------------------------------
// Capture files and generated output (Sources.cpp)

// Resolves a capture name: as given when it exists, else inside CaptureDir() for a bare name.
std::string ResolveCapture(const std::string& name);
std::string ReadWholeFile(const std::string& path);  // throws runtime_error
// Text lines of a capture: comment lines dropped, CR/LF stripped, empty lines dropped.
std::vector<std::string> CaptureSentences(std::string_view content);
// The capture's bytes without its text-like '#' comment lines (binary lines are kept).
std::string CaptureRawBytes(std::string_view content);
// Groups sentences into the once-a-period bursts a receiver sends; each burst carries CR LF
// after every sentence.
std::vector<std::string> GroupBursts(const std::vector<std::string>& sentences,
                                     const std::vector<std::string>& cycleStarts);
// One GGA/GSA/RMC cycle stamped with the given UTC time; `survey`: GGA and RMC with 8 decimals.
std::string BuiltinCycle(const std::string& talker, std::time_t utc, bool survey = false);
// A MediaTek channel status line of about 200 characters, checksum and CR LF included.
std::string ChannelStatusLine(std::uint32_t tick);
// The sentence without its "*hh" (CR LF kept).
std::string WithoutChecksum(const std::string& line);
// Garbled serial bytes: never '$' nor 0x10.
std::string NoiseBytes(std::mt19937& rng, std::size_t count);

// Incremental reader of Garmin serial frames.
class GarminFrameReader {
public:
    struct Result {
        bool complete = false;
        GarminPacket packet;
        bool sizeOk = false;
    };
    // Feeds one byte; returns a complete frame when this byte ended one.
    Result Feed(std::uint8_t byte);
    bool overflowed = false;  // set when a frame outgrew the buffer (it was dropped)

private:
    enum class State { Idle, InFrame } state_ = State::Idle;
    bool dle_ = false;
    std::string buffer_;
};

// ---------------------------------------------------------------------------------------------
// Receiver behaviour (Devices.cpp)

class Behaviour {
public:
    virtual ~Behaviour() = default;
    // The receiver's own rate; 0 for a receiver that never talks at any rate.
    virtual unsigned Baud() const = 0;
    virtual bool AlwaysNoise() const { return false; }
    // Bytes the program sent while the line was at the receiver's settings.
    virtual void Receive(Port& port, Clock::time_point now, std::string_view bytes);
    // Called when the time it last asked for has come; returns the next such time.
    virtual Clock::time_point Tick(Port& port, Clock::time_point now);
};
std::unique_ptr<Behaviour> MakeBehaviour(const Receiver& receiver);

// ---------------------------------------------------------------------------------------------

class Port {
public:
    Port(Simulator& sim, int com, Receiver receiver, PortOptions options);
    ~Port();

    int Com() const { return com_; }
    void Open(const std::string& dosdevices);  // throws runtime_error
    void Begin(Clock::time_point now);
    // The port vanishes; `keepEntryDead` repoints its dosdevices entry at a name that never exists.
    void CloseMaster(bool keepEntryDead);
    void RemoveLink();
    int PollFd() const { return hungUp_ || closed_ ? -1 : pty_.master; }

    // Runs what is due; returns when it next wants to run.
    Clock::time_point Service(Clock::time_point now);
    void OnReadable(Clock::time_point now);
    void OnHangup();

    // For behaviours.
    void Send(std::string bytes);
    // Goes out after `delay`, ahead of queued output that has not started yet.
    void SendLater(std::string bytes, Clock::duration delay, Clock::time_point now);
    std::size_t QueuedBytes() const;
    void Event(std::string_view name);
    void CountRequest();
    Clock::time_point Started() const { return started_; }

    // Guarded by the simulator's mutex.
    struct Record {
        std::string rx, tx;
        std::deque<LogEntry> log;
        std::map<std::string, std::size_t, std::less<>> events;
        std::size_t requests = 0;
        std::size_t rxTotal = 0, txTotal = 0;
        LineSettings line;
        bool vanished = false;
    } record;
    std::string slavePath;
    std::string linkPath;

    // The program has the line at the receiver's own rate and 8N1 now.
    bool AtReceiverSettings() { return Talkable(CheckLine()); }

private:
    bool Talkable(const LineSettings& ls) const;
    bool Backlogged(std::size_t more);
    LineSettings CheckLine();
    void NoteLine(const LineSettings& ls);
    void WriteOut(std::string_view bytes);
    void PumpTx(Clock::time_point now);
    void PumpNoise(Clock::time_point now);
    // Wrong rate, wrong=debris: the burst the receiver sends meanwhile, as the program's UART
    // hears it.
    void ToWire(std::string bytes, Clock::time_point start);
    void PumpDebris(Clock::time_point now);
    std::size_t WireBytesLeft(Clock::time_point now) const;

    Simulator& sim_;
    int com_;
    Receiver receiver_;
    PortOptions options_;
    std::unique_ptr<Behaviour> behaviour_;
    PtyPair pty_;
    bool hungUp_ = false;
    bool closed_ = false;
    bool overrun_ = false;
    std::string linkTarget_;
    Clock::time_point started_{};
    Clock::time_point nextTick_ = Clock::time_point::max();
    Clock::time_point nextTx_{};
    Clock::time_point nextNoise_ = Clock::time_point::max();
    // Output: the message on the wire, then replies that fell due, then streamed output.
    std::string current_;
    std::size_t currentSent_ = 0;
    std::deque<std::string> urgent_, normal_;
    std::size_t queuedBytes_ = 0;
    std::size_t scheduledBytes_ = 0;
    std::multimap<Clock::time_point, std::string> scheduled_;
    LineSettings lastLine_;
    std::mt19937 rng_;
    std::size_t patternPos_ = 0;  // a noise port's place in its pattern
    // The receiver's bytes on the wire while the program listens at another rate: when they
    // started, what the program's rate makes of them, and how far that has been handed over.
    std::string wire_;
    Clock::time_point wireStart_{};
    std::vector<UartChar> debris_;
    unsigned debrisBaud_ = 0;
    Clock::duration debrisDone_{};  // time into the wire up to which debris went out
    Clock::time_point nextDebris_ = Clock::time_point::max();
};

}  // namespace gpssim
