#include "Internal.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>

namespace gpssim {

void Behaviour::Receive(Port&, Clock::time_point, std::string_view) {}
Clock::time_point Behaviour::Tick(Port&, Clock::time_point) { return Clock::time_point::max(); }

namespace {

using std::chrono::milliseconds;

// Advances a once-a-period schedule without drifting, and without a catch-up burst after the
// thread was held up.
Clock::time_point NextDue(Clock::time_point& due, Clock::time_point now, Clock::duration period) {
    if (period <= Clock::duration::zero()) period = milliseconds(1000);
    due = (due == Clock::time_point{} ? now : due) + period;
    if (due <= now) due = now + period;
    return due;
}

std::string BinaryBurst(BinaryProtocol protocol, std::uint32_t tick);
std::string RawxFrame(unsigned payloadBytes, std::uint32_t tick);

// What a receiver adds to or takes from its sentences (see NmeaReceiver).
struct Dressing {
    bool survey = false;
    bool channelStatus = false;
    bool checksums = true;
    bool ubx = false;
    unsigned ubxRawBytes = 0;
};

// Sentences (from a capture, from given lines, or the built-in cycle), one burst per period.
class SentenceStream {
public:
    SentenceStream() = default;
    SentenceStream(const std::string& file, const std::vector<std::string>& lines,
                   const std::vector<std::string>& cycleStarts, std::string talker,
                   Dressing dressing = {})
        : talker_(std::move(talker)), dressing_(dressing) {
        if (!file.empty()) {
            std::string path = ResolveCapture(file);
            bursts_ = GroupBursts(CaptureSentences(ReadWholeFile(path)), cycleStarts);
            if (bursts_.empty()) throw std::runtime_error("no sentences in " + path);
        } else if (!lines.empty()) {
            bursts_ = GroupBursts(lines, cycleStarts);
        }
    }

    // Queues the next burst line by line, so that replies can go out between sentences. A
    // receiver still busy with the last burst drops this one, as real ones do when their
    // output outgrows the line.
    void Emit(Port& port) {
        if (port.QueuedBytes() > 0) return;
        std::string burst = bursts_.empty()
                                ? BuiltinCycle(talker_, std::time(nullptr), dressing_.survey)
                                : bursts_[next_++ % bursts_.size()];
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < burst.size()) {
            std::size_t nl = burst.find('\n', start);
            std::size_t end = nl == std::string::npos ? burst.size() : nl + 1;
            lines.push_back(burst.substr(start, end - start));
            start = end;
        }
        if (dressing_.channelStatus) lines.push_back(ChannelStatusLine(tick_));
        if (!dressing_.checksums)
            for (auto& line : lines) line = WithoutChecksum(line);
        if (dressing_.ubx) {
            // NAV-PVT ahead of the sentences, NAV-STATUS after the first, RXM-RAWX at the end.
            const std::string frames = BinaryBurst(BinaryProtocol::Ubx, tick_);
            const std::size_t pvt = 8 + 92;
            lines.insert(lines.begin(), frames.substr(0, pvt));
            lines.insert(lines.begin() + std::min<std::size_t>(2, lines.size()), frames.substr(pvt));
            if (dressing_.ubxRawBytes) lines.push_back(RawxFrame(dressing_.ubxRawBytes, tick_));
        }
        ++tick_;
        for (auto& piece : lines) port.Send(std::move(piece));
    }

private:
    std::string talker_ = "GP";
    Dressing dressing_;
    std::uint32_t tick_ = 0;
    std::vector<std::string> bursts_;
    std::size_t next_ = 0;
};

// A capture's bytes as they are, a fixed number per period, looping.
class RawStream {
public:
    RawStream() = default;
    explicit RawStream(const std::string& file) {
        std::string path = ResolveCapture(file);
        bytes_ = CaptureRawBytes(ReadWholeFile(path));
        if (bytes_.empty()) throw std::runtime_error("no data in " + path);
    }
    void Emit(Port& port, std::size_t count) {
        if (bytes_.empty() || count == 0 || port.QueuedBytes() >= count) return;
        std::string chunk;
        chunk.reserve(count);
        while (chunk.size() < count) {
            std::size_t n = std::min(count - chunk.size(), bytes_.size() - pos_);
            chunk.append(bytes_, pos_, n);
            pos_ = (pos_ + n) % bytes_.size();
        }
        port.Send(std::move(chunk));
    }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

std::size_t PerPeriod(unsigned bytesPerSecond, unsigned baud, milliseconds period) {
    std::size_t rate = bytesPerSecond ? bytesPerSecond : baud / 10;
    std::size_t n = rate * static_cast<std::size_t>(period.count()) / 1000;
    return n ? n : 1;
}

class NmeaBehaviour : public Behaviour {
public:
    explicit NmeaBehaviour(const NmeaReceiver& cfg) : cfg_(cfg) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        if (cfg_.raw) {
            if (cfg_.file.empty()) throw std::invalid_argument("raw needs a file");
            raw_ = RawStream(cfg_.file);
        } else {
            sentences_ = SentenceStream(cfg_.file, cfg_.lines, cfg_.cycleStarts, cfg_.talker,
                                        Dressing{cfg_.survey, cfg_.channelStatus, cfg_.checksums,
                                                 cfg_.ubx || cfg_.ubxRawBytes > 0, cfg_.ubxRawBytes});
        }
    }
    unsigned Baud() const override { return cfg_.baud; }
    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        if (cfg_.raw)
            raw_.Emit(port, PerPeriod(cfg_.rawBytesPerSecond, cfg_.baud, cfg_.period));
        else
            sentences_.Emit(port);
        return NextDue(due_, now, cfg_.period);
    }

private:
    NmeaReceiver cfg_;
    SentenceStream sentences_;
    RawStream raw_;
    Clock::time_point due_{};
};

