/*
 * Runs the simulated receivers on pseudo-terminals, served by a single worker thread. Each pass of
 * that thread lets every port do what is due, sleeps in poll() until the earliest time a port
 * asked for or until input arrives, and hands that input to the port's behaviour. Output is queued
 * by the behaviours and written in small chunks at the speed of the receiver's line; if the
 * program listens at another rate, it gets debris, noise or silence instead. The worker owns the
 * port state after Start(), while the records that other threads query or wait on are guarded by
 * the simulator's mutex. Ports and the log sink must be set before Start(), and a simulator runs
 * once.
 */
#include "Internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace gpssim {

using std::chrono::milliseconds;

namespace {
constexpr std::size_t kKeepBytes = 1 << 20;      // rx/tx history kept per port
constexpr std::size_t kKeepEntries = 100000;     // log entries kept per port
constexpr std::size_t kReadPerWake = 64 * 1024;  // fairness between ports
constexpr std::size_t kMaxBacklog = 256 * 1024;  // output waiting for the line
constexpr auto kNoiseStep = milliseconds(100);
// How late a chunk may be and still count as on time for pacing.
constexpr auto kPaceSlack = milliseconds(5);
// Debris goes out in steps no shorter than this (a UART's FIFO and the driver batch as well).
constexpr auto kDebrisStep = milliseconds(5);
// Stands for "no wake-up wanted"; being the maximum, it drops out of every std::min over wake
// times.
constexpr auto kNever = Clock::time_point::max();

const char* KindName(LogEntry::Kind k) {
    switch (k) {
        case LogEntry::Kind::Rx: return "rx";
        case LogEntry::Kind::Tx: return "tx";
        default: return "event";
    }
}

bool SameLine(const LineSettings& a, const LineSettings& b) {
    return a.valid == b.valid && a.outputBaud == b.outputBaud && a.inputBaud == b.inputBaud &&
           a.dataBits == b.dataBits && a.parity == b.parity && a.stopBits == b.stopBits;
}
}  // namespace

// An input rate of 0 means the same as the output rate. A split rate fails even when one half
// matches.
bool LineSettings::Is8N1At(unsigned baud) const {
    return valid && outputBaud == baud && (inputBaud == 0 || inputBaud == baud) && dataBits == 8 &&
           parity == 'N' && stopBits == 1;
}

// Gives "4800 8N1", or "4800/9600 8N1" with output before input when the two rates differ.
std::string LineSettings::ToString() const {
    if (!valid) return "unknown";
    std::string s = std::to_string(outputBaud);
    if (inputBaud) s += "/" + std::to_string(inputBaud);
    s += " " + std::to_string(dataBits) + parity + std::to_string(stopBits);
    return s;
}

// ---------------------------------------------------------------------------------------------
// Port

Port::Port(Simulator& sim, int com, Receiver receiver, PortOptions options)
    : sim_(sim),
      com_(com),
      receiver_(std::move(receiver)),
      options_(options),
      behaviour_(MakeBehaviour(receiver_)),
      rng_(static_cast<unsigned>(com) * 7919u + 17u) {}

// CloseMaster() sets both descriptors to -1, so a port closed earlier is not closed a second time.
Port::~Port() {
    if (pty_.master >= 0) close(pty_.master);
    if (pty_.slave >= 0) close(pty_.slave);
}

