#include "app/search/QuickSearch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "commport/SerialLine.h"
#include "app/search/SearchContext.h"
#include "commport/CommPort.h"
#include "gps/BinaryFrames.h"
#include "gps/NmeaFix.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "gps/NmeaRateJudge.h"
#include "gps/StreamLexer.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t PreferredRates[] = {4800, 9600, 38400, 115200, 19200, 57600};
// Rates above the six that receivers are found at too: boards that power up at 460800, a
// receiver left at 230400 or 921600 by flight-control software. Tried after the six.
constexpr std::uint32_t FastRates[] = {230400, 460800, 921600};
// A port that sends nothing at all for this long at its first rate has no talker on it: a
// receiver at any rate puts bytes on the line.
constexpr milliseconds SilentAfter{2000};
// The most one rate is listened to, as long as the walk's window for it.
constexpr milliseconds RateWindow{3000};
// How often a worker looks at its port while it waits.
constexpr milliseconds LookEvery{50};
// A port with no NMEA listens this long again at each rate that heard bytes that are not
// text, for the frames of a binary protocol: a receiver sends a burst a second.
constexpr milliseconds BinaryListen{1200};
// Whole frames of a binary protocol this long after a rate was set, with no sentence beside
// them, are a receiver that sends no NMEA: its bursts come a second apart.
constexpr milliseconds BinaryAlone{1500};
// At a rate where whole frames were heard already, the listen for one more lasts up to this:
// frames of several kilobytes take seconds at 9600, and a receiver may send one a second.
constexpr milliseconds FramesListen{4000};
// Once NMEA is heard, the rest of the burst is read for the fix line, as long as the line
// keeps talking and no longer than this.
constexpr milliseconds BurstRest{1000};
constexpr milliseconds BurstGap{150};
// The most of a burst kept for the fix line: as much as the walk's echo shows.
constexpr std::size_t FixTextLimit = 5000;

// What the workers and the waiting caller share.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<TQuickPortResult> results;
    std::atomic<bool> stop{false};
    plat::HANDLE stopEvent = 0;  // set with `stop`, so that a worker's pause ends at once
    // The ports' search contexts while their exchanges run, each with the application its
    // thread serves: a stop cancels them and wakes their waits.
    std::vector<std::pair<TSearchContext*, ui::TApplication*>> exchanges;

    void Stop() {
        if (stop.exchange(true)) return;
        if (stopEvent) plat::SetEvent(stopEvent);
        std::lock_guard<std::mutex> lock(m);
        for (auto& [context, app] : exchanges) {
            context->CancelRequested = true;
            app->Wake();
        }
    }
};

// A context in `Shared::exchanges` while it lives.
class ExchangeRegistration {
public:
    ExchangeRegistration(Shared& shared, TSearchContext& context, ui::TApplication& app)
        : shared_(shared), context_(&context) {
        std::lock_guard<std::mutex> lock(shared_.m);
        shared_.exchanges.emplace_back(&context, &app);
        if (shared_.stop) context.CancelRequested = true;
    }
    ~ExchangeRegistration() {
        std::lock_guard<std::mutex> lock(shared_.m);
        auto& list = shared_.exchanges;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [this](const auto& e) { return e.first == context_; }),
                   list.end());
    }
    ExchangeRegistration(const ExchangeRegistration&) = delete;
    ExchangeRegistration& operator=(const ExchangeRegistration&) = delete;

private:
    Shared& shared_;
    TSearchContext* context_;
};

// The serial searches of the kind's chain that ask the receiver (Garmin's packets,
// Magellan's version request), in the chain's order; the NMEA listening is the quick
// search's own.
std::vector<TSearchKind> Exchanges(TGpsKind kind) {
    std::vector<TSearchKind> searches;
    for (const TChainStep& step : GpsKindEntry(kind).Chain)
        if (step.UsesPort && step.Search != TSearchKind::NmeaSerial)
            searches.push_back(step.Search);
    return searches;
}