class SilentBehaviour : public Behaviour {
public:
    unsigned Baud() const override { return 0; }
};

class NoiseBehaviour : public Behaviour {
public:
    unsigned Baud() const override { return 0; }
    bool AlwaysNoise() const override { return true; }
};

class MagellanBehaviour : public Behaviour {
public:
    explicit MagellanBehaviour(const MagellanReceiver& cfg) : cfg_(cfg) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
        if (cfg_.chatter) chatter_ = SentenceStream(cfg_.chatterFile, {}, {}, "GP");
    }
    unsigned Baud() const override { return cfg_.baud; }

    void Receive(Port& port, Clock::time_point now, std::string_view bytes) override {
        for (char c : bytes) {
            if (c == '\n') {
                Line(port, now, line_);
                line_.clear();
            } else if (c != '\r') {
                line_ += c;
                if (line_.size() > kMaxLine) {
                    line_.clear();
                    port.Event("line-overflow");
                }
            }
        }
    }

    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        if (!cfg_.chatter) return Clock::time_point::max();
        chatter_.Emit(port);
        return NextDue(due_, now, milliseconds(1000));
    }

private:
    static constexpr std::size_t kMaxLine = 4096;

    void Line(Port& port, Clock::time_point now, const std::string& line) {
        static const std::string kRequest = "$PMGNCMD,VERSION";
        std::string sum = NmeaChecksum("PMGNCMD,VERSION");
        if (line != kRequest && line != kRequest + "*" + sum) {
            if (!line.empty()) port.Event("line-ignored");
            return;
        }
        port.Event("version-request");
        port.CountRequest();
        if (cfg_.mode == MagellanMode::None) return;

        std::string reply;
        if (cfg_.checksumAck) reply += NmeaSentence("PMGNCSM," + sum) + "\r\n";
        if (cfg_.mode == MagellanMode::End) reply += NmeaSentence("PMGNCMD,END") + "\r\n";
        if (cfg_.mode == MagellanMode::Una) reply += NmeaSentence("PMGNCMD,UNA") + "\r\n";
        std::string version =
            cfg_.versionLine.empty() ? NmeaSentence("PMGNVER," + cfg_.version) : cfg_.versionLine;
        switch (cfg_.mode) {
            case MagellanMode::Space: reply += " " + version + "\r\n"; break;
            case MagellanMode::Lower:
                for (char& c : version) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                reply += version + "\r\n";
                break;
            case MagellanMode::NoEol: reply += version + "\r"; break;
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

void PutU16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void PutI32(std::string& s, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) s += static_cast<char>((u >> (8 * i)) & 0xFF);
}
template <typename T>
void PutRaw(std::string& s, T v) {  // the unit's floats are little-endian IEEE, like ours
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    s.append(b, sizeof(T));
}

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
        raw_.Emit(port, PerPeriod(0, cfg_.baud, milliseconds(1000)));
        return NextDue(due_, now, milliseconds(1000));
    }

    void Receive(Port& port, Clock::time_point now, std::string_view bytes) override {
        if (cfg_.fault == GarminFault::Binary) {
            port.Event("ignored");
            return;
        }
        if (now - port.Started() < cfg_.deafFor) {
            port.Event("ignored-deaf");
            return;
        }
        for (char c : bytes) {
            auto r = reader_.Feed(static_cast<std::uint8_t>(c));
            if (reader_.overflowed) {
                reader_.overflowed = false;
                port.Event("frame-overflow");
            }
            if (r.complete) Packet(port, now, r.packet);
        }
    }

