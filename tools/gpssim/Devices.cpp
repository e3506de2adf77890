/*
 * Turns a receiver's configuration into the bytes it sends and the answers it gives. MakeBehaviour
 * picks a class for the configured kind; Tick sends a period's output and returns when it wants to
 * run next, while Receive collects input across chunks, finds whole requests and queues replies
 * with a delay. BurstSource builds the same NMEA and binary bursts without a Port, for a caller
 * that just wants the bytes. Tick counters, stream positions and due times belong to one object,
 * so two simulated receivers do not disturb each other. Configurations that cannot work throw
 * while the object is being built.
 */
#include "Internal.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

namespace gpssim {

// The defaults describe a unit that is deaf and mute: input is dropped, and time_point::max asks
// for no further tick.
void Behaviour::Receive(Port&, Clock::time_point, std::string_view) {}
Clock::time_point Behaviour::Tick(Port&, Clock::time_point) { return Clock::time_point::max(); }

namespace {

using std::chrono::milliseconds;

// Advances a once-a-period schedule without drifting, and without a catch-up burst after the
// thread was held up.
Clock::time_point NextDue(Clock::time_point& due, Clock::time_point now, Clock::duration period) {
    // A period of zero or less would leave the schedule standing still, so it falls back to one
    // second.
    if (period <= Clock::duration::zero()) period = milliseconds(1000);
    // A default-constructed due time marks the first call, which starts counting from now. Later
    // calls count from the previous due time: due at 10.000 s and run at 10.013 s, a one-second
    // period gives 11.000 s and not 11.013 s.
    due = (due == Clock::time_point{} ? now : due) + period;
    // After a long stall the missed periods are given up: due at 10 s but run at 13.5 s, the next
    // is 14.5 s, one burst instead of several in a row.
    if (due <= now) due = now + period;
    return due;
}

// Declared ahead because SentenceStream mixes these frames into its sentences before their
// definitions appear.
std::string BinaryBurst(BinaryProtocol protocol, std::uint32_t tick);
std::string RawxFrame(unsigned payloadBytes, std::uint32_t tick);

// What a receiver adds to or takes from its sentences (see NmeaReceiver).
struct Dressing {
    // DressingOf fills these fields by position, so their order and the order there have to change
    // together.
    bool survey = false;
    bool channelStatus = false;
    bool checksums = true;
    bool ubx = false;
    // Payload size of the RXM-RAWX frame that ends a burst; 0 leaves the frame out.
    unsigned ubxRawBytes = 0;
    bool garbleFirst = false;
    bool ashtech = false;
    bool cutFrames = false;
};

// Asking for raw bytes turns on ubx as well, because NextPieces adds the RAWX frame inside its ubx
// branch.
Dressing DressingOf(const NmeaReceiver& r) {
    return Dressing{r.survey,      r.channelStatus, r.checksums, r.ubx || r.ubxRawBytes > 0,
                    r.ubxRawBytes, r.garbleFirst,   r.ashtech,   r.cutFrames};
}

// Small deterministic generator for the cases' arbitrary bytes: every run the same.
std::uint32_t XorShift(std::uint32_t& x) {
    // The caller owns the state and passes it back in for the next number. A state of zero stays
    // zero, so the variety of the bytes rests on the seed.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// An Ashtech MCA line: its payload is binary measurement data up to the line end, so it holds
// any byte but CR and LF, '$' and '*' among them.
std::string AshtechLine(std::uint32_t tick) {
    // Mixing the tick into the seed gives each burst other bytes while a repeated run gives the
    // same ones.
    std::uint32_t x = 0x2545F491u ^ (tick * 0x9E3779B9u);
    std::string line = "$PASHR,MCA,";
    // The payload is 30 to 60 bytes long, since the remainder of 31 is 0 to 30. The 11 in the loop
    // below is the length of the "$PASHR,MCA," prefix.
    const std::size_t n = 30 + XorShift(x) % 31;
    // The loop watches the size and not a count of rounds, because a CR or LF drawn from the
    // generator is thrown away and another byte has to take its place.
    while (line.size() < 11 + n) {
        const char b = static_cast<char>(XorShift(x) & 0xFF);
        if (b != '\r' && b != '\n') line += b;
    }
    return line + "\r\n";
}

// A frame the receiver lost bytes of: `middle` drops a run from inside the payload, else the
// tail goes (checksum included).
std::string CutFrame(const std::string& frame, bool middle) {
    if (frame.size() < 16) return frame.substr(0, frame.size() / 2);
    // The 100-byte NAV-PVT frame keeps bytes 0 to 32 and goes on at 57, so 76 bytes remain. Its
    // length field still promises 92 payload bytes, which makes a reader run on into whatever
    // follows.
    if (middle) return frame.substr(0, frame.size() / 3) + frame.substr(frame.size() / 3 + 24);
    // Seven bytes are the two of a UBX checksum and five of payload: the 24-byte NAV-STATUS frame
    // shrinks to 17.
    return frame.substr(0, frame.size() - 7);
}

// Sentences (from a capture, from given lines, or the built-in cycle), one burst per period.
class SentenceStream {
public:
    // A default stream has no bursts and so plays the built-in cycle as talker GP. It also stands
    // in as a member until a constructor assigns the configured stream.
    SentenceStream() = default;
    SentenceStream(const std::string& file, const std::vector<std::string>& lines,
                   const std::vector<std::string>& cycleStarts, std::string talker,
                   Dressing dressing = {})
        : talker_(std::move(talker)), dressing_(dressing) {
        // A file wins over given lines. With neither, bursts_ stays empty, and that emptiness is
        // what makes NextPieces use the built-in cycle.
        if (!file.empty()) {
            std::string path = ResolveCapture(file);
            bursts_ = GroupBursts(CaptureSentences(ReadWholeFile(path)), cycleStarts);
            // An empty capture has to fail here, as it would otherwise be replaced by the built-in
            // cycle without a word.
            if (bursts_.empty()) throw std::runtime_error("no sentences in " + path);
        } else if (!lines.empty()) {
            bursts_ = GroupBursts(lines, cycleStarts);
        }
    }

    // Queues the next burst line by line, so that replies can go out between sentences. A
    // receiver still busy with the last burst drops this one, as real ones do when their
    // output outgrows the line.
    // `heard`: the program has the line at the receiver's settings as the burst goes out.
    void Emit(Port& port, bool heard) {
        // A dropped burst does not reach NextPieces, so neither next_ nor tick_ moves and the
        // capture goes on later without a gap.
        if (port.QueuedBytes() > 0) return;
        for (auto& piece : NextPieces(heard)) port.Send(std::move(piece));
    }

    // The next burst, in pieces that go out back to back (a reply may slip in between).
    std::vector<std::string> NextPieces(bool heard = true) {
        // Stored bursts repeat in a circle: with three of them, calls take 0, 1, 2 and then 0
        // again. The built-in cycle is made anew from the current time on each call.
        std::string burst = bursts_.empty()
                                ? BuiltinCycle(talker_, std::time(nullptr), dressing_.survey)
                                : bursts_[next_++ % bursts_.size()];
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < burst.size()) {
            std::size_t nl = burst.find('\n', start);
            // The newline stays with its line. A burst that does not end in one gives its
            // remainder as the last piece.
            std::size_t end = nl == std::string::npos ? burst.size() : nl + 1;
            lines.push_back(burst.substr(start, end - start));
            start = end;
        }
        // Text lines are added before checksums are stripped, so the status line is dressed like
        // the rest of the burst.
        if (dressing_.channelStatus) lines.push_back(ChannelStatusLine(tick_));
        // The line goes second, behind the first sentence. Taking the smaller of 1 and the size
        // keeps the insert position valid for an empty list too.
        if (dressing_.ashtech) lines.insert(lines.begin() + std::min<std::size_t>(1, lines.size()), AshtechLine(tick_));
        // This has to come before the UBX frames are inserted, so that binary frames are not
        // handed to a routine meant for sentences.
        if (!dressing_.checksums)
            for (auto& line : lines) line = WithoutChecksum(line);
        if (dressing_.ubx) {
            // NAV-PVT ahead of the sentences, NAV-STATUS after the first, RXM-RAWX at the end.
            const std::string frames = BinaryBurst(BinaryProtocol::Ubx, tick_);
            // BinaryBurst returns NAV-PVT and NAV-STATUS joined together. The first is 6 header
            // bytes, 92 of payload and 2 of checksum, so the split is at byte 100; a change of
            // order or size there must be made here as well.
            const std::size_t pvt = 8 + 92;
            std::string navPvt = frames.substr(0, pvt), navStatus = frames.substr(pvt);
            // The two remainders give a pattern of six bursts: ticks 0 and 2 cut NAV-PVT, 1 cuts
            // NAV-STATUS, 4 cuts both, and 3 and 5 leave both whole.
            if (dressing_.cutFrames && tick_ % 2 == 0) navPvt = CutFrame(navPvt, true);
            if (dressing_.cutFrames && tick_ % 3 == 1) navStatus = CutFrame(navStatus, false);
            lines.insert(lines.begin(), std::move(navPvt));
            // NAV-PVT already sits at index 0 and has moved the first sentence to 1, so index 2 is
            // the place right behind that sentence.
            lines.insert(lines.begin() + std::min<std::size_t>(2, lines.size()), std::move(navStatus));
            if (dressing_.ubxRawBytes) lines.push_back(RawxFrame(dressing_.ubxRawBytes, tick_));
        }
        // A burst sent while the program is not listening at the receiver's settings does not use
        // up the noise; it waits for the first one that is heard.
        if (dressing_.garbleFirst && !garbled_ && heard) {
            // Line noise, or a receiver still booting, on the first burst the program hears at
            // the receiver's rate: its first sentence comes through, then the noise hits and
            // every seventh byte of the rest arrives with its top bit flipped.
            garbled_ = true;
            // The count starts over in each piece, so bytes 3, 10, 17 and so on of every piece
            // after the first are hit. Because this step comes last, inserted binary frames are
            // damaged too.
            for (std::size_t k = 1; k < lines.size(); ++k)
                for (std::size_t i = 3; i < lines[k].size(); i += 7) lines[k][i] ^= '\x80';
        }
        ++tick_;
        return lines;
    }

private:
    std::string talker_ = "GP";
    Dressing dressing_;
    // Number of bursts built so far. It seeds the changing bytes and picks which frames are cut.
    std::uint32_t tick_ = 0;
    // Set once and not cleared, so a stream garbles a single burst in its life.
    bool garbled_ = false;
    std::vector<std::string> bursts_;
    // Counts bursts taken and not a position; the remainder by bursts_.size() gives the index.
    std::size_t next_ = 0;
};

// A capture's bytes as they are, a fixed number per period, looping.
class RawStream {
public:
    // Without a file the stream holds no bytes, and both Emit and Next then yield nothing.
    RawStream() = default;
    explicit RawStream(const std::string& file) {
        std::string path = ResolveCapture(file);
        bytes_ = CaptureRawBytes(ReadWholeFile(path));
        if (bytes_.empty()) throw std::runtime_error("no data in " + path);
    }
    void Emit(Port& port, std::size_t count) {
        // Up to one period's bytes may still be queued, unlike with sentences, so a stream at the
        // full line rate has no gaps. When more is waiting the period is skipped and pos_ stays,
        // leaving the capture unbroken.
        if (bytes_.empty() || count == 0 || port.QueuedBytes() >= count) return;
        port.Send(Next(count));
    }
    std::string Next(std::size_t count) {
        if (bytes_.empty()) return {};
        std::string chunk;
        chunk.reserve(count);
        // One chunk may run over the end of the capture, even several times. With 5 bytes,
        // position 3 and a count of 4, it takes bytes 3 and 4, then 0 and 1, and leaves position
        // 2. The remainder keeps pos_ inside the data, so each round takes at least one byte.
        while (chunk.size() < count) {
            std::size_t n = std::min(count - chunk.size(), bytes_.size() - pos_);
            chunk.append(bytes_, pos_, n);
            pos_ = (pos_ + n) % bytes_.size();
        }
        return chunk;
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

std::size_t PerPeriod(unsigned bytesPerSecond, unsigned baud, milliseconds period) {
    // Without a configured rate the line is filled: a byte costs ten bits with its start and stop
    // bit, so 4800 baud is 480 bytes a second, or 96 in a 200 ms period.
    std::size_t rate = bytesPerSecond ? bytesPerSecond : baud / 10;
    std::size_t n = rate * static_cast<std::size_t>(period.count()) / 1000;
    // Integer division can round a slow rate to nothing, such as 100 bytes a second over 5 ms. One
    // byte keeps the stream moving.
    return n ? n : 1;
}

// Sends a sentence burst or a run of raw capture bytes once a period and takes no notice of input.
// The choice is made at construction, and just the matching one of sentences_ and raw_ is filled.
class NmeaBehaviour : public Behaviour {
public:
    explicit NmeaBehaviour(const NmeaReceiver& cfg) : cfg_(cfg) {
        // Zero is the rate the silent and noise behaviours report, so a receiver that really sends
        // must have another.
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        if (cfg_.raw) {
            if (cfg_.file.empty()) throw std::invalid_argument("raw needs a file");
            raw_ = RawStream(cfg_.file);
        } else {
            sentences_ = SentenceStream(cfg_.file, cfg_.lines, cfg_.cycleStarts, cfg_.talker,
                                        DressingOf(cfg_));
        }
    }
    unsigned Baud() const override { return cfg_.baud; }
    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        if (cfg_.raw)
            raw_.Emit(port, PerPeriod(cfg_.rawBytesPerSecond, cfg_.baud, cfg_.period));
        else
            sentences_.Emit(port, port.AtReceiverSettings());
        // The schedule moves on whether or not the port was free to take the burst.
        return NextDue(due_, now, cfg_.period);
    }

private:
    NmeaReceiver cfg_;
    SentenceStream sentences_;
    RawStream raw_;
    Clock::time_point due_{};
};

// Both inherited defaults stay in place, so this unit sends nothing and ignores what it is sent.
class SilentBehaviour : public Behaviour {
public:
    unsigned Baud() const override { return 0; }
};

// Builds no bytes itself; it just tells its user through AlwaysNoise that the line carries noise
// at whatever rate is tried.
class NoiseBehaviour : public Behaviour {
public:
    unsigned Baud() const override { return 0; }
    bool AlwaysNoise() const override { return true; }
};

// Gathers input into lines, answers the version request in the manner cfg_.mode selects, and can
// send NMEA chatter once a second meanwhile. Events record requests and ignored lines even where
// no reply follows.
class MagellanBehaviour : public Behaviour {
public:
    explicit MagellanBehaviour(const MagellanReceiver& cfg) : cfg_(cfg) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        // With no chatter file this stream falls back to the built-in GP cycle.
        if (cfg_.chatter) chatter_ = SentenceStream(cfg_.chatterFile, {}, {}, "GP");
    }
    unsigned Baud() const override { return cfg_.baud; }

