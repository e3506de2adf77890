// Events, serial ports and the Garmin USB device on Windows: every call is the system's, on
// the caller's own handle and the caller's own overlapped record, so an operation that
// completes later signals the event the caller put in its record, as the system does.
#include "platform/win32/Win32Backend.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/BoundedOpen.h"

namespace plat::win32 {

namespace {

// The layer keeps its own last error (the backends of the tests set it too); a failed system
// call leaves the system's code there.
bool FailWithSystemError() {
    SetLastError(::GetLastError());
    return false;
}

// Starts an operation on a device opened for overlapped use. The units' calls without a record
// wait for the result: the system needs a record even then, so they get one of their own
// with an event of its own (the device's handle is no event to wait on while another
// operation, the status worker's wait for line events, is under way on it).
template <class Call>
bool Start(HANDLE h, OVERLAPPED* ov, DWORD* count, Call call) {
    if (ov) {
        if (call(ov)) return true;
        if (count) *count = 0;  // a count of one that is under way or failed is none yet
        return FailWithSystemError();
    }
    ::OVERLAPPED own{};
    own.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!own.hEvent) return FailWithSystemError();
    ::DWORD n = 0;
    const bool atOnce = call(&own);
    bool ok = atOnce ||
              (::GetLastError() == ERROR_IO_PENDING && ::GetOverlappedResult(h, &own, &n, TRUE));
    if (ok && !atOnce && count) *count = n;
    if (!ok) {
        if (count) *count = 0;
        FailWithSystemError();
    }
    ::CloseHandle(own.hEvent);
    return ok;
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initialState) {
    HANDLE h = ::CreateEventA(nullptr, manualReset, initialState, nullptr);
    if (!h) FailWithSystemError();
    return h;
}
bool SetEvent(HANDLE event) { return ::SetEvent(event) || FailWithSystemError(); }
bool ResetEvent(HANDLE event) { return ::ResetEvent(event) || FailWithSystemError(); }
DWORD WaitForSingleObject(HANDLE object, DWORD ms) {
    DWORD result = ::WaitForSingleObject(object, ms);
    if (result == WAIT_FAILED) FailWithSystemError();
    return result;
}
namespace {

// The driver keeps a port's line settings after its handle is closed, for whoever opens it
// next: a port goes back as it was found (rate, framing, flow control, DTR and RTS, which the
// DCB carries, and the timeouts) when this program lets it go, and when a second Ctrl-C ends
// the program. No change is made once the exit pass has begun, and the pass waits a moment
// for the changes under way. The lock guards the table and the count alone and is never held
// across a driver call: one wedged USB adapter must not stop the second Ctrl-C, nor every
// other port's changes.
struct FoundPort {
    ::DCB dcb{};
    ::COMMTIMEOUTS timeouts{};
    bool haveTimeouts = false;
};
std::mutex portsMutex;
std::condition_variable changesEnded;
std::map<HANDLE, FoundPort> foundPorts;
bool ending = false;
int changing = 0;  // driver calls that change a port, under way

// How long the exit pass waits for the changes under way; past that a driver that does not
// answer is not waited for: the process must end.
constexpr auto ChangeWait = std::chrono::seconds(1);

void PutBack(HANDLE h, const FoundPort& found) {
    ::SetCommState(h, const_cast<::DCB*>(&found.dcb));
    if (found.haveTimeouts) ::SetCommTimeouts(h, const_cast<::COMMTIMEOUTS*>(&found.timeouts));
}

// Counts a change under way for as long as it lives; none begins once the pass has.
class Change {
public:
    Change() {
        std::lock_guard<std::mutex> lock(portsMutex);
        allowed_ = !ending;
        if (allowed_) ++changing;
    }
    ~Change() {
        if (!allowed_) return;
        std::lock_guard<std::mutex> lock(portsMutex);
        if (--changing == 0) changesEnded.notify_all();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
    bool Allowed() const { return allowed_; }

private:
    bool allowed_ = false;
};

}  // namespace

bool CloseHandle(HANDLE handle) {
    {
        Change change;
        std::optional<FoundPort> found;
        if (change.Allowed()) {
            std::lock_guard<std::mutex> lock(portsMutex);
            const auto it = foundPorts.find(handle);
            if (it != foundPorts.end()) {
                found = it->second;
                foundPorts.erase(it);
            }
        }
        if (found) PutBack(handle, *found);
    }
    // Once the pass has begun, a port it puts back keeps its handle until the process ends.
    {
        std::lock_guard<std::mutex> lock(portsMutex);
        if (ending && foundPorts.count(handle)) return true;
    }
    return ::CloseHandle(handle) || FailWithSystemError();
}

HANDLE CreateFile(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flags) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // A COM port's open is bounded: an outgoing Bluetooth port connects to its remote device
    // on open, which takes seconds while that is off or out of range.
    if (name.rfind("\\\\.\\COM", 0) == 0) {
        struct Opened {
            HANDLE h = INVALID_HANDLE_VALUE;
            DWORD error = 0;
        };
        auto opened = OpenWithin<Opened>(
            name, OpenBoundMs,
            [name, access, shareMode, disposition, flags] {
                Opened o;
                o.h = ::CreateFileA(name.c_str(), access, shareMode, nullptr, disposition, flags,
                                    nullptr);
                if (o.h == INVALID_HANDLE_VALUE) o.error = ::GetLastError();
                return o;
            },
            [](Opened& late) {
                if (late.h != INVALID_HANDLE_VALUE) ::CloseHandle(late.h);
            });
        if (!opened) {
            ::SetLastError(ERROR_GEN_FAILURE);
            SetLastError(ERROR_GEN_FAILURE);
            return INVALID_HANDLE_VALUE;
        }
        if (opened->h == INVALID_HANDLE_VALUE) {
            ::SetLastError(opened->error);
            SetLastError(opened->error);
            return INVALID_HANDLE_VALUE;
        }
        h = opened->h;
    } else {
        h = ::CreateFileA(name.c_str(), access, shareMode, nullptr, disposition, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            FailWithSystemError();
            return h;
        }
    }
    // Only a device with line settings is a port to put back (the Garmin USB device has none).
    FoundPort found;
    found.dcb.DCBlength = sizeof found.dcb;
    if (::GetCommState(h, &found.dcb)) {
        found.haveTimeouts = ::GetCommTimeouts(h, &found.timeouts);
        std::lock_guard<std::mutex> lock(portsMutex);
        foundPorts[h] = found;
    }
    return h;
}

void RestorePortsForExit() {
    std::vector<std::pair<HANDLE, FoundPort>> ports;
    {
        std::unique_lock<std::mutex> lock(portsMutex);
        if (ending) return;  // one pass only
        ending = true;
        changesEnded.wait_for(lock, ChangeWait, [] { return changing == 0; });
        ports.assign(foundPorts.begin(), foundPorts.end());
    }
    for (const auto& [h, found] : ports) PutBack(h, found);
}

bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov) {
    return Start(h, ov, read,
                 [&](::OVERLAPPED* o) { return ::ReadFile(h, buffer, count, read, o); });
}
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) {
    return Start(h, ov, written,
                 [&](::OVERLAPPED* o) { return ::WriteFile(h, buffer, count, written, o); });
}
bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* bytes, bool wait) {
    if (!ov) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    ::DWORD n = 0;
    bool ok = ::GetOverlappedResult(h, ov, &n, wait);
    if (bytes) *bytes = n;
    return ok || FailWithSystemError();
}
bool DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* ov) {
    return Start(h, ov, returned, [&](::OVERLAPPED* o) {
        return ::DeviceIoControl(h, code, const_cast<void*>(in), inSize, out, outSize, returned,
                                 o);
    });
}
bool CancelIo(HANDLE h) { return ::CancelIo(h) || FailWithSystemError(); }

bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    return ::SetupComm(h, inQueue, outQueue) || FailWithSystemError();
}
bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts) {
    const Change change;
    if (!change.Allowed()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    return ::SetCommTimeouts(h, const_cast<COMMTIMEOUTS*>(timeouts)) || FailWithSystemError();
}
bool GetCommState(HANDLE h, DCB* dcb) {
    dcb->DCBlength = sizeof(DCB);
    return ::GetCommState(h, dcb) || FailWithSystemError();
}
bool SetCommState(HANDLE h, const DCB* dcb) {
    const Change change;
    if (!change.Allowed()) {
        SetLastError(ERROR_OPERATION_ABORTED);
        return false;
    }
    return ::SetCommState(h, const_cast<DCB*>(dcb)) || FailWithSystemError();
}
bool SetCommMask(HANDLE h, DWORD mask) { return ::SetCommMask(h, mask) || FailWithSystemError(); }
bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
    // A wait that failed, or whose events are still to come, reports none: whoever looks at
    // the mask then must not find the last wait's events there. The system writes the events
    // into the mask when the wait ends.
    if (!mask) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *mask = 0;
    bool ok = Start(h, ov, nullptr, [&](::OVERLAPPED* o) { return ::WaitCommEvent(h, mask, o); });
    if (!ok && GetLastError() != ERROR_IO_PENDING) *mask = 0;
    return ok;
}
bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    return ::ClearCommError(h, errors, stat) || FailWithSystemError();
}
bool GetCommModemStatus(HANDLE h, DWORD* status) {
    return ::GetCommModemStatus(h, status) || FailWithSystemError();
}
bool PurgeComm(HANDLE h, DWORD flags) { return ::PurgeComm(h, flags) || FailWithSystemError(); }

}  // namespace plat::win32