private:
    void Send(Port& port, Clock::time_point now, std::uint8_t id, std::string data, bool resend = false) {
        bool bad = cfg_.fault == GarminFault::Corrupt ||
                   (cfg_.fault == GarminFault::CorruptOnce && !resend);
        port.SendLater(GarminFrame(id, data, bad), cfg_.replyDelay, now);
        lastSent_[id] = std::move(data);
    }
    void Ack(Port& port, Clock::time_point now, std::uint8_t id) {
        if (cfg_.fault == GarminFault::NoAck) return;
        Send(port, now, kAck, std::string{static_cast<char>(id), '\0'});
    }
    void Nak(Port& port, Clock::time_point now, std::uint8_t id) {
        Send(port, now, kNak, std::string{static_cast<char>(id), '\0'});
    }

    static std::string Hex2(std::uint8_t v) { return Hex(std::string(1, static_cast<char>(v))); }

    void Packet(Port& port, Clock::time_point now, const GarminPacket& p) {
        if (!p.checksumOk) {
            port.Event("bad-checksum");
            Nak(port, now, p.id);
            return;
        }
        if (p.id == kAck) {
            port.Event("ack-received");
            return;
        }
        if (p.id == kNak) {
            port.Event("nak-received");
            auto it = p.data.empty() ? lastSent_.end()
                                     : lastSent_.find(static_cast<std::uint8_t>(p.data[0]));
            if (it != lastSent_.end()) {
                port.Event("resend");
                Send(port, now, it->first, it->second, true);
            }
            return;
        }
        if (p.id == kProductRequest) {
            port.Event("product-request");
            port.CountRequest();
        } else if (p.id == kCommand) {
            unsigned cmd = p.data.size() >= 2 ? static_cast<unsigned char>(p.data[0]) |
                                                    static_cast<unsigned char>(p.data[1]) << 8
                                              : 0xFFFF;
            port.Event("command " + std::to_string(cmd));
        } else {
            port.Event("packet " + Hex2(p.id));
        }
        if (cfg_.fault == GarminFault::Reject) {
            port.Event("rejected");
            Nak(port, now, p.id);
            return;
        }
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
        for (auto [tag, n] : kProtocols) {
            d += tag;
            PutU16(d, n);
        }
        return d;
    }

    static std::int32_t Semicircles(double degrees) {
        return static_cast<std::int32_t>(std::lround(degrees * 2147483648.0 / 180.0));
    }

    std::string Waypoint(unsigned n) const {
        std::string d;
        d += '\0';                     // class: user waypoint
        d += static_cast<char>(0xFF);  // colour: default
        d += '\0';                     // display: symbol and name
        d += static_cast<char>(0x60);  // attributes
        PutU16(d, 18);                 // symbol: waypoint dot
        d.append(6, '\0');
        d.append(12, static_cast<char>(0xFF));  // subclass: none
        PutI32(d, Semicircles(48.1173 + 0.001 * n));
        PutI32(d, Semicircles(11.5167 + 0.001 * n));
        PutRaw(d, 545.4f);   // altitude
        PutRaw(d, 1.0e25f);  // depth: unknown
        PutRaw(d, 0.0f);     // proximity distance
        d += "  ";           // state
        d += "  ";           // country
        char ident[16];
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
        PutU16(d, cmd);
        Send(port, now, kXferComplete, d);
    }

    void Command(Port& port, Clock::time_point now, unsigned cmd) {
        switch (cmd) {
            case kCmdWaypoints:
                Records(port, now, cfg_.waypoints);
                for (unsigned i = 0; i < cfg_.waypoints; ++i) Send(port, now, kWaypoint, Waypoint(i));
                Complete(port, now, cmd);
                break;
            case kCmdAlmanac:
            case kCmdProximity:
            case kCmdRoutes:
            case kCmdTracks:
                Records(port, now, 0);
                Complete(port, now, cmd);
                break;
            case kCmdTime: {
                std::time_t t = std::time(nullptr);
                std::tm tm {};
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
            const std::uint32_t itow = tick * 1000;
            for (int i = 0; i < 4; ++i) pvt[i] = static_cast<char>((itow >> (8 * i)) & 0xFF);
            pvt[20] = 3;     // fix type: 3D
            pvt[23] = 8;     // satellites used
            std::string status(16, '\0');
            status[4] = 3;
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
            msm[0] = static_cast<char>(1077 >> 4);
            msm[1] = static_cast<char>((1077 & 0x0F) << 4);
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
    std::uint32_t x = 0x9E3779B9u ^ tick;
    for (auto& b : payload) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x & 0xFF);
    }
    return UbxFrame(0x02, 0x15, payload);
}

class BinaryBehaviour : public Behaviour {
public:
    explicit BinaryBehaviour(const BinaryReceiver& cfg) : cfg_(cfg) {
        if (cfg_.baud == 0) throw std::invalid_argument("baud must be above 0");
    }
    unsigned Baud() const override { return cfg_.baud; }
    Clock::time_point Tick(Port& port, Clock::time_point now) override {
        // A burst still on the wire makes the receiver skip this one.
        if (port.QueuedBytes() == 0) port.Send(BinaryBurst(cfg_.protocol, tick_));
        ++tick_;
        return NextDue(due_, now, cfg_.period);
    }

private:
    BinaryReceiver cfg_;
    std::uint32_t tick_ = 0;
    Clock::time_point due_{};
};

}  // namespace

std::unique_ptr<Behaviour> MakeBehaviour(const Receiver& receiver) {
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