    void Receive(Port& port, Clock::time_point now, std::string_view bytes) override {
        // line_ outlives the call, so a request may arrive split over several chunks. CR is
        // skipped, which lets a line end in CR LF or in LF alone.
        for (char c : bytes) {
            if (c == '\n') {
                Line(port, now, line_);
                line_.clear();
            } else if (c == '$') {
                // A sentence starts at its '$' whatever came before it, as on the real units:
                // a leftover of some other protocol (a Garmin search's packet) must not
                // spoil the request that follows.
                if (!line_.empty()) port.Event("line-ignored");
                line_.assign(1, c);
            } else if (c != '\r') {
                line_ += c;
                // The 4097th byte discards the line. What follows it is gathered as a new line,
                // and a '$' starts a clean one.
                if (line_.size() > kMaxLine) {
                    line_.clear();
                    port.Event("line-overflow");
                }
            }
        }
    }

    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        if (!cfg_.chatter) return Clock::time_point::max();
        chatter_.Emit(port, port.AtReceiverSettings());
        return NextDue(due_, now, milliseconds(1000));
    }

private:
    static constexpr std::size_t kMaxLine = 4096;

    void Line(Port& port, Clock::time_point now, const std::string& line) {
        static const std::string kRequest = "$PMGNCMD,VERSION";
        // The checksum covers the text between '$' and '*', so neither of those is part of the
        // argument.
        std::string sum = NmeaChecksum("PMGNCMD,VERSION");
        // The request must match exactly, either bare or with its right checksum. A blank line is
        // passed over without an event.
        if (line != kRequest && line != kRequest + "*" + sum) {
            if (!line.empty()) port.Event("line-ignored");
            return;
        }
        // Recorded before the mode is looked at, so a unit that stays quiet still shows that it
        // was asked.
        port.Event("version-request");
        port.CountRequest();
        if (cfg_.mode == MagellanMode::None) return;

        // The whole answer is one string, in the order acknowledgement, END or UNA, version, so a
        // single delay applies to it and its lines stay together.
        std::string reply;
        // Carries the checksum of the request, and is sent even if the request came without one.
        if (cfg_.checksumAck) reply += NmeaSentence("PMGNCSM," + sum) + "\r\n";
        if (cfg_.mode == MagellanMode::End) reply += NmeaSentence("PMGNCMD,END") + "\r\n";
        if (cfg_.mode == MagellanMode::Una) reply += NmeaSentence("PMGNCMD,UNA") + "\r\n";
        // A configured line is used as it stands, which allows a reply with a missing or wrong
        // checksum; otherwise the sentence is built around cfg_.version.
        std::string version =
            cfg_.versionLine.empty() ? NmeaSentence("PMGNVER," + cfg_.version) : cfg_.versionLine;
        switch (cfg_.mode) {
            case MagellanMode::Space: reply += " " + version + "\r\n"; break;
            case MagellanMode::Lower:
                // Lowering comes after the sentence is finished, so the checksum is still that of
                // the text before it was lowered. The unsigned cast is needed because tolower is
                // undefined for negative values.
                for (char& c : version) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                reply += version + "\r\n";
                break;
            // The line ends in CR alone, so a reader that waits for LF does not see it finished.
            case MagellanMode::NoEol: reply += version + "\r"; break;
            // End and Una land here as well: their extra line is already in the reply and the
            // version follows normally.
            default: reply += version + "\r\n"; break;
        }
        port.Event("version-reply");
        port.SendLater(std::move(reply), cfg_.replyDelay, now);
    }