void Port::Open(const std::string& dosdevices) {
    pty_ = OpenPty();
    slavePath = pty_.path;
    if (dosdevices.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(dosdevices, ec);
    if (ec) throw std::runtime_error("cannot create " + dosdevices + ": " + ec.message());
    std::string link = dosdevices + "/com" + std::to_string(com_);
    // Made aside and renamed over the entry, so a reader never sees the name missing.
    std::string tmp = dosdevices + "/.com" + std::to_string(com_) + ".gpssim" + std::to_string(getpid());
    // A leftover of the same name would make symlink() fail.
    unlink(tmp.c_str());
    if (symlink(pty_.path.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0) {
        std::string err = std::strerror(errno);
        unlink(tmp.c_str());
        throw std::runtime_error("cannot make " + link + ": " + err);
    }
    // Set only once the entry is in place, so RemoveLink() does nothing for a port that never got
    // that far.
    linkPath = link;
    linkTarget_ = pty_.path;
}

// Makes the first tick due at once, so the behaviour runs in the worker's first pass. Noise is
// scheduled for ports that are always noisy and for talking receivers with wrong=noise; a silent
// port stays quiet even with that option.
void Port::Begin(Clock::time_point now) {
    started_ = now;
    nextTick_ = now;
    nextTx_ = now;
    bool noisy = behaviour_->AlwaysNoise() ||
                 (options_.wrongRate == WrongRate::Noise && behaviour_->Baud() > 0);
    nextNoise_ = noisy && options_.noiseBytesPerSecond > 0 ? now : kNever;
}

// Safe to repeat, as closed_ stops a second run. Stop() passes false because it removes the entry
// right afterwards.
void Port::CloseMaster(bool keepEntryDead) {
    if (closed_) return;
    closed_ = true;
    if (pty_.master >= 0) close(pty_.master);
    if (pty_.slave >= 0) close(pty_.slave);
    pty_.master = pty_.slave = -1;
    // The vanished node's number will be handed to the next pseudo-terminal anyone opens;
    // pointing the entry at a name that never exists keeps it dead, like an unplugged adapter.
    if (keepEntryDead && !linkPath.empty()) {
        std::string gone = std::filesystem::path(linkPath).parent_path().string() + "/.gone-com" +
                           std::to_string(com_);
        std::string tmp = linkPath + ".gpssim-gone";
        unlink(tmp.c_str());
        if (symlink(gone.c_str(), tmp.c_str()) == 0 && rename(tmp.c_str(), linkPath.c_str()) == 0)
            linkTarget_ = gone;
        else
            unlink(tmp.c_str());
    }
}

void Port::RemoveLink() {
    if (linkPath.empty()) return;
    char buf[4096];
    ssize_t n = readlink(linkPath.c_str(), buf, sizeof buf - 1);
    // Leave an entry that someone else has replaced since.
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == linkTarget_) unlink(linkPath.c_str());
}

bool Port::Talkable(const LineSettings& ls) const {
    unsigned baud = behaviour_->Baud();
    return baud > 0 && ls.Is8N1At(baud);
}

LineSettings Port::CheckLine() {
    LineSettings ls = ReadLineSettings(pty_.master);
    NoteLine(ls);
    return ls;
}

// lastLine_ is the worker's own copy, so the usual case of no change needs no lock. The inner
// block ends before Event(), which takes the same mutex.
void Port::NoteLine(const LineSettings& ls) {
    if (SameLine(ls, lastLine_)) return;
    lastLine_ = ls;
    {
        std::lock_guard lock(sim_.mutex_);
        record.line = ls;
    }
    Event("line " + ls.ToString());
}

// Counts waiting and delayed bytes together. A message that would pass the limit is dropped whole,
// so no reply goes out cut short by it.
bool Port::Backlogged(std::size_t more) {
    // A program that floods the receiver cannot make it hoard replies without end.
    if (queuedBytes_ + scheduledBytes_ + more <= kMaxBacklog) return false;
    Event("backlog-dropped");
    return true;
}

void Port::Send(std::string bytes) {
    if (Backlogged(bytes.size())) return;
    queuedBytes_ += bytes.size();
    normal_.push_back(std::move(bytes));
}

// Messages due at the same time keep the order in which they were added, as a multimap guarantees
// for equal keys.
void Port::SendLater(std::string bytes, Clock::duration delay, Clock::time_point now) {
    if (Backlogged(bytes.size())) return;
    scheduledBytes_ += bytes.size();
    scheduled_.emplace(now + delay, std::move(bytes));
}

std::size_t Port::QueuedBytes() const { return queuedBytes_ + WireBytesLeft(Clock::now()); }

// Works out from the elapsed time how much of the burst is still to come. A byte that is partly
// through counts as left, and a burst that has not started counts in full.
std::size_t Port::WireBytesLeft(Clock::time_point now) const {
    if (wire_.empty()) return 0;
    const auto perByte = WireTime(1, behaviour_->Baud());
    const auto elapsed = now - wireStart_;
    if (elapsed <= Clock::duration::zero()) return wire_.size();
    const auto done = static_cast<std::size_t>(elapsed / perByte);
    return done >= wire_.size() ? 0 : wire_.size() - done;
}

void Port::Event(std::string_view name) { sim_.Record(*this, LogEntry::Kind::Event, name); }

void Port::CountRequest() { sim_.CountRequest(*this); }

// Writes once and does not retry: what the terminal refuses is gone, and the caller goes on as if
// it had been sent. Only the accepted part is logged as sent.
void Port::WriteOut(std::string_view bytes) {
    if (bytes.empty() || closed_ || hungUp_) return;
    ssize_t n = write(pty_.master, bytes.data(), bytes.size());
    if (n < 0) {
        if (errno == EIO) {
            OnHangup();
            return;
        }
        n = 0;
    }
    if (n > 0) sim_.Record(*this, LogEntry::Kind::Tx, bytes.substr(0, static_cast<std::size_t>(n)));
    // Nobody is reading the far end and its buffer is full: on a wire these bytes are lost.
    if (static_cast<std::size_t>(n) < bytes.size()) {
        // Reported once per run of losses; the next complete write arms it again.
        if (!overrun_) Event("overrun");
        overrun_ = true;
    } else {
        overrun_ = false;
    }
}

// Sends at most one chunk per call and sets nextTx_ to the moment the line is free again. The line
// is checked before each chunk, so a rate change by the program takes effect within about one
// chunk. queuedBytes_ must equal the unsent part of current_ plus both queues.
void Port::PumpTx(Clock::time_point now) {
    if (queuedBytes_ == 0 || now < nextTx_) return;
    LineSettings ls = CheckLine();
    if (!Talkable(ls)) {
        // The program left the receiver's rate: what was still to go is garbled on the wire,
        // and the receiver sends it all the same.
        if (options_.wrongRate == WrongRate::Debris) {
            std::string rest = currentSent_ < current_.size() ? current_.substr(currentSent_) : std::string();
            for (auto& q : urgent_) rest += q;
            for (auto& q : normal_) rest += q;
            ToWire(std::move(rest), std::max(now, nextTx_));
        }
        // The queue is emptied whatever the wrong-rate option says, so old output does not appear
        // when the program comes back to the right rate.
        current_.clear();
        currentSent_ = 0;
        urgent_.clear();
        normal_.clear();
        queuedBytes_ = 0;
        return;
    }
    const unsigned baud = behaviour_->Baud();
    // At 4800 baud this is 9 bytes, or 18.75 ms of line; at 300 baud the division gives 0 and the
    // minimum of one byte applies.
    const std::size_t chunkMax = std::max<std::size_t>(1, baud / 500);  // about 20 ms of line
    std::string chunk;
    while (chunk.size() < chunkMax && queuedBytes_ > 0) {
        if (currentSent_ >= current_.size()) {
            // The choice is made only between messages, so a delayed reply overtakes queued output
            // but never splits a message. With current_ used up and queuedBytes_ above 0, one of
            // the two queues has an entry.
            auto& from = urgent_.empty() ? normal_ : urgent_;
            current_ = std::move(from.front());
            from.pop_front();
            currentSent_ = 0;
        }
        std::size_t n = std::min(chunkMax - chunk.size(), current_.size() - currentSent_);
        chunk.append(current_, currentSent_, n);
        currentSent_ += n;
        queuedBytes_ -= n;
    }
    WriteOut(chunk);
    // Ten bits a byte in 8N1: start bit, eight data bits, stop bit. At 9600 baud that is 1041666
    // ns.
    const auto perByte = std::chrono::nanoseconds(10'000'000'000LL / baud);
    // A wake-up less than 5 ms late is paced from the planned time, so small delays do not add up
    // to a slower line. After a longer gap pacing restarts from now; otherwise the idle time would
    // be made up in a rush.
    Clock::time_point base = now - nextTx_ < kPaceSlack ? nextTx_ : now;
    nextTx_ = base + perByte * static_cast<long long>(chunk.size());
}

// Bytes that join a running burst keep its start time and debrisDone_, so the characters already
// handed over are not repeated after the new decoding.
void Port::ToWire(std::string bytes, Clock::time_point start) {
    if (bytes.empty()) return;
    if (!wire_.empty() && WireBytesLeft(start) > 0) {
        // Back to back with what is still on the wire: one burst to the program's UART.
        wire_ += bytes;
    } else {
        wire_ = std::move(bytes);
        wireStart_ = start;
        debrisDone_ = Clock::duration::zero();
    }
    debrisBaud_ = 0;  // decoded anew on the next pass
    nextDebris_ = start;
}

// Hands over the characters that the program's UART would have completed by now, then plans the
// next visit. The settings are read anew each time, as the program may change its rate in
// mid-burst.
void Port::PumpDebris(Clock::time_point now) {
    if (wire_.empty() || now < nextDebris_) return;
    const unsigned baud = behaviour_->Baud();
    const LineSettings ls = ReadLineSettings(pty_.master);
    NoteLine(ls);
    const auto elapsed = now - wireStart_;
    if (Talkable(ls)) {
        // The program came to the receiver's rate mid-burst: the byte on the wire is lost,
        // the rest is heard as sent.
        const auto perByte = WireTime(1, baud);
        // Rounds up to the next whole byte: after 2.5 byte times it gives 3, so the third byte, at
        // index 2, is skipped. On an exact boundary no byte is lost.
        auto from = static_cast<std::size_t>((elapsed + perByte - Clock::duration(1)) / perByte);
        if (from < wire_.size()) {
            std::string rest = wire_.substr(from);
            queuedBytes_ += rest.size();
            // Put ahead of the other waiting replies because these bytes were already on the wire,
            // and timed from the burst's own start so that they keep their pace.
            urgent_.push_front(std::move(rest));
            nextTx_ = wireStart_ + perByte * static_cast<long long>(from);
        }
        wire_.clear();
        nextDebris_ = kNever;
        return;
    }
    // The program hears at its input rate, which is the output rate unless it was set apart.
    const unsigned heard = ls.inputBaud ? ls.inputBaud : ls.outputBaud;
    if (heard == 0) {
        // B0 (hung up) or unreadable settings: no UART is listening.
        debrisBaud_ = 0;
    } else if (heard != debrisBaud_) {
        // Decoded once for each rate heard and then reused on later passes. After a rate change
        // the whole burst is decoded again, and debrisDone_ skips the part already past.
        debris_ = UartDecode(wire_, baud, heard);
        debrisBaud_ = heard;
    }
    std::string out;
    Clock::duration nextAt = Clock::duration::max();
    if (debrisBaud_) {
        for (const UartChar& c : debris_) {
            // Times count from the start of the burst. The break below relies on debris_ being in
            // time order.
            if (c.at <= debrisDone_) continue;
            if (c.at > elapsed) {
                nextAt = c.at;
                break;
            }
            out += static_cast<char>(c.byte);
        }
    }
    // Moves on even when nobody listened, so characters missed during a hang-up are not delivered
    // later.
    debrisDone_ = std::max(debrisDone_, std::chrono::duration_cast<Clock::duration>(elapsed));
    WriteOut(out);
    const auto wireEnd = WireTime(wire_.size(), baud);
    // The burst is over only when its last byte has passed and no decoded character is still to
    // come; the last character may finish after the wire goes idle.
    if (elapsed >= wireEnd && nextAt == Clock::duration::max()) {
        wire_.clear();
        nextDebris_ = kNever;
        return;
    }
    // Without a further character the next visit is at the end of the burst, which then clears it.
    const Clock::duration due = std::min<Clock::duration>(nextAt, wireEnd);
    nextDebris_ = std::max(wireStart_ + due, now + kDebrisStep);
}

void Port::PumpNoise(Clock::time_point now) {
    if (nextNoise_ > now) return;
    // Set before the line is looked at, so the timer runs on while the program has the right rate
    // and noise is held back.
    nextNoise_ = now + kNoiseStep;
    // Everything but the write is kept out of the span between looking at the line and
    // writing, so noise cannot slip in behind a program that just switched to the right rate
    // and purged its input.
    std::size_t n = std::max<std::size_t>(1, options_.noiseBytesPerSecond / 10);
    std::string noise;
    const auto* junk = std::get_if<NoiseReceiver>(&receiver_);
    if (junk && !junk->pattern.empty()) {
        // Reads on from patternPos_ and wraps at the end. The position moves later, by the number
        // of bytes handed to WriteOut(), so steps held back or shortened leave no gap in the
        // pattern.
        for (std::size_t i = 0; i < n; ++i) noise += junk->pattern[(patternPos_ + i) % junk->pattern.size()];
    } else {
        noise = NoiseBytes(rng_, n);
    }
    LineSettings ls = ReadLineSettings(pty_.master);
    // Caps a step at what the program's line can carry in 100 ms with ten bits a byte: 48 bytes at
    // 4800 baud.
    if (ls.outputBaud > 0) n = std::min<std::size_t>(n, std::max<unsigned>(1, ls.outputBaud / 100));
    if (behaviour_->AlwaysNoise() || !Talkable(ls)) {
        WriteOut(std::string_view(noise).substr(0, n));
        if (junk && !junk->pattern.empty()) patternPos_ = (patternPos_ + n) % junk->pattern.size();
    }
    NoteLine(ls);
}

// The order matters: replies that fell due and the tick's output are queued before PumpTx(), so
// they can go out in this pass, and PumpTx() comes before PumpDebris() because it may put a burst
// on the wire. The result is the earliest time at which something is due again, or kNever for a
// dead port.
Clock::time_point Port::Service(Clock::time_point now) {
    if (closed_ || hungUp_) return kNever;
    Clock::time_point closeAt =
        options_.closeAfter > milliseconds(0) ? started_ + options_.closeAfter : kNever;
    if (now >= closeAt) {
        CloseMaster(true);
        {
            // The flag is set before the event is recorded, so a thread woken by the event already
            // sees the port as vanished.
            std::lock_guard lock(sim_.mutex_);
            record.vanished = true;
        }
        Event("closed");
        return kNever;
    }
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        queuedBytes_ += scheduled_.begin()->second.size();
        scheduledBytes_ -= scheduled_.begin()->second.size();
        urgent_.push_back(std::move(scheduled_.begin()->second));
        scheduled_.erase(scheduled_.begin());
    }
    if (nextTick_ <= now) nextTick_ = behaviour_->Tick(*this, now);
    PumpNoise(now);
    PumpTx(now);
    PumpDebris(now);
    // A write in one of the pumps may have found the terminal hung up.
    if (hungUp_) return kNever;

    Clock::time_point wake = std::min({nextTick_, nextNoise_, nextDebris_, closeAt});
    if (!scheduled_.empty()) wake = std::min(wake, scheduled_.begin()->first);
    // nextTx_ counts only with output waiting; otherwise it may lie in the past and would keep the
    // worker from sleeping.
    if (queuedBytes_ > 0) wake = std::min(wake, nextTx_);
    return wake;
}

void Port::OnReadable(Clock::time_point now) {
    char buf[4096];
    std::size_t total = 0;
    // Input beyond the limit stays in the terminal, and the next poll() reports it at once, after
    // the other ports had their turn.
    while (total < kReadPerWake && !closed_ && !hungUp_) {
        ssize_t n = read(pty_.master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) {
            OnHangup();
            return;
        }
        if (n <= 0) return;
        total += static_cast<std::size_t>(n);
        std::string_view bytes(buf, static_cast<std::size_t>(n));
        // Recorded before any check, so the history also holds bytes that the receiver does not
        // understand.
        sim_.Record(*this, LogEntry::Kind::Rx, bytes);
        if (behaviour_->Baud() == 0) continue;  // silent and noise ports understand nothing
        // Checked for each piece read, as the program may change the rate between writes.
        if (!Talkable(CheckLine())) {
            Event("ignored-wrong-rate");
            continue;
        }
        behaviour_->Receive(*this, now, bytes);
    }
}

// Leaves the descriptors open for CloseMaster() or the destructor; hungUp_ alone takes the port
// out of polling and service.
void Port::OnHangup() {
    if (hungUp_) return;
    hungUp_ = true;
    {
        std::lock_guard lock(sim_.mutex_);
        record.vanished = true;
    }
    Event("hangup");
}

// ---------------------------------------------------------------------------------------------
// Simulator

Simulator::Simulator(std::string dosdevicesDir) : dosdevices_(std::move(dosdevicesDir)) {}

Simulator::~Simulator() { Stop(); }

// Rejects a second port with the same number because Find() and the entry's name rely on the
// number alone.
void Simulator::AddPort(int com, Receiver receiver, PortOptions options) {
    if (running_ || stopped_) throw std::logic_error("AddPort after Start");
    if (com < 1 || com > 255) throw std::invalid_argument("COM number out of 1..255: " + std::to_string(com));
    for (auto& p : ports_)
        if (p->Com() == com) throw std::invalid_argument("COM" + std::to_string(com) + " given twice");
    ports_.push_back(std::make_unique<Port>(*this, com, std::move(receiver), options));
}

void Simulator::SetLogSink(std::function<void(const std::string&)> sink) {
    if (running_) throw std::logic_error("SetLogSink after Start");
    sink_ = std::move(sink);
}

void Simulator::Start() {
    if (running_ || stopped_) throw std::logic_error("Start called twice");
    try {
        for (auto& p : ports_) p->Open(dosdevices_);
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    } catch (...) {
        // Takes back the entries made before the failure; clearing the ports closes their
        // terminals. The simulator then counts as stopped and cannot be started again.
        for (auto& p : ports_) p->RemoveLink();
        ports_.clear();
        stopped_ = true;
        throw;
    }
    started_ = Clock::now();
    for (auto& p : ports_) p->Begin(started_);
    running_ = true;
    thread_ = std::thread(&Simulator::Run, this);
    // Whatever the receivers do at power-on is done before anyone is told the ports are up.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return firstPassDone_; });
}

// Repeated calls do nothing. It joins the worker, so it must not be called from the log sink,
// which runs on that thread.
void Simulator::Stop() {
    if (stopped_) return;
    stopped_ = true;
    if (running_) {
        stopping_ = true;
        // The eventfd ends a poll() that may have no timeout. The flag is set first, so the woken
        // worker finds it.
        std::uint64_t one = 1;
        ssize_t ignored = write(wakeFd_, &one, sizeof one);
        (void)ignored;
        thread_.join();
        running_ = false;
    }
    // The worker has ended by now, so the ports can be closed from this thread.
    for (auto& p : ports_) {
        p->CloseMaster(false);
        p->RemoveLink();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
}

void Simulator::Run() {
    std::vector<pollfd> fds;
    std::vector<Port*> owners;
    while (!stopping_) {
        Clock::time_point now = Clock::now();
        Clock::time_point wake = kNever;
        for (auto& p : ports_) wake = std::min(wake, p->Service(now));
        if (!firstPassDone_) {
            {
                std::lock_guard lock(mutex_);
                firstPassDone_ = true;
            }
            changed_.notify_all();
        }

        // Rebuilt on each pass because a port may have closed or hung up. Entry i of owners
        // belongs to entry i of fds, and entry 0 is the wake-up descriptor, which has no port.
        fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
        owners.assign(1, nullptr);
        for (auto& p : ports_) {
            if (p->PollFd() < 0) continue;
            fds.push_back(pollfd{p->PollFd(), POLLIN, 0});
            owners.push_back(p.get());
        }
        // Without a wanted wake-up poll() waits until input or Stop().
        int timeout = -1;
        if (wake != kNever) {
            auto left = wake - Clock::now();
            // Rounded up: waking a hair early would only mean another pass with nothing due.
            auto ms = std::chrono::ceil<milliseconds>(left).count();
            // An overdue time becomes 0. The upper limit keeps the value within an int, and waking
            // after a minute with nothing due costs just one more pass.
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
        }
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0) {
            // EINTR: recompute and wait again. Anything else would fail again at once: pause
            // rather than spin.
            if (errno != EINTR) poll(nullptr, 0, 100);
            continue;
        }
        if (fds[0].revents) {
            std::uint64_t v;
            ssize_t ignored = read(wakeFd_, &v, sizeof v);
            (void)ignored;
        }
        now = Clock::now();
        for (std::size_t i = 1; i < fds.size(); ++i) {
            // Input comes before hang-up when both are reported, so the program's last bytes are
            // still read; OnReadable() notices the hang-up itself when read() fails with EIO.
            if (fds[i].revents & POLLIN)
                owners[i]->OnReadable(now);
            else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL))
                owners[i]->OnHangup();
        }
    }
}