class PortWorker {
public:
    PortWorker(TGpsKind kind, int number, Shared& shared)
        : kind_(kind), number_(number), shared_(shared) {}

    TQuickPortResult Run() {
        TQuickPortResult r;
        r.Event.Kind = kind_;
        r.Event.Number = number_;
        if (!Exchanges(kind_).empty()) {
            if (Exchange(r)) {
                r.Event.Result = TQuickOutcome::Found;
                r.Event.Exchanged = true;
                r.Event.Rate = r.Exchanged->Rate;
                return r;
            }
            if (shared_.stop) {
                r.Event.Result = TQuickOutcome::Stopped;
                return r;
            }
        }
        ListenForNmea(r);
        return r;
    }

private:
    // The kind's own exchange on this port alone, as the walk runs it there. The context runs
    // on this thread, which serves it as its UI thread: its port's workers hand their events
    // to this thread, not to the window's.
    bool Exchange(TQuickPortResult& r) {
        ui::TApplication local;
        local.SetUIThread(std::this_thread::get_id());
        const ui::ScopedThreadApplication scope(local);
        TCommPort port(nullptr);
        TSearchContext context(&port);
        context.OnlyPort = number_;
        const ExchangeRegistration registration(shared_, context, local);
        const ui::ScopedConnection seen = context.Events.Connect([&r](const TSearchEvent& e) {
            if (const auto* found = std::get_if<ev::ReceiverFound>(&e)) r.Exchanged = *found;
            else if (std::holds_alternative<ev::RateTried>(e)) ++r.Event.ExchangeRates;
            else if (const auto* message = std::get_if<ev::Message>(&e))
                r.Event.Messages.push_back(message->Text);
        });
        for (const TSearchKind search : Exchanges(kind_))
            if (context.RunSearch(search)) break;
        return r.Exchanged.has_value();
    }