    MagellanReceiver cfg_;
    std::string line_;
    SentenceStream chatter_;
    Clock::time_point due_{};
};

// Garmin packet ids and transfer commands the unit serves.
enum : std::uint8_t {
    kAck = 6,
    kCommand = 10,
    kXferComplete = 12,
    kDateTime = 14,
    kPosition = 17,
    kRecords = 27,
    kWaypoint = 35,
    kNak = 21,
    kProtocolArray = 253,
    kProductRequest = 254,
    kProductData = 255,
};
// These travel as two bytes, low byte first, in a kCommand packet. Command handles a value it has
// no case for like the abort.
enum : std::uint16_t {
    kCmdAbort = 0,
    kCmdAlmanac = 1,
    kCmdPosition = 2,
    kCmdProximity = 3,
    kCmdRoutes = 4,
    kCmdTime = 5,
    kCmdTracks = 6,
    kCmdWaypoints = 7,
};

// Writes the low byte first and drops bits above 16: 0x1234 becomes 34 12.
void PutU16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void PutI32(std::string& s, std::int32_t v) {
    // Going through the unsigned type makes the shifts well defined for negative values: -2 is
    // written as FE FF FF FF.
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xFF);
}
template <typename T>
void PutRaw(std::string& s, T v) {  // the unit's floats are little-endian IEEE, like ours
    char b[sizeof(T)];
    // The type of the argument decides the field's width, 4 bytes for float and 8 for double, so a
    // changed literal changes the packet layout.
    std::memcpy(b, &v, sizeof(T));
    s.append(b, sizeof(T));
}

// Plays a unit that acknowledges a packet and then sends what it asked for. Bytes go through
// reader_ to Packet, which logs, checks the configured fault and dispatches; replies leave through
// Send, which also remembers them for a resend. The Binary fault replaces all this with an endless
// capture.
class GarminBehaviour : public Behaviour {
public:
    explicit GarminBehaviour(const GarminReceiver& cfg) : cfg_(cfg) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        if (cfg_.fault == GarminFault::Binary)
            raw_ = RawStream(cfg_.binaryFile.empty() ? std::string("garmin18x-bin.log") : cfg_.binaryFile);
    }
    unsigned Baud() const override { return cfg_.baud; }

    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        if (cfg_.fault != GarminFault::Binary) return Clock::time_point::max();
        // A rate of 0 means the full line: 9600 baud gives 960 bytes a second.
        raw_.Emit(port, PerPeriod(0, cfg_.baud, milliseconds(1000)));
        return NextDue(due_, now, milliseconds(1000));
    }

    void Receive(Port& port, Clock::time_point now, std::string_view bytes) override {
        if (cfg_.fault == GarminFault::Binary) {
            port.Event("ignored");
            return;
        }
        // Bytes in this time do not reach the reader, so a packet that straddles its end arrives
        // without its beginning.
        if (now - port.Started() < cfg_.deafFor) {
            port.Event("ignored-deaf");
            return;
        }
        for (char c : bytes) {
            auto r = reader_.Feed(static_cast<std::uint8_t>(c));
            if (reader_.overflowed) {
                // The reader leaves this flag set, so it has to be cleared here; otherwise one
                // overflow would be reported again for each later byte.
                reader_.overflowed = false;
                port.Event("frame-overflow");
            }
            // Handled inside the loop, because one chunk may hold several packets.
            if (r.complete) Packet(port, now, r.packet);
        }
    }

