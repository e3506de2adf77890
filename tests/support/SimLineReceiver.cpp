/*
 * Plays a receiver's bursts into a simulated port in real time from a background thread. Run keeps
 * the schedule and hands each non-empty burst to SendBurst, which delivers it in small steps
 * according to the port's state at that moment. Both sleep through SleepUntil, so setting stop_
 * under the mutex and notifying ends either one early. The counters are atomic because other
 * threads may read them meanwhile.
 */
#include "SimLineReceiver.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;
// How often the line is looked at while a burst is on it: a driver hands over what its UART
// received in batches of about this much as well.
constexpr auto kStep = std::chrono::milliseconds(5);
}  // namespace

SimLineReceiver::SimLineReceiver(std::shared_ptr<plat::sim::SimSerialPeer> peer,
                                 const gpssim::Receiver& receiver, Options options)
    : peer_(std::move(peer)),
      source_(receiver, options.noiseBytesPerSecond),
      baud_(source_.Baud() ? source_.Baud() : options.baud),
      period_(source_.Period()) {
    if (!peer_) throw std::invalid_argument("no port");
    if (baud_ == 0) throw std::invalid_argument("baud must be above 0");
    // Started last, once the checks have passed and the members Run uses are initialised.
    thread_ = std::thread(&SimLineReceiver::Run, this);
}

SimLineReceiver::~SimLineReceiver() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    cv_.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed.
    thread_.join();
}

bool SimLineReceiver::SleepUntil(Clock::time_point until) {
    std::unique_lock lock(m_);
    // The predicate is tested first, so a time already past returns at once, and still gives false
    // after a stop.
    return !cv_.wait_until(lock, until, [this] { return stop_; });
}

void SimLineReceiver::Run() {
    Clock::time_point due = Clock::now();
    while (SleepUntil(due)) {
        if (peer_->Vanished()) return;
        const std::string burst = source_.Next(peer_->IsOpen() && peer_->State().BaudRate == baud_);
        const Clock::time_point start = due;
        if (!burst.empty()) {
            // Counted before sending, so Bursts() includes one still on the line.
            ++bursts_;
            SendBurst(burst, start);
        }
        // A burst longer than the period makes the receiver skip the bursts it overlaps.
        const Clock::time_point end = start + gpssim::WireTime(burst.size(), baud_);
        // Steps from the planned time, not from now, so delays don't add up. With a period of 1000
        // ms and a burst of 1300 ms, the next start is at 2000 ms.
        due += period_;
        while (due < end) due += period_;
    }
}

void SimLineReceiver::SendBurst(const std::string& burst, Clock::time_point start) {
    const auto wire = gpssim::WireTime(burst.size(), baud_);
    const auto perByte = gpssim::WireTime(1, baud_);
    std::vector<gpssim::UartChar> heard;
    unsigned heardAt = 0;
    Clock::duration done = Clock::duration::min();  // time into the burst handed over so far
    for (;;) {
        const Clock::duration elapsed = Clock::now() - start;
        // Read afresh at each step, so a rate changed or a port closed in mid-burst takes effect
        // within about kStep.
        const plat::DCB line = peer_->State();
        const unsigned rate = line.BaudRate;
        Clock::duration tail = Clock::duration::zero();
        if (peer_->IsOpen() && rate == baud_) {
            // Byte i is whole once its stop bit has passed.
            std::string out;
            for (std::size_t i = 0; i < burst.size(); ++i) {
                const auto at = perByte * static_cast<long long>(i + 1);
                // The window runs from just after `done` up to `elapsed`, so no byte goes twice.
                // At 1 ms a byte, steps at 5 and 10 ms send bytes 0 to 4, then 5 to 9.
                if (at > done && at <= elapsed) out += burst[i];
            }
            peer_->Send(out);
        } else if (peer_->IsOpen() && rate > 0) {
            if (rate != heardAt) {
                // Decodes the whole burst once per rate; the time window below picks what is still
                // due.
                heard = gpssim::UartDecode(burst, baud_, rate);
                heardAt = rate;
            }
            std::string out;
            plat::DWORD errors = 0;
            for (const auto& c : heard) {
                if (c.at <= done || c.at > elapsed) continue;
                out += static_cast<char>(c.byte);
                if (c.isBreak) errors |= plat::CE_BREAK;
                else if (c.framingError) errors |= plat::CE_FRAME;
            }
            // The last character decoded at another rate may end after the burst does: at 104 ms
            // against 100 ms of wire time, the tail is 4 ms.
            if (!heard.empty()) tail = std::max<Clock::duration>(Clock::duration::zero(), heard.back().at - wire);
            peer_->Send(out);
            if (errors) {
                peer_->InjectErrors(errors);
                errors_ += static_cast<std::size_t>(std::count_if(heard.begin(), heard.end(), [&](const auto& c) {
                    return c.at > done && c.at <= elapsed && c.framingError;
                }));
            }
        }
        // Advances even when the port is closed, so what passed meanwhile is lost, not sent late.
        done = elapsed;
        if (elapsed >= wire + tail) return;
        // Capped at the end of the burst, so the last step isn't a full kStep late.
        const auto next = start + std::min<Clock::duration>(wire + tail, elapsed + kStep);
        if (!SleepUntil(next)) return;
    }
}

}  // namespace testsupport