    void ListenForNmea(TQuickPortResult& r) {
        if (!line_.OpenToListen(number_)) {
            r.Event.Result = TQuickOutcome::Unopenable;
            return;
        }
        auto rates = QuickRateOrder(line_.CurrentRate());
        r.Event.Result = TQuickOutcome::NotNmea;
        // Rates that heard frames of a binary protocol, whole or broken: a receiver in a
        // binary mode may be talking at one of them.
        std::vector<TBinaryRate> notText;
        // Rates ruled out: one burst rules a rate out, and one bad burst (line noise at
        // start-up, a receiver still booting) may be all there was against it.
        std::vector<std::uint32_t> secondLook;
        bool first = true;
        bool heard = false;
        bool startHeard = false;  // a '$' at some rate
        bool binaryOnly = false;
        for (std::size_t at = 0; at < rates.size(); ++at) {
            const std::uint32_t rate = rates[at];
            if (shared_.stop) {
                r.Event.Result = TQuickOutcome::Stopped;
                break;
            }
            if (!line_.SetRate(rate)) {
                // A driver that knows no such rate cannot have a receiver talking at it.
                r.Event.RatesRefused.push_back(rate);
                continue;
            }
            r.Event.RatesTried.push_back(rate);
            TNmeaRateJudge judge(rate, TNmeaRateJudge::THead::FirstLook);
            const TListenEnd end = Listen(judge, first);
            heard = heard || end.lineCarried;
            startHeard = startHeard || judge.SentenceStartHeard();
            if (end.verdict == TNmeaRateJudge::Verdict::Nmea) {
                Found(r, rate, judge);
                break;
            }
            if (end.binaryOnly) {
                // A receiver talks at one rate: this one, in a binary protocol alone.
                notText = {{rate, judge.Frames()}};
                binaryOnly = true;
                break;
            }
            // Frames, whole or broken, or a head of debris too long to wait for: a receiver in
            // a binary mode may be talking at this rate. Debris alone is a wrong rate, and a
            // frame start repeated with no frame's header a port of junk: neither is listened
            // to again for frames.
            if (judge.MayBeFrames()) notText.push_back({rate, judge.Frames()});
            if (end.verdict != TNmeaRateJudge::Verdict::Undecided) secondLook.push_back(rate);
            // The debris that ruled this rate out tells roughly what rate it was sent at: that
            // one is tried next.
            std::vector<std::uint32_t> remaining(rates.begin() + static_cast<std::ptrdiff_t>(at) + 1, rates.end());
            PreferRatesOfDebris(remaining, SenderRateOfDebris(sample_.data(), sample_.size(), rate), rate);
            std::copy(remaining.begin(), remaining.end(), rates.begin() + static_cast<std::ptrdiff_t>(at) + 1);
            if (shared_.stop) {
                r.Event.Result = TQuickOutcome::Stopped;
                break;
            }
            // Silence is nothing at all on the line: no byte, no break, no line error.
            if (first && !end.lineCarried) {
                r.Event.Result = TQuickOutcome::Silent;
                break;
            }
            first = false;
        }
        if (r.Event.RatesTried.empty() && r.Event.Result == TQuickOutcome::NotNmea)
            r.Event.Result = TQuickOutcome::Unopenable;
        // Every rate is out, but bytes were heard: the rates that were ruled out get one more
        // look each, in the order they were tried, so a receiver whose burst was garbled is
        // not lost. Only a port where a '$' was heard at some rate gets it: a port of junk,
        // or a receiver heard talking a binary protocol alone, does not.
        if (r.Event.Result == TQuickOutcome::NotNmea && heard && startHeard && !binaryOnly)
            for (std::uint32_t rate : secondLook) {
                if (shared_.stop || !line_.SetRate(rate)) break;
                TNmeaRateJudge judge(rate);
                if (Listen(judge, false).verdict == TNmeaRateJudge::Verdict::Nmea) {
                    Found(r, rate, judge);
                    break;
                }
            }
        // Only a port that has no NMEA is listened to again, so a find elsewhere never waits
        // for it: a whole burst at each such rate, for the frames of a binary protocol.
        if (r.Event.Result == TQuickOutcome::NotNmea)
            for (const TBinaryRate& at : notText) {
                if (shared_.stop || !line_.SetRate(at.rate)) break;
                reading_.Clear();
                // Frames already heard whole at this rate count too. Where there were some,
                // the receiver may send frames longer than a burst's time at this rate: it
                // is given longer, up to a bound, to send one more; debris alone gets a burst.
                const bool sawFrames = at.heard.Any();
                const milliseconds listen = sawFrames ? FramesListen : BinaryListen;
                const auto recognised = [this, &at](TBinaryProtocol p) {
                    return reading_.Frames().Frames(p) + at.heard.Frames(p) >=
                           TBinaryRecogniser::FramesToRecognise;
                };
                const auto any = [&recognised] {
                    for (std::size_t p = 0; p < BinaryProtocolCount; ++p)
                        if (recognised(static_cast<TBinaryProtocol>(p))) return true;
                    return false;
                };
                ReadOn(listen, listen, any);
                if (!any()) continue;
                for (std::size_t p = 0; p < BinaryProtocolCount; ++p) {
                    const auto protocol = static_cast<TBinaryProtocol>(p);
                    if (recognised(protocol))
                        r.Hints.push_back(ev::Hint{protocol, number_, at.rate, {}});
                }
                break;  // a receiver talks at one rate
            }
        line_.Close();
    }

    // NMEA at `rate`: the echo, the frames beside it, and the fix read from the rest of the
    // burst.
    void Found(TQuickPortResult& r, std::uint32_t rate, const TNmeaRateJudge& judge) {
        r.Event.Result = TQuickOutcome::Found;
        r.Event.Rate = rate;
        r.Heard = judge.EchoLines();
        for (TBinaryProtocol protocol : judge.FramesBeside())
            r.Hints.push_back(ev::Hint{.Protocol = protocol,
                                       .Number = number_,
                                       .Rate = rate,
                                       .BesideNmea = true});
        ReadOn(BurstRest, BurstGap, [] { return false; });
        // The burst is over: a maker's line at its end is whole.
        reading_.Idle();
        Keep(nullptr, 0);
        r.Fix = ev::FixStatus{number_, rate, fix_.Fix(), receiver_.Identity(),
                              receiver_.Health(std::chrono::duration_cast<milliseconds>(Clock::now() - listenStart_))};
    }