// Adds to the port's history, wakes the waiting threads and then passes the line to the sink. It
// takes the mutex itself, so callers must not hold it.
void Simulator::Record(Port& port, LogEntry::Kind kind, std::string_view data) {
    {
        std::lock_guard lock(mutex_);
        auto& r = port.record;
        if (kind == LogEntry::Kind::Rx || kind == LogEntry::Kind::Tx) {
            std::string& keep = kind == LogEntry::Kind::Rx ? r.rx : r.tx;
            keep.append(data);
            // Trims at twice the limit back to the last 1 MiB, so the costly move happens once per
            // MiB rather than on every append. The totals keep counting what was trimmed.
            if (keep.size() > 2 * kKeepBytes) keep.erase(0, keep.size() - kKeepBytes);
            (kind == LogEntry::Kind::Rx ? r.rxTotal : r.txTotal) += data.size();
        } else {
            auto it = r.events.find(data);
            if (it == r.events.end()) r.events.emplace(std::string(data), 1);
            else ++it->second;
        }
        r.log.push_back(LogEntry{Clock::now(), kind, std::string(data)});
        if (r.log.size() > kKeepEntries) r.log.pop_front();
    }
    changed_.notify_all();
    // Called without the lock, so the sink may query the simulator.
    if (sink_) {
        std::string line = "COM" + std::to_string(port.Com()) + " " + KindName(kind) + " ";
        line += kind == LogEntry::Kind::Event ? std::string(data) : Hex(data);
        sink_(line);
    }
}

