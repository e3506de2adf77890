// An in-process serial port for tests: the device side a component opens, and a scripted peer
// the test holds. The peer sees the line settings the component set, feeds received bytes,
// takes what was written, moves the modem lines, injects line errors and breaks, posts several
// line events for one wait, and can vanish. Reads behave as with no time-outs set: one that
// asks for more than has arrived waits for the rest. Everything completes in the calling
// thread or in the waiting thread; nothing runs on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Backend.h"
#include "platform/sim/SimBackend.h"

namespace plat::sim {

class SimSerialDevice;

class SimSerialPeer : public std::enable_shared_from_this<SimSerialPeer> {
public:
    static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

    SimSerialPeer();

    // ---- what the component did ----
    DCB State() const;                 // the line settings as they stand
    std::vector<DCB> StatesSet() const;  // every SetCommState, in order
    DWORD Mask() const;                // the event mask
    // The driver changes its own settings (the next GetCommState returns these).
    void SetDriverState(const DCB& dcb);
    DWORD InQueueSize() const;         // the queue size SetupComm asked for
    DWORD OutQueueSize() const;
    std::vector<DWORD> Purges() const;  // the flags of every PurgeComm, in order
    bool IsOpen() const;               // a handle is open on the device
    int Opens() const;                 // successful opens so far

    // ---- the line ----
    // Bytes arrive at the port: they go to a read that waits for more, the rest wait in the
    // driver's input queue until read.
    void Send(const std::string& bytes);
    std::size_t InQueue() const;  // received bytes the component has not read yet
    // Everything the component wrote so far that the test has not taken yet.
    std::string TakeWritten();
    std::size_t WrittenCount() const;  // bytes written since the device was made
    // How many more bytes the device accepts; writes beyond take 0 bytes (and succeed), as a
    // line held by flow control would. kUnlimited by default.
    void SetWriteCapacity(std::size_t bytes);
    // What the error query reports as still waiting in the driver's output queue.
    void SetDriverOutQueue(DWORD bytes);
    // Called on the writing thread after each write that took bytes, with those bytes: lets
    // a scripted receiver answer. Runs without the device's lock held.
    using WriteHook = std::function<void(SimSerialPeer& peer, const std::string& bytes)>;
    void SetWriteHook(WriteHook hook);

    // Called on the querying thread after each error query, with the counts it reported: lets
    // a test act between the query and what the caller does next. Runs without the device's
    // lock held.
    using QueryHook = std::function<void(SimSerialPeer& peer, const COMSTAT& stat)>;
    void SetQueryHook(QueryHook hook);

    // ---- modem lines and line events ----
    // MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON; each line that changes posts its event.
    void SetModemLines(DWORD status);
    // When false the modem-status query fails, as on a pseudo-terminal.
    void SetModemStatusWorks(bool works);
    // CE_* flags: the next error query reports them; posts EV_ERR (and EV_BREAK for CE_BREAK).
    void InjectErrors(DWORD errors);
    void InjectBreak();
    // Posts events together: the next wait that completes reports all of them at once.
    // `errors` (CE_*) wait for the next error query, without posting events of their own.
    void PostEvents(DWORD events, DWORD errors = 0);

    // ---- configuration calls that fail ----
    enum class Call : std::uint8_t { Setup, SetTimeouts, GetState, SetState, SetMask };
    // The `nth` call of that kind from now (1 the next one) fails with `error` and changes
    // nothing; the calls around it work. 0 cancels.
    void FailCall(Call call, DWORD error, int nth = 1);

    // The device is gone: every call on an open handle fails, a pending wait or read fails,
    // opens fail with "not found".
    void Vanish();
    bool Vanished() const;

private:
    friend class SimSerialDevice;
    friend std::shared_ptr<SimSerialPeer> AddSimSerialPort(SimBackend& backend, int n);

    void PostLocked(DWORD events);
    // The pending read takes what has arrived, and completes once it has all it asked for.
    void FillReadLocked();
    void EndReadLocked(DWORD error);
    // The error of an injected failure when this call is the one, else 0.
    DWORD InjectedLocked(Call call);

    // A read that asked for more than had arrived.
    struct PendingRead {
        OVERLAPPED* ov = nullptr;
        HANDLE event = 0;  // the record's event when the read started
        char* into = nullptr;
        DWORD wanted = 0;
        DWORD got = 0;
    };

    mutable std::mutex m_;
    std::condition_variable cv_;
    DCB dcb_{};
    std::vector<DCB> states_;
    DWORD mask_ = 0;
    DWORD inQueueSize_ = 0, outQueueSize_ = 0;
    std::vector<DWORD> purges_;
    bool open_ = false;
    int opens_ = 0;
    std::string in_;
    std::string out_;
    std::size_t written_ = 0;
    std::size_t capacity_ = kUnlimited;
    DWORD driverOut_ = 0;
    WriteHook hook_;
    QueryHook queryHook_;
    PendingRead read_;  // of the one open handle
    DWORD lines_ = 0;
    bool modemWorks_ = true;
    DWORD errors_ = 0;
    DWORD events_ = 0;  // posted and not yet reported
    bool vanished_ = false;
    std::uint64_t generation_ = 0;  // counts SetCommMask calls: one ends a pending wait
    struct Failure {
        int countdown = 0;  // calls until the failing one; 0 when none is armed
        DWORD error = 0;
    };
    Failure failures_[5];  // by Call
};

// Registers COMn in `backend` as a sim serial port and returns its peer. The port opens
// exclusively, like a real one: a second open fails with ERROR_ACCESS_DENIED.
std::shared_ptr<SimSerialPeer> AddSimSerialPort(SimBackend& backend, int n);

}  // namespace plat::sim
