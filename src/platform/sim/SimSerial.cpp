/*
 * Simulates a COM port in memory: each open makes a handle object whose calls act on one peer,
 * which the test drives from the other side. Bytes from the test go to a pending read first and
 * queue otherwise; written bytes collect until the test takes them. A read completes on the thread
 * that delivers its last byte, but an event wait completes only when OverlappedResult looks at it.
 * The peer's mutex guards the handle's own fields too, and methods ending in Locked expect it
 * held.
 */
#include "platform/sim/SimSerial.h"

#include <algorithm>
#include <cstring>

namespace plat::sim {

// One open of the port. All state lives in the peer, under its lock.
class SimSerialDevice : public KernelObject {
public:
    explicit SimSerialDevice(std::shared_ptr<SimSerialPeer> peer) : peer_(std::move(peer)) {}

    // Clearing open_ lets the opener hand out the next handle. A pending read ends here, while a
    // pending wait is only woken and ends in OverlappedResult, which finds closed_ set.
    void OnClose() override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        closed_ = true;
        peer_->open_ = false;
        peer_->EndReadLocked(ERROR_OPERATION_ABORTED);
        peer_->cv_.notify_all();
    }

    // With 4 bytes queued, a read of 10 copies 4, empties the queue and stays pending for 6. So
    // in_ is empty whenever a read is pending, and later bytes cannot overtake earlier ones. The
    // buffer and the record must stay alive until the read ends.
    bool Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov) override {
        if (read) *read = 0;
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        // One read at a time: the bytes that arrive belong to the one under way.
        if (peer_->read_.ov) return FailWith(ERROR_INVALID_PARAMETER);
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(count, peer_->in_.size()));
        if (n > 0) std::memcpy(buffer, peer_->in_.data(), n);
        peer_->in_.erase(0, n);
        // With no time-outs a read ends only when it has every byte it asked for (or is
        // aborted). Without a record it cannot wait; every open here is overlapped.
        if (n < count && ov) {
            peer_->read_ = {ov, ov->hEvent, static_cast<char*>(buffer), count, n};
            // An event still set from an earlier request would make this read look finished.
            if (ov->hEvent) ResetEvent(ov->hEvent);
            ov->InternalHigh = 0;
            ov->Internal = STATUS_PENDING;
            return FailWith(ERROR_IO_PENDING);
        }
        if (read) *read = n;
        CompletedAtOnce(ov, n);
        return true;
    }

    // Never left pending: what fits the remaining capacity is taken, and the count tells the rest.
    // With a capacity of 3, a write of 5 reports 3 and the next one reports 0, still as success,
    // with no event and no hook call.
    bool Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) override {
        if (written) *written = 0;
        SimSerialPeer::WriteHook hook;
        std::string bytes;
        {
            std::lock_guard<std::mutex> lock(peer_->m_);
            if (DWORD e = Unusable()) return FailWith(e);
            const std::size_t n = std::min<std::size_t>(count, peer_->capacity_);
            if (peer_->capacity_ != SimSerialPeer::kUnlimited) peer_->capacity_ -= n;
            bytes.assign(static_cast<const char*>(buffer), n);
            peer_->out_ += bytes;
            peer_->written_ += n;
            if (n > 0) {
                // Sent at once: the output queue is empty again.
                peer_->PostLocked(EV_TXEMPTY);
                hook = peer_->hook_;
            }
            if (written) *written = static_cast<DWORD>(n);
            CompletedAtOnce(ov, static_cast<DWORD>(n));
        }
        // The hook may call Send or other peer methods, which take the same non-recursive mutex,
        // so it runs after the inner scope has released it.
        if (hook) hook(*peer_, bytes);
        return true;
    }

    // Serves the wait registered by WaitEvent; other records go to the base class. The lock is
    // dropped first, because Send needs it to complete a read that someone is waiting for.
    bool OverlappedResult(OVERLAPPED* ov, DWORD* bytes, bool wait) override {
        std::unique_lock<std::mutex> lock(peer_->m_);
        if (!ov || ov != waitOv_) {
            lock.unlock();
            return KernelObject::OverlappedResult(ov, bytes, wait);
        }
        if (bytes) *bytes = 0;
        for (;;) {
            // The order decides which outcome wins: a closed handle, then a mask change, which
            // ends the wait with success and no events even if the device has vanished too, then
            // the vanished device, then posted events.
            if (closed_) return Complete(ERROR_OPERATION_ABORTED, 0);
            if (peer_->generation_ != waitGeneration_) return Complete(ERROR_SUCCESS, 0);
            if (peer_->vanished_) return Complete(ERROR_GEN_FAILURE, 0);
            if (DWORD due = peer_->events_ & peer_->mask_) {
                peer_->events_ = 0;
                return Complete(ERROR_SUCCESS, due);
            }
            if (!wait) return FailWith(ERROR_IO_INCOMPLETE);
            peer_->cv_.wait(lock);
        }
    }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        // Checked after Unusable, so calls on a dead handle do not use up the countdown, and
        // before any change, so a failing call leaves the state as it was.
        if (DWORD e = peer_->InjectedLocked(SimSerialPeer::Call::Setup)) return FailWith(e);
        peer_->inQueueSize_ = inQueue;
        peer_->outQueueSize_ = outQueue;
        return true;
    }

    // The values are dropped; an overlapped Read waits for its full count whatever is set here.
    bool SetTimeouts(const COMMTIMEOUTS&) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        if (DWORD e = peer_->InjectedLocked(SimSerialPeer::Call::SetTimeouts)) return FailWith(e);
        return true;
    }

    bool GetState(DCB* dcb) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        if (DWORD e = peer_->InjectedLocked(SimSerialPeer::Call::GetState)) return FailWith(e);
        *dcb = peer_->dcb_;
        return true;
    }

    bool SetState(const DCB& dcb) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        if (DWORD e = peer_->InjectedLocked(SimSerialPeer::Call::SetState)) return FailWith(e);
        peer_->dcb_ = dcb;
        peer_->states_.push_back(dcb);
        return true;
    }

    bool SetMask(DWORD mask) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        if (DWORD e = peer_->InjectedLocked(SimSerialPeer::Call::SetMask)) return FailWith(e);
        peer_->mask_ = mask;
        // Events the new mask still covers survive for the next wait: with EV_RXCHAR and EV_CTS
        // posted, a change to EV_CTS keeps EV_CTS.
        peer_->events_ &= mask;
        ++peer_->generation_;  // ends a pending wait, reporting no event
        peer_->cv_.notify_all();
        return true;
    }

    bool WaitEvent(DWORD* mask, OVERLAPPED* ov) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (mask) *mask = 0;  // a failed wait reports no events
        if (DWORD e = Unusable()) return FailWith(e);
        if (!mask || !ov || peer_->mask_ == 0) return FailWith(ERROR_INVALID_PARAMETER);
        if (DWORD due = peer_->events_ & peer_->mask_) {
            peer_->events_ = 0;
            *mask = due;
            CompletedAtOnce(ov, 0);
            return true;
        }
        if (waitOv_) waitOv_->Internal = ERROR_OPERATION_ABORTED;  // left pending by its caller
        waitOv_ = ov;
        waitMask_ = mask;
        waitGeneration_ = peer_->generation_;
        // The record stays pending until OverlappedResult looks or a newer wait replaces it:
        // posting events wakes the condition variable and does not touch the record.
        ov->Internal = STATUS_PENDING;
        ov->InternalHigh = 0;
        return FailWith(ERROR_IO_PENDING);
    }

    // Reports the errors gathered since the last query and clears them, even when errors is null.
    // The counts are kept in a local so the hook gets them also when stat is null.
    bool ClearError(DWORD* errors, COMSTAT* stat) override {
        if (errors) *errors = 0;
        if (stat) *stat = COMSTAT{};
        COMSTAT counts{};
        SimSerialPeer::QueryHook hook;
        {
            std::lock_guard<std::mutex> lock(peer_->m_);
            if (DWORD e = Unusable()) return FailWith(e);
            if (errors) *errors = peer_->errors_;
            peer_->errors_ = 0;
            counts.cbInQue = static_cast<DWORD>(peer_->in_.size());
            counts.cbOutQue = peer_->driverOut_;
            hook = peer_->queryHook_;
        }
        if (stat) *stat = counts;
        if (hook) hook(*peer_, counts);
        return true;
    }

    bool ModemStatus(DWORD* status) override {
        if (status) *status = 0;
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        if (!peer_->modemWorks_) return FailWith(ERROR_NOT_SUPPORTED);
        if (status) *status = peer_->lines_;
        return true;
    }

    bool Purge(DWORD flags) override {
        std::lock_guard<std::mutex> lock(peer_->m_);
        if (DWORD e = Unusable()) return FailWith(e);
        peer_->purges_.push_back(flags);
        if (flags & PURGE_RXABORT) peer_->EndReadLocked(ERROR_OPERATION_ABORTED);
        // Either flag empties the queue; only PURGE_RXABORT also ends a pending read. Transmit
        // flags are recorded and have no other effect.
        if (flags & (PURGE_RXABORT | PURGE_RXCLEAR)) peer_->in_.clear();
        return true;
    }