private:
    void Send(Port& port, Clock::time_point now, std::uint8_t id, std::string data, bool resend = false) {
        // Corrupt spoils every packet. CorruptOnce spoils the first sending and lets the repeat
        // through whole, so a host that answers with a NAK gets its data.
        bool bad = cfg_.fault == GarminFault::Corrupt ||
                   (cfg_.fault == GarminFault::CorruptOnce && !resend);
        port.SendLater(GarminFrame(id, data, bad), cfg_.replyDelay, now);
        // One packet is kept per id, the latest: after ten waypoints a NAK for id 35 repeats the
        // tenth. The move has to come after the frame is built from the data.
        lastSent_[id] = std::move(data);
    }
    void Ack(Port& port, Clock::time_point now, std::uint8_t id) {
        if (cfg_.fault == GarminFault::NoAck) return;
        // The braces build a string of two characters, the id and a zero byte; a string literal
        // would have stopped at the zero.
        Send(port, now, kAck, std::string{static_cast<char>(id), '\0'});
    }
    // Unlike Ack, this is sent under the NoAck fault as well.
    void Nak(Port& port, Clock::time_point now, std::uint8_t id) {
        Send(port, now, kNak, std::string{static_cast<char>(id), '\0'});
    }

    static std::string Hex2(std::uint8_t v) { return Hex(std::string(1, static_cast<char>(v))); }

    void Packet(Port& port, Clock::time_point now, const GarminPacket& p) {
        // The refusal names the id as received, and the packet is not counted or acted upon.
        if (!p.checksumOk) {
            port.Event("bad-checksum");
            Nak(port, now, p.id);
            return;
        }
        // Neither an ACK nor a NAK is acknowledged, or both sides would go on answering each
        // other.
        if (p.id == kAck) {
            port.Event("ack-received");
            return;
        }
        if (p.id == kNak) {
            port.Event("nak-received");
            // A NAK without data names no packet, so nothing is repeated. The cast matters: an id
            // above 127 read as a signed char would not give the id the map is keyed by.
            auto it = p.data.empty() ? lastSent_.end()
                                     : lastSent_.find(static_cast<std::uint8_t>(p.data[0]));
            if (it != lastSent_.end()) {
                port.Event("resend");
                // Passing true marks a repeat, which is what lets a CorruptOnce unit send it
                // intact. The data is passed as a copy, so storing it again does not disturb the
                // entry being read.
                Send(port, now, it->first, it->second, true);
            }
            return;
        }
        if (p.id == kProductRequest) {
            port.Event("product-request");
            port.CountRequest();
        } else if (p.id == kCommand) {
            // The number comes low byte first, so 07 00 is command 7. A command packet too short
            // to hold one is logged as 65535, then acknowledged but not carried out.
            unsigned cmd = p.data.size() >= 2 ? static_cast<unsigned char>(p.data[0]) |
                                                    static_cast<unsigned char>(p.data[1]) << 8
                                              : 0xFFFF;
            port.Event("command " + std::to_string(cmd));
        } else {
            port.Event("packet " + Hex2(p.id));
        }
        // Checked after the events and the request count, so a refused request still shows up
        // there.
        if (cfg_.fault == GarminFault::Reject) {
            port.Event("rejected");
            Nak(port, now, p.id);
            return;
        }
        // The acknowledgement is queued ahead of the data. Under NoAck it is left out and the data
        // follows all the same.
        Ack(port, now, p.id);
        if (p.id == kProductRequest) {
            Send(port, now, kProductData, ProductData());
            if (cfg_.protocolArray) Send(port, now, kProtocolArray, ProtocolArray());
        } else if (p.id == kCommand && p.data.size() >= 2) {
            Command(port, now, static_cast<unsigned char>(p.data[0]) |
                                   static_cast<unsigned char>(p.data[1]) << 8);
        }
    }

    std::string ProductData() const {
        std::string d;
        PutU16(d, cfg_.productId);
        PutU16(d, cfg_.softwareVersion);
        d += cfg_.description;
        if (cfg_.terminateDescription) d += '\0';
        // A Garmin packet has one byte for its size, hence 255. A description that is too long
        // loses its end and with it the terminator.
        if (d.size() > 255) d.resize(255);
        return d;
    }

    static std::string ProtocolArray() {
        // What a GPSmap 76-class handheld reports: link, command, waypoint, route, track,
        // proximity, almanac, date/time and position protocols with their data types.
        static const std::pair<char, unsigned> kProtocols[] = {
            {'P', 0},   {'L', 1},   {'A', 10},  {'A', 100}, {'D', 108}, {'A', 201},
            {'D', 202}, {'D', 108}, {'D', 210}, {'A', 301}, {'D', 310}, {'D', 301},
            {'A', 400}, {'D', 108}, {'A', 500}, {'D', 501}, {'A', 600}, {'D', 600},
            {'A', 700}, {'D', 700}, {'A', 800}, {'D', 800}};
        std::string d;
        // Each entry is a tag and a 16-bit number, three bytes with no padding, 66 for the 22
        // entries. The order carries meaning: a D entry belongs to the A entry before it, and the
        // first D108 is the layout Waypoint writes.
        for (auto [tag, n] : kProtocols) {
            d += tag;
            PutU16(d, n);
        }
        return d;
    }

    static std::int32_t Semicircles(double degrees) {
        // A semicircle is 180 degrees divided by 2^31, so 90 degrees becomes 1073741824. The angle
        // must stay below 180, which would give 2^31, one more than the type holds.
        return static_cast<std::int32_t>(std::lround(degrees * 2147483648.0 / 180.0));
    }

    // Writes a D108 record field by field: 48 fixed bytes, then six strings that each end in a
    // zero byte. The fields follow one another without padding, so order and widths are the
    // format.
    std::string Waypoint(unsigned n) const {
        std::string d;
        d += '\0';                     // class: user waypoint
        d += static_cast<char>(0xFF);  // colour: default
        d += '\0';                     // display: symbol and name
        d += static_cast<char>(0x60);  // attributes
        PutU16(d, 18);                 // symbol: waypoint dot
        d.append(6, '\0');
        d.append(12, static_cast<char>(0xFF));  // subclass: none
        // Both coordinates move by a thousandth of a degree per waypoint, which keeps the
        // positions apart.
        PutI32(d, Semicircles(48.1173 + 0.001 * n));
        PutI32(d, Semicircles(11.5167 + 0.001 * n));
        PutRaw(d, 545.4f);   // altitude
        PutRaw(d, 1.0e25f);  // depth: unknown
        PutRaw(d, 0.0f);     // proximity distance
        d += "  ";           // state
        d += "  ";           // country
        char ident[16];
        // Names count from one, so index 0 becomes SIM001. The buffer also holds the ten digits of
        // the largest 32-bit number.
        std::snprintf(ident, sizeof ident, "SIM%03u", n + 1);
        d += ident;
        d += '\0';
        d += "Simulated waypoint";
        d += '\0';
        d.append(4, '\0');  // facility, city, address, cross road
        return d;
    }

    void Records(Port& port, Clock::time_point now, unsigned count) {
        std::string d;
        PutU16(d, count);
        Send(port, now, kRecords, d);
    }
    void Complete(Port& port, Clock::time_point now, unsigned cmd) {
        std::string d;
        // Repeats the command number, so that the host can tell which transfer has ended.
        PutU16(d, cmd);
        Send(port, now, kXferComplete, d);
    }

    void Command(Port& port, Clock::time_point now, unsigned cmd) {
        switch (cmd) {
            case kCmdWaypoints:
                // The count announced here must match the packets sent below, so both come from
                // cfg_.waypoints. Three waypoints make five packets: the count, the three records
                // and the completion.
                Records(port, now, cfg_.waypoints);
                for (unsigned i = 0; i < cfg_.waypoints; ++i) Send(port, now, kWaypoint, Waypoint(i));
                Complete(port, now, cmd);
                break;
            case kCmdAlmanac:
            case kCmdProximity:
            case kCmdRoutes:
            case kCmdTracks:
                // With nothing to offer, the unit still announces zero records and completes, so
                // the host is not left waiting.
                Records(port, now, 0);
                Complete(port, now, cmd);
                break;
            case kCmdTime: {
                std::time_t t = std::time(nullptr);
                std::tm tm {};
                // The time goes out in UTC. The C library counts months from 0 and years from
                // 1900, hence the additions below; the hour takes two bytes while minute and
                // second take one.
                gmtime_r(&t, &tm);
                std::string d;
                d += static_cast<char>(tm.tm_mon + 1);
                d += static_cast<char>(tm.tm_mday);
                PutU16(d, static_cast<unsigned>(tm.tm_year + 1900));
                PutU16(d, static_cast<unsigned>(tm.tm_hour));
                d += static_cast<char>(tm.tm_min);
                d += static_cast<char>(tm.tm_sec);
                Send(port, now, kDateTime, d);
                break;
            }
            case kCmdPosition: {
                std::string d;
                // This packet wants radians as doubles, not the semicircles of a waypoint; 48.1173
                // degrees is about 0.8398. It is the position Waypoint gives for index 0.
                PutRaw(d, 48.1173 * M_PI / 180.0);
                PutRaw(d, 11.5167 * M_PI / 180.0);
                Send(port, now, kPosition, d);
                break;
            }
            default:  // abort, power off, PVT on/off...: the acknowledgement is all
                break;
        }
    }

    GarminReceiver cfg_;
    GarminFrameReader reader_;
    // The last data sent under each packet id, held for a host that answers with a NAK.
    std::map<std::uint8_t, std::string> lastSent_;
    RawStream raw_;
    Clock::time_point due_{};
};