void Simulator::CountRequest(Port& port) {
    {
        std::lock_guard lock(mutex_);
        ++port.record.requests;
    }
    changed_.notify_all();
}

// Needs no lock, as the list of ports does not change while the worker runs. An unknown number
// throws out_of_range.
Port& Simulator::Find(int com) const {
    for (auto& p : ports_)
        if (p->Com() == com) return *p;
    throw std::out_of_range("no port COM" + std::to_string(com));
}

std::vector<int> Simulator::Ports() const {
    std::vector<int> out;
    for (auto& p : ports_) out.push_back(p->Com());
    return out;
}

// The path is set before the worker starts and stays the same afterwards, so it is read without
// the lock.
std::string Simulator::SlavePath(int com) const { return Find(com).slavePath; }
std::string Simulator::LinkPath(int com) const { return Find(com).linkPath; }

// Returns a copy made under the lock. After a long run it holds just the most recent bytes, not
// all of them.
std::string Simulator::ReceivedBytes(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return p.record.rx;
}

std::string Simulator::SentBytes(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return p.record.tx;
}

std::vector<LogEntry> Simulator::Log(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return {p.record.log.begin(), p.record.log.end()};
}

std::size_t Simulator::RequestCount(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return p.record.requests;
}

// Counts come from a table of their own, so they stay right after old log entries were dropped. A
// name not seen yet gives 0.
std::size_t Simulator::EventCount(int com, std::string_view name) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    auto it = p.record.events.find(name);
    return it == p.record.events.end() ? 0 : it->second;
}