private:
    // Called with the peer's lock held.
    DWORD Unusable() const {
        // A closed handle reports that first, even if the device is gone as well.
        if (closed_) return ERROR_INVALID_HANDLE;
        if (peer_->vanished_) return ERROR_GEN_FAILURE;
        return ERROR_SUCCESS;
    }
    // Ends the registered wait with the lock held. The caller's mask variable and record are
    // written here, so both must live until then. A wait must be registered, which
    // OverlappedResult checks through waitOv_.
    bool Complete(DWORD error, DWORD events) {
        *waitMask_ = error ? 0 : events;
        OVERLAPPED* ov = waitOv_;
        waitOv_ = nullptr;
        waitMask_ = nullptr;
        CompleteOverlapped(ov, ov->hEvent, error, 0);
        if (error) return FailWith(error);
        return true;
    }

    std::shared_ptr<SimSerialPeer> peer_;
    bool closed_ = false;
    OVERLAPPED* waitOv_ = nullptr;
    DWORD* waitMask_ = nullptr;
    std::uint64_t waitGeneration_ = 0;
};

// ---- the peer ---------------------------------------------------------------------------------

SimSerialPeer::SimSerialPeer() {
    // What a driver reports for a port nobody configured yet.
    dcb_.DCBlength = sizeof(DCB);
    dcb_.BaudRate = 9600;
    SetDcbFlags(dcb_, DCB_fBinary);
    dcb_.ByteSize = 8;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
}