// One period's frames of a receiver in binary mode, with the time of day where the protocol
// carries one, so that successive bursts differ as a real receiver's do.
std::string BinaryBurst(BinaryProtocol protocol, std::uint32_t tick) {
    std::string out;
    switch (protocol) {
        case BinaryProtocol::Ubx: {
            std::string pvt(92, '\0');
            // Time of week in milliseconds, one second further per tick whatever the period is:
            // tick 3 gives 3000, stored low byte first as B8 0B 00 00.
            const std::uint32_t itow = tick * 1000;
            for (int i = 0; i < 4; ++i) pvt[i] = static_cast<char>((itow >> (8 * i)) & 0xFF);
            pvt[20] = 3;     // fix type: 3D
            pvt[23] = 8;     // satellites used
            std::string status(16, '\0');
            // The same fix type as in NAV-PVT, so the two frames of a burst agree.
            status[4] = 3;
            // SentenceStream splits this output at byte 100, so NAV-PVT has to come first and keep
            // its 92 bytes of payload.
            out += UbxFrame(0x01, 0x07, pvt);
            out += UbxFrame(0x01, 0x03, status);
            break;
        }
        case BinaryProtocol::Sirf: {
            std::string nav(41, '\0');
            nav[0] = 2;   // Measured Navigation Data Out
            nav[28] = 8;  // satellites in the solution
            std::string clock(20, '\0');
            clock[0] = 7;  // Clock Status Data
            // SiRF numbers go high byte first, the reverse of UBX: tick 258 is written as 00 00 01
            // 02.
            for (int i = 0; i < 4; ++i) clock[3 + i] = static_cast<char>((tick >> (8 * (3 - i))) & 0xFF);
            out += SirfFrame(nav);
            out += SirfFrame(clock);
            break;
        }
        case BinaryProtocol::Rtcm3: {
            // Message 1005 as the standard's example gives it, then a GPS MSM7 (1077) whose
            // body is filler: only its frame matters to a listener.
            const unsigned char station[] = {0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98, 0x0E,
                                             0xDE, 0xEF, 0x34, 0xB4, 0xBD, 0x62, 0xAC,
                                             0x09, 0x41, 0x98, 0x6F, 0x33};
            out += Rtcm3Frame(std::string(reinterpret_cast<const char*>(station), sizeof station));
            std::string msm(60, '\0');
            // The message number fills the first 12 bits: 1077 is 0x435, so the bytes are 43 and
            // 50 in hex.
            msm[0] = static_cast<char>(1077 >> 4);
            msm[1] = static_cast<char>((1077 & 0x0F) << 4);
            // The low byte of the tick is what makes successive frames differ; it comes round
            // again after 256 bursts.
            msm[5] = static_cast<char>(tick & 0xFF);
            out += Rtcm3Frame(msm);
            break;
        }
    }
    return out;
}

// Raw measurements: a frame as large as asked, its bytes every value a measurement can hold
// ('$', CR and LF among them), different every burst.
std::string RawxFrame(unsigned payloadBytes, std::uint32_t tick) {
    std::string payload(payloadBytes, '\0');
    // The tick is part of the seed, so bursts differ from one another but not from run to run.
    std::uint32_t x = 0x9E3779B9u ^ tick;
    for (auto& b : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x & 0xFF);
    }
    return UbxFrame(0x02, 0x15, payload);
}

void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Reads a number stored low byte first: D0 08 gives 0x08D0. Nothing is checked here, so the caller
// must know that the bytes are there and ask for four at most.
std::uint32_t GetLe(std::string_view s, std::size_t at, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
    return v;
}

// Cuts UBX or SiRF binary frames out of bytes that arrive in any chunking, with garbage in
// between. Whatever is kept is at most one frame of the largest size taken.
class BinaryFrameReader {
public:
    struct Item {
        enum class Kind { Frame, BadCheck, TooLong } kind;
        // Empty unless the kind is Frame.
        std::string body;  // UBX: class, id, payload; SiRF: the payload (message id first)
    };

    // Any protocol but UBX is read as SiRF. BinaryBehaviour returns before feeding when it plays
    // an RTCM3 source.
    explicit BinaryFrameReader(BinaryProtocol protocol) : ubx_(protocol == BinaryProtocol::Ubx) {}

    std::vector<Item> Feed(std::string_view bytes) {
        std::vector<Item> out;
        buffer_.append(bytes);
        const std::string_view sync = ubx_ ? std::string_view("\xB5\x62", 2) : std::string_view("\xA0\xA2", 2);
        const std::size_t header = ubx_ ? 6 : 4;
        const std::size_t trailer = ubx_ ? 2 : 4;
        // A view into buffer_, so the buffer must not change until the loop has ended; bodies are
        // copied out for the same reason.
        std::string_view b = buffer_;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t at = b.find(sync, pos);
            if (at == std::string_view::npos) {
                // Keep a first sync byte that may be completed by the next chunk (but not the
                // last byte of a frame just taken).
                pos = pos < b.size() && b.back() == sync[0] ? b.size() - 1 : b.size();
                break;
            }
            pos = at;
            // Leaving with pos at the sync keeps the partial frame in the buffer for the next
            // chunk.
            if (b.size() - pos < header) break;
            // UBX has its length at offset 4, low byte first; SiRF has it at offset 2, high byte
            // first.
            const std::size_t length =
                ubx_ ? GetLe(b, pos + 4, 2)
                     : (std::size_t{static_cast<unsigned char>(b[pos + 2])} << 8) |
                           static_cast<unsigned char>(b[pos + 3]);
            // Waiting for a false length such as 65535 would swallow the real frames behind it.
            // Stepping one byte on resumes the search just past the first sync byte.
            if (length > kMaxPayload) {
                out.push_back({Item::Kind::TooLong, {}});
                ++pos;
                continue;
            }
            // The length is plausible but the rest has not arrived, so the frame waits in the
            // buffer.
            if (b.size() - pos < header + length + trailer) break;
            if (Intact(b.substr(pos, header + length + trailer), length)) {
                std::string body;
                // The length field is left out because the body's size gives it. A UBX body thus
                // holds at least class and id, which BinaryBehaviour reads without checking.
                if (ubx_)
                    body = std::string(b.substr(pos + 2, 2)) + std::string(b.substr(pos + 6, length));
                else
                    body = b.substr(pos + 4, length);
                out.push_back({Item::Kind::Frame, std::move(body)});
                pos += header + length + trailer;
            } else {
                // Look for a frame starting inside this one: the sync may have been garbage.
                out.push_back({Item::Kind::BadCheck, {}});
                ++pos;
            }
        }
        // Drops what has been dealt with in one go. It also invalidates the view b, so it has to
        // come after the loop.
        buffer_.erase(0, pos);
        return out;
    }

