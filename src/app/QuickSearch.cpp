/*
 * Listens on several serial ports at once, one thread per port, and hands each port's result to a
 * callback on the calling thread. Each worker opens its port, steps it through the rates of
 * QuickRateOrder and feeds what arrives to a fresh judge per rate. Results come back through a
 * mutex-guarded queue, and the application object is woken so that the caller drains it. Stopping
 * goes the other way, through a flag the workers poll and an event that cuts their pauses short.
 * The workers are joined before the state they share goes away.
 */
#include "app/QuickSearch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/SearchContext.h"
#include "platform/Platform.h"
#include "ui/Application.h"
#include "util/NmeaRateJudge.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint32_t PreferredRates[] = {4800, 9600, 38400, 115200, 19200, 57600};
// A port that sends nothing at all for this long at its first rate has no talker on it: a
// receiver at any rate puts bytes on the line.
constexpr milliseconds SilentAfter{2000};
// The most one rate is listened to, as long as the walk's window for it.
constexpr milliseconds RateWindow{3000};
// How often a worker looks at its port while it waits.
constexpr milliseconds LookEvery{50};

// What the workers and the waiting caller share.
struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::deque<TQuickPortResult> results;
    std::atomic<bool> stop{false};
    plat::HANDLE stopEvent = 0;  // set with `stop`, so that a worker's pause ends at once
};

// Used by one thread for one Run. Its handles and OVERLAPPED need no lock; only shared_ is common
// to the workers.
class PortWorker {
public:
    PortWorker(int number, Shared& shared) : number_(number), shared_(shared) {}

    TQuickPortResult Run() {
        TQuickPortResult r;
        r.Number = number_;
        port_ = plat::CreateFile(ComDeviceName(number_), plat::GENERIC_READ | plat::GENERIC_WRITE, 0,
                                 plat::OPEN_EXISTING,
                                 plat::FILE_FLAG_OVERLAPPED | plat::FILE_ATTRIBUTE_NORMAL);
        if (port_ == plat::INVALID_HANDLE_VALUE) {
            r.Result = TQuickPortResult::Outcome::Unopenable;
            return r;
        }
        // Manual-reset, which is why Listen resets it after each read.
        ov_.hEvent = plat::CreateEvent(true, false);
        plat::DCB dcb{};
        plat::COMMTIMEOUTS timeouts{};  // reads return at once with what there is
        if (!ov_.hEvent || !plat::GetCommState(port_, &dcb) ||
            !plat::SetCommTimeouts(port_, &timeouts)) {
            r.Result = TQuickPortResult::Outcome::Unopenable;
            Close();
            return r;
        }
        const auto rates = QuickRateOrder(dcb.BaudRate);
        // Stands if the loop runs out of rates; each break sets its own outcome first.
        r.Result = TQuickPortResult::Outcome::NotNmea;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            if (shared_.stop) {
                r.Result = TQuickPortResult::Outcome::Stopped;
                break;
            }
            dcb.BaudRate = rates[i];
            dcb.ByteSize = 8;
            dcb.Parity = plat::NOPARITY;
            dcb.StopBits = plat::ONESTOPBIT;
            plat::SetDcbFlags(dcb, plat::DCB_fBinary | plat::DCB_fDtrControlEnable |
                                       plat::DCB_fRtsControlEnable);
            if (!plat::SetCommState(port_, &dcb)) {
                r.Result = TQuickPortResult::Outcome::Unopenable;
                break;
            }
            ++r.RatesTried;
            TNmeaRateJudge judge;
            const auto verdict = Listen(judge, i == 0);
            if (verdict == TNmeaRateJudge::Verdict::Nmea) {
                r.Result = TQuickPortResult::Outcome::Found;
                r.Rate = rates[i];
                r.Heard = judge.EchoLines();
                break;
            }
            // Listen also returns an undecided verdict when stopped. Without this second look, a
            // first rate cut short before any byte came would be reported as Silent.
            if (shared_.stop) {
                r.Result = TQuickPortResult::Outcome::Stopped;
                break;
            }
            if (i == 0 && !judge.HeardAnything()) {
                r.Result = TQuickPortResult::Outcome::Silent;
                break;
            }
        }
        Close();
        return r;
    }