    // A rate that heard what may be a binary protocol, with the frames its listening heard.
    struct TBinaryRate {
        std::uint32_t rate;
        TFrameCounts heard;
    };


    // Takes what a read brought: for the fix line and the frames of binary protocols.
    void Keep(const std::uint8_t* bytes, std::size_t count) {
        reading_.Feed(bytes, count);
        const TUtcTime now = UtcNow();
        TLexToken t;
        while (reading_.Next(t)) {
            // The fix is read from as much of a rate's bytes as the walk's echo shows.
            if (t.Position < FixTextLimit) fix_.Take(t);
            receiver_.Take(t, now);
        }
    }

    void Pause() {
        plat::WaitForSingleObject(shared_.stopEvent, static_cast<plat::DWORD>(LookEvery.count()));
    }

    // Keeps reading what the line says until it pauses, `limit` passes or a stop comes;
    // `enough` ends it early.
    void ReadOn(milliseconds limit, milliseconds gap, const std::function<bool()>& enough) {
        const auto start = Clock::now();
        auto last = start;
        std::uint8_t buffer[1024];
        while (!shared_.stop && !enough()) {
            const TSerialLine::Read got = line_.ReadWaiting(buffer, sizeof buffer);
            if (!got.ok) return;
            const auto now = Clock::now();
            if (got.count > 0) {
                Keep(buffer, got.count);
                last = now;
                continue;
            }
            if (now - start >= limit || now - last >= gap) return;
            Pause();
        }
    }

    struct TListenEnd {
        TNmeaRateJudge::Verdict verdict;
        bool lineCarried;          // a byte, a break or a line error was heard
        bool binaryOnly = false;   // a binary protocol talks at this rate, and no NMEA beside it
    };

    // Listens at the rate just set until the judge decides, the window ends, or (at the first
    // rate) the line stayed silent.
    TListenEnd Listen(TNmeaRateJudge& judge, bool firstRate) {
        reading_.Clear();
        fix_ = TNmeaFixReader();
        receiver_ = TReceiverReader();
        sample_.clear();
        const auto start = Clock::now();
        listenStart_ = start;
        // When bytes last came, or the rate was set: a look that finds nothing a whole look's
        // time after it is the line paused between bursts.
        auto lastBytes = start;
        bool idleTold = false;
        bool carried = false;
        std::uint8_t buffer[1024];
        for (;;) {
            const TSerialLine::Read got = line_.ReadWaiting(buffer, sizeof buffer);
            if (!got.ok) return {judge.Result(), carried};
            const auto now = Clock::now();
            // The bytes first: what they hold of sentences is known even when the read's
            // line errors rule the rate out.
            if (got.count > 0) {
                carried = true;
                lastBytes = now;
                idleTold = false;
                judge.Feed(buffer, got.count);
                Keep(buffer, got.count);
                const std::size_t room = SampleBytes - std::min(SampleBytes, sample_.size());
                sample_.insert(sample_.end(), buffer, buffer + std::min(room, got.count));
            }
            if (got.errors & (plat::CE_FRAME | plat::CE_RXPARITY | plat::CE_BREAK)) carried = true;
            // A break is a sender far slower than this rate: the line carries something, and
            // nothing is ruled out by it. Framing and parity errors are a wrong rate.
            if (got.errors & plat::CE_BREAK) judge.LineEvent(TNmeaRateJudge::TLineEvent::Break);
            if (got.errors & plat::CE_FRAME)
                judge.LineEvent(TNmeaRateJudge::TLineEvent::FramingError);
            if (got.errors & plat::CE_RXPARITY)
                judge.LineEvent(TNmeaRateJudge::TLineEvent::ParityError);
            if (judge.Result() != TNmeaRateJudge::Verdict::Undecided)
                return {judge.Result(), carried};
            if (got.more) continue;
            // Nothing for a look's time: the burst heard so far is over (a receiver does not
            // pause inside a frame), or, before any byte, listening began between bursts.
            if (got.count == 0 && !idleTold && now - lastBytes >= LookEvery) {
                idleTold = true;
                reading_.Idle();
                Keep(nullptr, 0);
                if (judge.LineIdle() != TNmeaRateJudge::Verdict::Undecided)
                    return {judge.Result(), carried};
            }
            const auto waited = now - start;
            if (waited >= RateWindow) return {judge.Result(), carried};
            if (firstRate && !carried && waited >= SilentAfter) return {judge.Result(), carried};
            // Whole frames of a protocol are this rate's receiver; when a receiver's burst has
            // gone by with not one sentence beside them, it sends no NMEA at all.
            if (waited >= BinaryAlone && judge.CheckedSentences() + judge.UncheckedSentences() == 0 &&
                judge.Frames().AnyRecognised())
                return {judge.Result(), carried, true};
            if (shared_.stop) return {judge.Result(), carried};
            Pause();
        }
    }