private:
    // Larger than anything the receivers take (a CFG-VALSET of 64 keys is 772 bytes); a length
    // above it is garbage, not a frame to wait for.
    static constexpr std::size_t kMaxPayload = 1024;

    // Expects exactly one frame with header and trailer. UBX keeps two running sums over class,
    // id, length and payload: 0A 04 00 00 ends with 0E 34. SiRF keeps a 15-bit sum of the payload,
    // sent high byte first and followed by two fixed end bytes.
    bool Intact(std::string_view frame, std::size_t length) const {
        if (ubx_) {
            unsigned a = 0, c = 0;
            for (std::size_t i = 2; i < 6 + length; ++i) {
                a = (a + static_cast<unsigned char>(frame[i])) & 0xFF;
                c = (c + a) & 0xFF;
            }
            return static_cast<unsigned char>(frame[6 + length]) == a &&
                   static_cast<unsigned char>(frame[7 + length]) == c;
        }
        unsigned sum = 0;
        for (std::size_t i = 4; i < 4 + length; ++i) sum = (sum + static_cast<unsigned char>(frame[i])) & 0x7FFF;
        const unsigned got = static_cast<unsigned>(static_cast<unsigned char>(frame[4 + length])) << 8 |
                             static_cast<unsigned char>(frame[5 + length]);
        return got == sum && frame.substr(6 + length, 2) == std::string_view("\xB0\xB3", 2);
    }

    bool ubx_;
    std::string buffer_;
};

// What MON-VER reports per u-blox generation: software, hardware, extension strings.
struct UbxVersion {
    const char* software;
    const char* hardware;
    std::vector<const char*> extensions;
};
// Throws for a generation not in the table; the BinaryBehaviour constructor has already limited it
// to 6 to 10.
const UbxVersion& VersionOf(unsigned generation) {
    static const std::map<unsigned, UbxVersion> kVersions = {
        {6, {"7.03 (45969)", "00040007", {}}},
        {7, {"1.00 (59842)", "00070000", {"PROTVER 14.00"}}},
        {8, {"ROM CORE 3.01 (107888)", "00080000", {"FWVER=SPG 3.01", "PROTVER=18.00"}}},
        {9, {"EXT CORE 1.00 (61b2dd)", "00190000", {"ROM BASE 0x118B2060", "FWVER=HPG 1.13", "PROTVER=27.12"}}},
        {10, {"ROM SPG 5.10 (7b202e)", "000A0000", {"FWVER=SPG 5.10", "PROTVER=34.10"}}},
    };
    return kVersions.at(generation);
}

std::string Padded(const char* text, std::size_t size) {
    std::string s(text);
    // Fills with zero bytes to the fixed field width. A text longer than the field is cut and then
    // has no terminator.
    s.resize(size, '\0');
    return s;
}

enum : std::uint8_t {
    kUbxAck = 0x05,
    kUbxCfg = 0x06,
    kUbxMon = 0x0A,
    kUbxAckNak = 0x00,
    kUbxAckAck = 0x01,
    kUbxCfgPrt = 0x00,
    kUbxCfgCfg = 0x09,
    kUbxCfgValset = 0x8A,
    kUbxMonVer = 0x04,
};
enum : std::uint8_t {
    kSirfAck = 0x0B,
    kSirfNak = 0x0C,
    kSirfSwitchToNmea = 0x81,
};
// outProtoMask bits of CFG-PRT.
constexpr unsigned kOutProtUbx = 0x01;
constexpr unsigned kOutProtNmea = 0x02;

// Sends binary bursts, NMEA or both once a period and obeys the messages that change this. Input
// goes through reader_ to Ubx or Sirf; accepted changes go through SetOutput into two flags that
// the next Tick reads.
class BinaryBehaviour : public Behaviour {
public:
    explicit BinaryBehaviour(const BinaryReceiver& cfg) : cfg_(cfg), reader_(cfg.protocol) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        // Checked whatever the protocol, so a SiRF or RTCM3 configuration must also carry a
        // generation in this range.
        if (cfg_.generation < 6 || cfg_.generation > 10)
            throw std::invalid_argument("u-blox generation must be 6..10");
    }
    unsigned Baud() const override { return cfg_.baud; }

    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        // A burst still on the wire makes the receiver skip this one.
        if (port.QueuedBytes() == 0) {
            if (binaryOut_) port.Send(BinaryBurst(cfg_.protocol, tick_));
            if (nmeaOut_) {
                // Line by line, so that replies can go out between sentences.
                const std::string cycle = BuiltinCycle("GP", std::time(nullptr));
                std::size_t start = 0;
                while (start < cycle.size()) {
                    // A piece includes its newline. The search relies on the cycle ending in one,
                    // which is how start arrives at the cycle's size.
                    const std::size_t end = cycle.find('\n', start) + 1;
                    port.Send(cycle.substr(start, end - start));
                    start = end;
                }
            }
        }
        // Counts skipped bursts too, so the time in the frames keeps step with the periods.
        // SentenceStream stands still in that case.
        ++tick_;
        return NextDue(due_, now, cfg_.period);
    }

    void Receive(Port& port, Clock::time_point now, std::string_view bytes) override {
        if (cfg_.protocol == BinaryProtocol::Rtcm3) return;  // a corrections source listens to nothing
        for (auto& item : reader_.Feed(bytes)) {
            using Kind = BinaryFrameReader::Item::Kind;
            if (item.kind == Kind::BadCheck) {
                port.Event("bad-checksum");
            } else if (item.kind == Kind::TooLong) {
                port.Event("frame-overflow");
            } else if (cfg_.protocol == BinaryProtocol::Ubx) {
                Ubx(port, now, static_cast<std::uint8_t>(item.body[0]), static_cast<std::uint8_t>(item.body[1]),
                    std::string_view(item.body).substr(2));
            } else {
                Sirf(port, now, item.body);
            }
        }
    }