void SimSerialPeer::SetDriverState(const DCB& dcb) {
    std::lock_guard<std::mutex> lock(m_);
    dcb_ = dcb;
}

void SimSerialPeer::PostLocked(DWORD events) {
    // Events outside the mask are not recorded, as the driver does not record them.
    events_ |= events & mask_;
    cv_.notify_all();
}

// Continues a read where Read left it. With 10 wanted and 4 got, a Send of 8 supplies 6, completes
// the read and leaves 2 in the queue.
void SimSerialPeer::FillReadLocked() {
    if (!read_.ov) return;
    const std::size_t n = std::min<std::size_t>(read_.wanted - read_.got, in_.size());
    if (n > 0) std::memcpy(read_.into + read_.got, in_.data(), n);
    in_.erase(0, n);
    read_.got += static_cast<DWORD>(n);
    if (read_.got == read_.wanted) EndReadLocked(ERROR_SUCCESS);
}

void SimSerialPeer::EndReadLocked(DWORD error) {
    if (!read_.ov) return;
    const PendingRead done = read_;
    read_ = PendingRead{};
    // The count is what the read took, also when it was aborted.
    CompleteOverlapped(done.ov, done.event, error, done.got);
}

void SimSerialPeer::FailCall(Call call, DWORD error, int nth) {
    std::lock_guard<std::mutex> lock(m_);
    failures_[static_cast<int>(call)] = {nth > 0 ? nth : 0, error};
}

DWORD SimSerialPeer::InjectedLocked(Call call) {
    Failure& f = failures_[static_cast<int>(call)];
    // With nth 3 the countdown goes 3, 2, 1, 0: two calls succeed, the third fails, and at 0 the
    // slot is disarmed.
    if (f.countdown == 0 || --f.countdown > 0) return ERROR_SUCCESS;
    return f.error;
}

DCB SimSerialPeer::State() const {
    std::lock_guard<std::mutex> lock(m_);
    return dcb_;
}

std::vector<DCB> SimSerialPeer::StatesSet() const {
    std::lock_guard<std::mutex> lock(m_);
    return states_;
}

DWORD SimSerialPeer::Mask() const {
    std::lock_guard<std::mutex> lock(m_);
    return mask_;
}

DWORD SimSerialPeer::InQueueSize() const {
    std::lock_guard<std::mutex> lock(m_);
    return inQueueSize_;
}

DWORD SimSerialPeer::OutQueueSize() const {
    std::lock_guard<std::mutex> lock(m_);
    return outQueueSize_;
}

std::vector<DWORD> SimSerialPeer::Purges() const {
    std::lock_guard<std::mutex> lock(m_);
    return purges_;
}

bool SimSerialPeer::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_);
    return open_;
}

int SimSerialPeer::Opens() const {
    std::lock_guard<std::mutex> lock(m_);
    return opens_;
}