    TGpsKind kind_;
    int number_;
    Shared& shared_;
    TSerialLine line_;
    // What this rate heard, cut by the stream lexer: the frames of binary protocols and the
    // sentences of the fix line.
    TStreamLexer reading_;
    TNmeaFixReader fix_;
    // What the receiver says of itself and its health, and when listening at its rate began.
    TReceiverReader receiver_;
    Clock::time_point listenStart_{};
    // The first bytes heard at this rate, for what debris says of the sender's rate.
    static constexpr std::size_t SampleBytes = 512;
    std::vector<std::uint8_t> sample_;
};

}  // namespace

std::vector<std::uint32_t> QuickRateOrder(std::uint32_t current) {
    std::vector<std::uint32_t> order;
    const auto known = [current](const auto& rates) {
        return std::find(std::begin(rates), std::end(rates), current) != std::end(rates);
    };
    if (known(PreferredRates) || known(FastRates)) order.push_back(current);
    for (std::uint32_t rate : PreferredRates)
        if (rate != current) order.push_back(rate);
    for (std::uint32_t rate : FastRates)
        if (rate != current) order.push_back(rate);
    return order;
}

void QuickSearch(TGpsKind kind, const std::vector<int>& ports, bool all,
                 const std::atomic<bool>& cancelled, const std::function<void()>& serve,
                 const std::function<void(const TQuickPortResult&)>& onResult) {
    Shared shared;
    shared.stopEvent = plat::CreateEvent(true, false);
    auto& app = ui::Application();
    std::vector<std::thread> workers;
    for (int n : ports) {
        try {
            workers.emplace_back([kind, n, &shared, &app] {
                TQuickPortResult r = PortWorker(kind, n, shared).Run();
                {
                    std::lock_guard<std::mutex> lock(shared.m);
                    shared.results.push_back(std::move(r));
                }
                app.Wake();
            });
        } catch (const std::system_error&) {
            // Out of threads: the port is left out rather than the search failing.
            TQuickPortResult r;
            r.Event.Kind = kind;
            r.Event.Number = n;
            r.Event.Result = TQuickOutcome::Unopenable;
            std::lock_guard<std::mutex> lock(shared.m);
            shared.results.push_back(r);
        }
    }
    const auto stopAll = [&shared] { shared.Stop(); };
    std::size_t reported = 0;
    while (reported < ports.size()) {
        std::deque<TQuickPortResult> ready;
        {
            std::lock_guard<std::mutex> lock(shared.m);
            ready.swap(shared.results);
        }
        for (auto& r : ready) {
            ++reported;
            if (r.Event.Result == TQuickOutcome::Found && !all) stopAll();
            onResult(r);
        }
        if (reported == ports.size()) break;
        app.WaitForWork(100);
        serve();
        if (cancelled) stopAll();
    }
    for (auto& w : workers) w.join();
    if (shared.stopEvent) plat::CloseHandle(shared.stopEvent);
}