private:
    static constexpr auto kReplyDelay = milliseconds(20);

    // Replies go out later than the request by a fixed time, counted from when its bytes were
    // handled.
    void Reply(Port& port, Clock::time_point now, std::string bytes) {
        port.SendLater(std::move(bytes), kReplyDelay, now);
    }
    static std::string UbxAck(bool ack, std::uint8_t cls, std::uint8_t id) {
        // Names the class and id of the message being answered, so the host can match the answer
        // to its request.
        const char payload[] = {static_cast<char>(cls), static_cast<char>(id)};
        return UbxFrame(kUbxAck, ack ? kUbxAckAck : kUbxAckNak, std::string_view(payload, 2));
    }
    void Ack(Port& port, Clock::time_point now, std::uint8_t id, std::string before = {}) {
        port.Event("ubx-ack");
        // An answer given in before goes out in the same send as its acknowledgement, so nothing
        // can slip between the two.
        Reply(port, now, std::move(before) + UbxAck(true, kUbxCfg, id));
    }
    void Nak(Port& port, Clock::time_point now, std::uint8_t id) {
        port.Event("ubx-nak");
        Reply(port, now, UbxAck(false, kUbxCfg, id));
    }

    // The output protocols the host asked for on this unit's own port (UART1).
    void SetOutput(Port& port, bool ubx, bool nmea) {
        // Without nmeaAfterSwitch the unit acknowledges a change but goes on sending as before.
        if (!cfg_.nmeaAfterSwitch) return;
        // Reported when NMEA goes from off to on; repeating the setting adds no event.
        if (nmea && !nmeaOut_) port.Event("nmea-on");
        binaryOut_ = ubx;
        nmeaOut_ = nmea;
    }

    void Ubx(Port& port, Clock::time_point now, std::uint8_t cls, std::uint8_t id, std::string_view payload) {
        // Generations 6 to 8 are set up with CFG-PRT and CFG-CFG, 9 and 10 with CFG-VALSET. The
        // other family's message gets a NAK.
        const bool legacy = cfg_.generation <= 8;
        // With answersVersion off the poll falls through to the last branch and is logged as
        // ignored.
        if (cls == kUbxMon && id == kUbxMonVer && payload.empty() && cfg_.answersVersion) {
            port.Event("ubx-mon-ver");
            const UbxVersion& v = VersionOf(cfg_.generation);
            // Fixed fields of 30 and 10 bytes, then 30 for each extension: generation 8 has two of
            // them and answers with 100 bytes.
            std::string p = Padded(v.software, 30) + Padded(v.hardware, 10);
            for (const char* ext : v.extensions) p += Padded(ext, 30);
            Reply(port, now, UbxFrame(kUbxMon, kUbxMonVer, p));
        } else if (cls == kUbxCfg && id == kUbxCfgPrt && payload.size() <= 1) {
            port.Event("ubx-cfg-prt-poll");
            if (!cfg_.answersPortPoll) return;
            if (!legacy) return Nak(port, now, id);
            // The answer is the 20-byte layout the set branch below reads: mode at offset 4, rate
            // at 8, output mask at 14. A host can therefore change the mask and send the rest back
            // unaltered.
            std::string p;
            p += '\x01';  // UART1
            p += '\0';
            PutU16(p, 0);                   // txReady
            PutU32(p, 0x000008D0);          // 8 bits, no parity, 1 stop bit
            PutU32(p, cfg_.baud);
            PutU16(p, 0x0007);              // in: UBX, NMEA, RTCM
            PutU16(p, (binaryOut_ ? kOutProtUbx : 0) | (nmeaOut_ ? kOutProtNmea : 0));
            PutU16(p, 0);                   // flags
            PutU16(p, 0);
            // With no extra delay the answer and its ACK leave as one send. Otherwise the ACK
            // follows on its own, with both delays counted from the same moment.
            if (cfg_.pollAckDelay.count() == 0) return Ack(port, now, id, UbxFrame(kUbxCfg, kUbxCfgPrt, p));
            Reply(port, now, UbxFrame(kUbxCfg, kUbxCfgPrt, p));
            port.Event("ubx-ack");
            port.SendLater(UbxAck(true, kUbxCfg, id), kReplyDelay + cfg_.pollAckDelay, now);
        } else if (cls == kUbxCfg && id == kUbxCfgPrt) {
            if (!legacy || cfg_.refuses || payload.size() != 20) return Nak(port, now, id);
            const std::uint32_t mode = GetLe(payload, 4, 4);
            // For 0x08D0 the three shifts give 3 for eight data bits, 4 for no parity and 0 for
            // one stop bit. The mask 6 ignores the low bit of the parity field, so 4 and 5 both
            // count as none.
            const bool eightN1 = ((mode >> 6) & 3) == 3 && ((mode >> 9) & 6) == 4 && ((mode >> 12) & 3) == 0;
            // Settings for another port are acknowledged but change nothing here.
            const bool ownPort = payload[0] == 1;
            if (ownPort && (GetLe(payload, 8, 4) != cfg_.baud || !eightN1)) {
                // Accepting would move the unit's line away from the one the simulator keeps.
                port.Event("ubx-cfg-prt-refused");
                return Nak(port, now, id);
            }
            port.Event("ubx-cfg-prt");
            Ack(port, now, id);
            const std::uint32_t out = GetLe(payload, 14, 2);
            if (ownPort) SetOutput(port, out & kOutProtUbx, out & kOutProtNmea);
        } else if (cls == kUbxCfg && id == kUbxCfgValset) {
            Valset(port, now, payload);
        } else if (cls == kUbxCfg && id == kUbxCfgCfg) {
            // The payload is three 4-byte masks, to clear, to save and to load, with an optional
            // device byte behind them.
            if (legacy && !cfg_.refuses && (payload.size() == 12 || payload.size() == 13)) {
                port.Event("ubx-cfg-cfg");
                Ack(port, now, id);
                // Offset 4 is the save mask. The event is the whole effect, as nothing is stored.
                if (GetLe(payload, 4, 4) != 0) port.Event("saved");
            } else {
                Nak(port, now, id);
            }
        } else {
            port.Event("ubx-ignored");
        }
    }

    void Valset(Port& port, Clock::time_point now, std::string_view payload) {
        constexpr std::uint8_t kRam = 0x01, kBbr = 0x02, kFlash = 0x04;
        // The header is four bytes: version, layers and two more that are not looked at. Versions
        // 0 and 1 are taken.
        if (cfg_.generation <= 8 || cfg_.refuses || payload.size() < 4 || static_cast<unsigned char>(payload[0]) > 1)
            return Nak(port, now, kUbxCfgValset);
        const auto layers = static_cast<std::uint8_t>(payload[1]);
        if (!(layers & (kRam | kBbr | kFlash))) return Nak(port, now, kUbxCfgValset);
        // Every key is checked before anything is applied: one bad key refuses the message.
        std::optional<bool> ubx, nmea;
        for (std::size_t at = 4; at < payload.size();) {
            if (payload.size() - at < 4) return Nak(port, now, kUbxCfgValset);
            const std::uint32_t key = GetLe(payload, at, 4);
            // Bits 28 to 30 of a key give the size of its value: 0x10740001 has 1 there and so one
            // byte. Codes 0, 6 and 7 have no size, and without one the next key cannot be found.
            static const std::size_t kSizes[] = {0, 1, 1, 2, 4, 8, 0, 0};
            const std::size_t size = kSizes[(key >> 28) & 7];
            at += 4;
            if (size == 0 || payload.size() - at < size) return Nak(port, now, kUbxCfgValset);
            // The check above leaves at least one byte here. If a key appears twice, the later
            // value counts.
            const bool on = payload[at] != 0;
            at += size;
            switch (key) {
                case 0x10740001: ubx = on; break;   // CFG-UART1OUTPROT-UBX
                case 0x10740002: nmea = on; break;  // CFG-UART1OUTPROT-NMEA
                case 0x10760001: case 0x10760002:   // UART2
                case 0x10780001: case 0x10780002:   // USB
                    break;
                default: return Nak(port, now, kUbxCfgValset);
            }
        }
        port.Event("ubx-valset");
        Ack(port, now, kUbxCfgValset);
        // Only the RAM layer is the running configuration; BBR and Flash take effect at the
        // next start.
        if (layers & kRam) SetOutput(port, ubx.value_or(binaryOut_), nmea.value_or(nmeaOut_));
        if (layers & (kBbr | kFlash)) port.Event("saved");
    }

    void Sirf(Port& port, Clock::time_point now, std::string_view payload) {
        if (payload.empty() || static_cast<std::uint8_t>(payload[0]) != kSirfSwitchToNmea || switched_) {
            // Once talking NMEA the unit no longer understands its binary protocol.
            port.Event("sirf-ignored");
            return;
        }
        // The answer is binary and names the message it replies to, so it has to be built in SiRF
        // framing even when NMEA is to follow.
        auto answer = [&](std::uint8_t id) {
            const char p[] = {static_cast<char>(id), static_cast<char>(kSirfSwitchToNmea)};
            Reply(port, now, SirfFrame(std::string_view(p, 2)));
        };
        if (cfg_.refuses || payload.size() != 24) {
            port.Event("sirf-refused");
            return answer(kSirfNak);
        }
        // The rate is the last two bytes, high byte first: 12 C0 is 4800. Sixteen bits end at
        // 65535, so a unit configured for a faster line refuses every request.
        const unsigned rate = static_cast<unsigned>(static_cast<unsigned char>(payload[22])) << 8 |
                              static_cast<unsigned char>(payload[23]);
        if (rate != cfg_.baud) {
            port.Event("sirf-rate-refused");
            return answer(kSirfNak);
        }
        port.Event("sirf-switch-nmea");
        answer(kSirfAck);
        // The unit has acknowledged but stays in binary. switched_ remains false, so a repeated
        // request is acknowledged again.
        if (!cfg_.nmeaAfterSwitch) return;
        // There is no way back: after this, further binary input is logged as ignored.
        switched_ = true;
        SetOutput(port, false, true);
    }

    BinaryReceiver cfg_;
    BinaryFrameReader reader_;
    bool binaryOut_ = true;
    bool nmeaOut_ = false;
    bool switched_ = false;  // SiRF: now speaks NMEA
    std::uint32_t tick_ = 0;
    Clock::time_point due_{};
};

}  // namespace