LineSettings Simulator::LastLineSettings(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return p.record.line;
}

bool Simulator::Vanished(int com) const {
    Port& p = Find(com);
    std::lock_guard lock(mutex_);
    return p.record.vanished;
}

// The condition is tested at once and again after each change, and its last result is returned
// when time runs out. It runs with the mutex held, so it must read the records directly and not
// call a getter that locks.
bool Simulator::WaitFor(milliseconds timeout, const std::function<bool()>& done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, done);
}

// Earlier events count too: with a count of 1 it returns at once if the event has already
// happened.
bool Simulator::WaitForEvent(int com, std::string_view name, milliseconds timeout, std::size_t count) const {
    Port& p = Find(com);
    return WaitFor(timeout, [&] {
        auto it = p.record.events.find(name);
        return it != p.record.events.end() && it->second >= count;
    });
}

bool Simulator::WaitForRequests(int com, std::size_t count, milliseconds timeout) const {
    Port& p = Find(com);
    return WaitFor(timeout, [&] { return p.record.requests >= count; });
}

bool Simulator::WaitForReceived(int com, std::size_t bytes, milliseconds timeout) const {
    Port& p = Find(com);
    // Compares the running total, since the kept history is trimmed and might stay below a large
    // count.
    return WaitFor(timeout, [&] { return p.record.rxTotal >= bytes; });
}

bool Simulator::WaitForSent(int com, std::size_t bytes, milliseconds timeout) const {
    Port& p = Find(com);
    return WaitFor(timeout, [&] { return p.record.txTotal >= bytes; });
}

}  // namespace gpssim