void SimSerialPeer::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_);
    if (bytes.empty() || vanished_) return;
    in_ += bytes;
    FillReadLocked();
    // Posted even if a pending read took all the bytes, so a wait can report EV_RXCHAR with
    // nothing left in the queue.
    PostLocked(EV_RXCHAR);
}

std::size_t SimSerialPeer::InQueue() const {
    std::lock_guard<std::mutex> lock(m_);
    return in_.size();
}

std::string SimSerialPeer::TakeWritten() {
    std::lock_guard<std::mutex> lock(m_);
    std::string taken;
    taken.swap(out_);
    return taken;
}

std::size_t SimSerialPeer::WrittenCount() const {
    std::lock_guard<std::mutex> lock(m_);
    return written_;
}

void SimSerialPeer::SetWriteCapacity(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_);
    capacity_ = bytes;
}

void SimSerialPeer::SetDriverOutQueue(DWORD bytes) {
    std::lock_guard<std::mutex> lock(m_);
    driverOut_ = bytes;
}

void SimSerialPeer::SetWriteHook(WriteHook hook) {
    std::lock_guard<std::mutex> lock(m_);
    hook_ = std::move(hook);
}

void SimSerialPeer::SetQueryHook(QueryHook hook) {
    std::lock_guard<std::mutex> lock(m_);
    queryHook_ = std::move(hook);
}

void SimSerialPeer::SetModemLines(DWORD status) {
    std::lock_guard<std::mutex> lock(m_);
    // XOR finds the lines that differ, so a drop posts its event like a rise. Going from CTS and
    // DSR to DSR alone posts only EV_CTS.
    const DWORD changed = (status ^ lines_) & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    lines_ = status;
    DWORD events = 0;
    if (changed & MS_CTS_ON) events |= EV_CTS;
    if (changed & MS_DSR_ON) events |= EV_DSR;
    if (changed & MS_RING_ON) events |= EV_RING;
    if (changed & MS_RLSD_ON) events |= EV_RLSD;
    if (events) PostLocked(events);
}

void SimSerialPeer::SetModemStatusWorks(bool works) {
    std::lock_guard<std::mutex> lock(m_);
    modemWorks_ = works;
}

void SimSerialPeer::InjectErrors(DWORD errors) {
    std::lock_guard<std::mutex> lock(m_);
    // Flags pile up until ClearError fetches them, whether or not the mask lets an event through.
    // CE_BREAK alone posts EV_BREAK without EV_ERR.
    errors_ |= errors;
    DWORD events = 0;
    if (errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME)) events |= EV_ERR;
    if (errors & CE_BREAK) events |= EV_BREAK;
    if (events) PostLocked(events);
}

void SimSerialPeer::InjectBreak() { InjectErrors(CE_BREAK); }

void SimSerialPeer::PostEvents(DWORD events, DWORD errors) {
    std::lock_guard<std::mutex> lock(m_);
    errors_ |= errors;
    PostLocked(events);
}

// Permanent: nothing sets vanished_ back. A pending read fails here, a pending wait when
// OverlappedResult next looks. open_ stays true until the handle is closed.
void SimSerialPeer::Vanish() {
    std::lock_guard<std::mutex> lock(m_);
    vanished_ = true;
    EndReadLocked(ERROR_GEN_FAILURE);
    cv_.notify_all();
}

bool SimSerialPeer::Vanished() const {
    std::lock_guard<std::mutex> lock(m_);
    return vanished_;
}

std::shared_ptr<SimSerialPeer> AddSimSerialPort(SimBackend& backend, int n) {
    auto peer = std::make_shared<SimSerialPeer>();
    // The backend keeps the opener, the opener keeps the peer.
    backend.AddDevice(ComName(n), [peer](DWORD& error) -> std::shared_ptr<KernelObject> {
        // One lock covers both the check and the claim of open_, so two simultaneous opens cannot
        // both get the port.
        std::lock_guard<std::mutex> lock(peer->m_);
        if (peer->vanished_) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        if (peer->open_) {
            error = ERROR_ACCESS_DENIED;
            return nullptr;
        }
        peer->open_ = true;
        ++peer->opens_;
        // A fresh open starts with no mask, no events and no errors pending.
        peer->mask_ = 0;
        // Line settings, unread input, written bytes not yet taken and write capacity carry over
        // from the previous open.
        peer->events_ = 0;
        peer->errors_ = 0;
        return std::make_shared<SimSerialDevice>(peer);
    });
    return peer;
}

}  // namespace plat::sim