// State kept from one burst to the next; the receiver's kind decides which of the members are
// used.
struct BurstSource::Impl {
    Receiver receiver;
    SentenceStream sentences;
    RawStream raw;
    std::uint32_t tick = 0;
    std::size_t patternPos = 0;
    // The fixed seed makes the noise the same in each run.
    std::mt19937 rng{12345};
};

// The noise rate matters for a NoiseReceiver alone. Noise and silence have no rate or period of
// their own, so baud_ and period_ keep their initial values for them.
BurstSource::BurstSource(const Receiver& receiver, unsigned noiseBytesPerSecond)
    : impl_(std::make_unique<Impl>()), noisePerSecond_(noiseBytesPerSecond) {
    impl_->receiver = receiver;
    if (const auto* n = std::get_if<NmeaReceiver>(&receiver)) {
        if (n->baud == 0) throw std::invalid_argument("baud must be above 0");
        baud_ = n->baud;
        period_ = n->period;
        if (n->raw) {
            if (n->file.empty()) throw std::invalid_argument("raw needs a file");
            impl_->raw = RawStream(n->file);
        } else {
            impl_->sentences = SentenceStream(n->file, n->lines, n->cycleStarts, n->talker, DressingOf(*n));
        }
    } else if (const auto* b = std::get_if<BinaryReceiver>(&receiver)) {
        if (b->baud == 0) throw std::invalid_argument("baud must be above 0");
        baud_ = b->baud;
        period_ = b->period;
    } else if (!std::holds_alternative<NoiseReceiver>(receiver) &&
               !std::holds_alternative<SilentReceiver>(receiver)) {
        // Magellan and Garmin configurations end up here, as their behaviour depends on requests
        // and this class takes no input.
        throw std::invalid_argument("only NMEA, binary, noise and silent receivers send on their own");
    }
    if (period_ <= std::chrono::milliseconds(0)) period_ = std::chrono::milliseconds(1000);
}

// Defaulted here because destroying or replacing the unique_ptr needs the complete Impl. A
// moved-from source has no Impl left, so Next must not be called on it.
BurstSource::~BurstSource() = default;
BurstSource::BurstSource(BurstSource&&) noexcept = default;
BurstSource& BurstSource::operator=(BurstSource&&) noexcept = default;

// Returns one period's bytes and moves the state on, so two calls give successive bursts. A silent
// receiver gives an empty string; heard matters just for the garbled first burst.
std::string BurstSource::Next(bool heard) {
    Impl& s = *impl_;
    std::string out;
    if (const auto* n = std::get_if<NmeaReceiver>(&s.receiver)) {
        if (n->raw) return s.raw.Next(PerPeriod(n->rawBytesPerSecond, n->baud, n->period));
        // The pieces are joined, since without a port no reply has to fit between them.
        for (auto& piece : s.sentences.NextPieces(heard)) out += piece;
    } else if (const auto* b = std::get_if<BinaryReceiver>(&s.receiver)) {
        out = BinaryBurst(b->protocol, s.tick++);
    } else if (const auto* junk = std::get_if<NoiseReceiver>(&s.receiver)) {
        // The rate scaled to the period: 960 bytes a second over 200 ms makes 192.
        const std::size_t count = noisePerSecond_ * static_cast<std::size_t>(period_.count()) / 1000;
        if (junk->pattern.empty()) return NoiseBytes(s.rng, count);
        for (std::size_t i = 0; i < count; ++i) {
            out += junk->pattern[s.patternPos];
            // The position carries over, so the pattern runs on across bursts: with three bytes
            // and a count of four, the next burst starts at index 1.
            s.patternPos = (s.patternPos + 1) % junk->pattern.size();
        }
    }
    return out;
}

std::unique_ptr<Behaviour> MakeBehaviour(const Receiver& receiver) {
    // One overload per receiver kind; std::visit must be able to call one for each kind in the
    // variant, so a new kind needs its own here. What the constructors throw reaches the caller.
    struct Maker {
        std::unique_ptr<Behaviour> operator()(const NmeaReceiver& r) const {
            return std::make_unique<NmeaBehaviour>(r);
        }
        std::unique_ptr<Behaviour> operator()(const SilentReceiver&) const {
            return std::make_unique<SilentBehaviour>();
        }
        std::unique_ptr<Behaviour> operator()(const NoiseReceiver&) const {
            return std::make_unique<NoiseBehaviour>();
        }
        std::unique_ptr<Behaviour> operator()(const MagellanReceiver& r) const {
            return std::make_unique<MagellanBehaviour>(r);
        }
        std::unique_ptr<Behaviour> operator()(const GarminReceiver& r) const {
            return std::make_unique<GarminBehaviour>(r);
        }
        std::unique_ptr<Behaviour> operator()(const BinaryReceiver& r) const {
            return std::make_unique<BinaryBehaviour>(r);
        }
    };
    return std::visit(Maker{}, receiver);
}

}  // namespace gpssim
