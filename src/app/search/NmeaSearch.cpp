// The NMEA search: listens on every usable port at six rates for NMEA sentences, sending
// nothing, and stops at the first port and rate that bring enough sentence starts.
#include <algorithm>
#include <optional>

#include "app/search/SearchContext.h"
#include "ui/Application.h"
#include "ui/ApplicationWait.h"
#include "util/GpsStrings.h"

namespace {

constexpr TSearchRate NmeaRates[] = {{4800, br4800},   {9600, br9600},   {19200, br19200},
                                     {38400, br38400}, {57600, br57600}, {115200, br115200}};
constexpr int NmeaWaits = 30;           // of 100 ms each, per rate
constexpr int NmeaWaitMs = 100;
constexpr std::size_t EchoLimit = 5000;  // characters of heard text shown after a find
// Before any "$GP" arrives only the last two bytes matter to the rule; past this size the
// rest is let go, so a device that floods without ever sending "$GP" cannot grow memory.
constexpr std::size_t UnmatchedLimit = 64 * 1024;

}  // namespace

void TNmeaListener::Clear() {
    RxText.clear();
    dollarGPairs_ = 0;
    gpHeard_ = false;
    gpStart_ = 0;
    last1_ = last2_ = 0;
}

void TNmeaListener::NmeaHandleByte(unsigned char byte) {
    const char c = static_cast<char>(byte);
    if (last1_ == '$' && c == 'G') ++dollarGPairs_;
    const bool completesGp = last2_ == '$' && last1_ == 'G' && c == 'P';
    last2_ = last1_;
    last1_ = c;
    if (gpHeard_) {
        // Nothing past the echo limit is ever shown; what follows only counts.
        if (RxText.size() < gpStart_ + EchoLimit) RxText.push_back(c);
    } else {
        RxText.push_back(c);
        if (completesGp) {
            gpHeard_ = true;
            gpStart_ = RxText.size() - 3;
        } else if (RxText.size() > UnmatchedLimit) {
            RxText.erase(0, RxText.size() - 2);
        }
    }
    if (gpHeard_) {
        SentenceCount = dollarGPairs_;
        if (SentenceCount > 2) NmeaFound = true;
    }
}

std::vector<std::string> NmeaEchoLines(const std::string& heard) {
    std::vector<std::string> lines;
    std::string echo;
    auto gp = heard.find("$GP");
    if (gp != std::string::npos) echo = heard.substr(gp, EchoLimit);
    // A line ends at a carriage return; the character after it is taken for the line feed of
    // the pair and dropped, whatever it is.
    std::size_t from = 0;
    for (auto cr = echo.find('\r'); cr != std::string::npos; cr = echo.find('\r', from)) {
        lines.push_back(echo.substr(from, cr - from));
        from = std::min(cr + 2, echo.size());
    }
    lines.push_back(echo.substr(from));
    return lines;
}

void TSearchContext::cp1DataAvail(ui::TObject*, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        std::int16_t c = cp1->ReadChar();
        if (c < 0) continue;
        Nmea.NmeaHandleByte(static_cast<unsigned char>(c));
        const auto b = static_cast<std::uint8_t>(c);
        Binary.Feed(&b, 1);
        TakeHeard();
    }
}

void TSearchContext::HearBurstOut() {
    for (int k = 0; k < 10 && !CancelRequested; ++k) {
        const std::uint64_t before = Binary.Position();
        WaitMs(NmeaWaitMs);
        if (Binary.Position() == before) break;
    }
    // A pause ends a maker's line, and the bytes of a frame under way are no frame.
    Binary.Idle();
    TakeHeard();
}

void TSearchContext::TakeHeard() {
    const TUtcTime now = UtcNow();
    TLexToken t;
    while (Binary.Next(t)) Receiver.Take(t, now);
}

namespace {

// The talkers of NMEA heard where the walk's rule found none, when no GP sentence was among
// them: a receiver of several satellite systems may say GN (or GL, GA, BD) only. "" when
// fewer than two valid sentences were heard, or GP ones were.
std::string OtherTalkers(const std::string& heard) {
    TNmeaFixReader reader;
    reader.Text(heard);
    int sentences = 0;
    std::string talkers;
    for (const auto& [talker, count] : reader.Talkers()) {
        if (talker == "GP") return {};
        sentences += count;
        talkers += (talkers.empty() ? "" : ", ") + talker;
    }
    return sentences >= 2 ? talkers : std::string();
}

}  // namespace

void TSearchContext::FindNmeaGps() {
    if (CancelRequested) return;
    hints_.clear();
    std::optional<ev::FixStatus> fix;
    auto rateStart = std::chrono::steady_clock::now();
    Emit(ev::SearchStarted{TSearchKind::NmeaSerial});
    cp1->OnDataAvail = [this](ui::TObject* s, std::int32_t count) { cp1DataAvail(s, count); };
    WalkSerialPorts({
        .kind = TSearchKind::NmeaSerial,
        .rates = NmeaRates,
        .beforeRate =
            [this, &rateStart] {
                Nmea.NmeaFound = false;
                Nmea.Clear();
                Binary.Clear();
                Receiver = TReceiverReader();
                rateStart = std::chrono::steady_clock::now();
            },
        .tryRate =
            [this, &fix, &rateStart](int port, const TSearchRate& rate) {
                for (int k = 1; k <= NmeaWaits; ++k) {
                    Emit(ev::Listening{k, NmeaWaits});
                    WaitMs(NmeaWaitMs);
                    if (Nmea.NmeaFound) {
                        ev::ReceiverFound found{.Search = TSearchKind::NmeaSerial,
                                                .Kind = TGpsKind::Nmea,
                                                .Connection = TConnection::Serial};
                        found.Number = port;
                        found.Rate = rate.baud;
                        found.Heard = NmeaEchoLines(Nmea.RxText);
                        TNmeaFixReader reader;
                        reader.Text(Nmea.RxText);
                        fix = ev::FixStatus{port, rate.baud, reader.Fix()};
                        HearBurstOut();
                        fix->Identity = Receiver.Identity();
                        fix->Health = Receiver.Health(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - rateStart));
                        Nmea.Clear();
                        Emit(found);
                        break;
                    }
                    ui::Application().ProcessMessages();
                    if (CancelRequested) break;
                }
                if (!Nmea.NmeaFound) {
                    Emit(ev::Missed{TSearchKind::NmeaSerial, port, rate.baud});
                    const std::string talkers = OtherTalkers(Nmea.RxText);
                    if (!talkers.empty())
                        hints_.push_back(ev::Hint{.Number = port, .Rate = rate.baud,
                                                  .Talkers = talkers});
                    // Frames beside sentences of another talker: NMEA output is on already,
                    // and only the frames need telling.
                    for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
                        const auto protocol = static_cast<TBinaryProtocol>(p);
                        if (Binary.Frames().Recognised(protocol))
                            hints_.push_back(ev::Hint{.Protocol = protocol,
                                                      .Number = port,
                                                      .Rate = rate.baud,
                                                      .BesideNmea = !talkers.empty()});
                    }
                }
            },
        .found = [this] { return Nmea.NmeaFound; },
    });
    // After the search's own lines, "Cancelled" included.
    if (fix) Emit(*fix);
    const std::vector<ev::Hint> hints = std::move(hints_);
    hints_.clear();
    for (const auto& hint : hints) Emit(hint);
}