private:
    // Listens at the rate just set until the judge decides, the window ends, or (at the first
    // rate) the line stayed silent.
    TNmeaRateJudge::Verdict Listen(TNmeaRateJudge& judge, bool firstRate) {
        // Bytes still queued from the previous rate would be judged as if they had come at this
        // one.
        plat::PurgeComm(port_, plat::PURGE_RXABORT | plat::PURGE_RXCLEAR);
        plat::DWORD errors = 0;
        plat::COMSTAT stat{};
        plat::ClearCommError(port_, &errors, &stat);  // counts from before the change go
        const auto start = Clock::now();
        std::uint8_t buffer[1024];
        for (;;) {
            errors = 0;
            stat = {};
            if (!plat::ClearCommError(port_, &errors, &stat)) return judge.Result();
            // Framing or parity errors point to a wrong rate, so this rate ends here without
            // reading what is queued.
            if (errors & (plat::CE_FRAME | plat::CE_RXPARITY)) return judge.LineErrorsSeen();
            while (stat.cbInQue > 0 && judge.Result() == TNmeaRateJudge::Verdict::Undecided) {
                // Asks for no more than is already queued, so the read need not wait for the line.
                // With 3000 bytes queued the reads are 1024, 1024 and 952.
                const plat::DWORD want = std::min<plat::DWORD>(stat.cbInQue, sizeof buffer);
                plat::DWORD got = 0;
                bool ok = plat::ReadFile(port_, buffer, want, &got, &ov_);
                if (!ok && plat::GetLastError() == plat::ERROR_IO_PENDING)
                    ok = plat::GetOverlappedResult(port_, &ov_, &got, true);
                plat::ResetEvent(ov_.hEvent);
                if (!ok || got == 0) break;
                judge.Feed(buffer, got);
                // The min keeps the unsigned count from wrapping below zero.
                stat.cbInQue -= std::min(stat.cbInQue, got);
            }
            if (judge.Result() != TNmeaRateJudge::Verdict::Undecided) return judge.Result();
            const auto waited = Clock::now() - start;
            if (waited >= RateWindow) return judge.Result();
            if (firstRate && !judge.HeardAnything() && waited >= SilentAfter) return judge.Result();
            if (shared_.stop) return judge.Result();
            // The pause between looks. Setting stopEvent ends it early, and the loop sees the flag
            // after one more look at the port.
            plat::WaitForSingleObject(shared_.stopEvent, static_cast<plat::DWORD>(LookEvery.count()));
        }
    }

    // Also runs after a failed setup, when the event may be missing. Both handles are reset so
    // that a second call closes nothing twice.
    void Close() {
        if (port_ != plat::INVALID_HANDLE_VALUE) plat::CloseHandle(port_);
        port_ = plat::INVALID_HANDLE_VALUE;
        if (ov_.hEvent) plat::CloseHandle(ov_.hEvent);
        ov_.hEvent = 0;
    }

    int number_;
    Shared& shared_;
    plat::HANDLE port_ = plat::INVALID_HANDLE_VALUE;
    plat::OVERLAPPED ov_{};
};

}  // namespace

std::vector<std::uint32_t> QuickRateOrder(std::uint32_t current) {
    std::vector<std::uint32_t> order;
    // A current rate outside the list is not tried. 19200 gives 19200, 4800, 9600, 38400, 115200,
    // 57600, while 1200 leaves the list's own order; either way there are six rates without a
    // repeat.
    if (std::find(std::begin(PreferredRates), std::end(PreferredRates), current) !=
        std::end(PreferredRates))
        order.push_back(current);
    for (std::uint32_t rate : PreferredRates)
        if (rate != current) order.push_back(rate);
    return order;
}

void QuickNmeaSearch(const std::vector<int>& ports, bool all, const bool& cancelled,
                     const std::function<void()>& serve,
                     const std::function<void(const TQuickPortResult&)>& onResult) {
    Shared shared;
    shared.stopEvent = plat::CreateEvent(true, false);
    auto& app = ui::Application();
    std::vector<std::thread> workers;
    for (int n : ports) {
        try {
            workers.emplace_back([n, &shared, &app] {
                TQuickPortResult r = PortWorker(n, shared).Run();
                {
                    std::lock_guard<std::mutex> lock(shared.m);
                    shared.results.push_back(std::move(r));
                }
                // Called after the lock is released, so the woken caller does not run into a mutex
                // this thread still holds.
                app.Wake();
            });
        } catch (const std::system_error&) {
            // Out of threads: the port is left out rather than the search failing.
            TQuickPortResult r;
            r.Number = n;
            r.Result = TQuickPortResult::Outcome::Unopenable;
            // Workers started earlier may already be adding results. This entry also keeps the
            // count right, as the loop below waits for one result per port.
            std::lock_guard<std::mutex> lock(shared.m);
            shared.results.push_back(r);
        }
    }
    const auto stopAll = [&shared] {
        // The exchange lets the event be set once, although a cancelled search calls this on every
        // round.
        if (shared.stop.exchange(true)) return;
        if (shared.stopEvent) plat::SetEvent(shared.stopEvent);
    };
    std::size_t reported = 0;
    while (reported < ports.size()) {
        std::deque<TQuickPortResult> ready;
        {
            std::lock_guard<std::mutex> lock(shared.m);
            // Taking the whole queue out lets the callbacks run without holding the lock.
            ready.swap(shared.results);
        }
        for (auto& r : ready) {
            ++reported;
            // Stops the others before the callback, so they wind down while it runs. A port that
            // had already decided can still come in as Found.
            if (r.Result == TQuickPortResult::Outcome::Found && !all) stopAll();
            onResult(r);
        }
        if (reported == ports.size()) break;
        app.WaitForWork(100);
        serve();
        // Cancelling does not leave the loop: the workers still deliver their results, and each is
        // reported.
        if (cancelled) stopAll();
    }
    // A reported worker may still be inside Wake, and the threads hold references to locals here.
    // Only after the joins can the event be closed and the function return.
    for (auto& w : workers) w.join();
    if (shared.stopEvent) plat::CloseHandle(shared.stopEvent);
}
