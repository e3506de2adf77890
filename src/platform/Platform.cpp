// The backend-neutral half of the OS layer: the last-error value, the handle table, events,
// locks and the dispatch of handle calls to the objects behind them. On Windows a handle the
// table did not make is the system's, and its calls go to the system.
#include "platform/TestHooks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <unordered_map>

#ifdef _WIN32
#include "platform/win32/Win32Backend.h"
#endif

namespace plat {

namespace {

// One value per thread, so a failure on a worker thread is not seen by the caller;
// CompleteOverlapped therefore carries its error in the record.
thread_local DWORD lastError = 0;

// The table's handles have 01 in their two low bits. The system's handles are multiples of
// four (its pseudo-handles are negative), so on Windows the two kinds never meet, and which
// one a handle is shows in its value alone: a table handle that was closed is never passed
// to the system, which ignores those bits and would take it for one of its own.
constexpr std::uintptr_t kTableTagMask = 3;
constexpr std::uintptr_t kTableTag = 1;

#ifdef _WIN32
std::uintptr_t HandleValue(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }
HANDLE HandleOf(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }
#else
std::uintptr_t HandleValue(HANDLE h) { return static_cast<std::uintptr_t>(h); }
HANDLE HandleOf(std::uintptr_t value) { return static_cast<HANDLE>(value); }
#endif

// Only the Windows form of PLAT_SYSTEM_HANDLE_CALL uses this, hence maybe_unused for the other
// systems.
[[maybe_unused]] bool IsTableHandle(HANDLE h) {
    return (HandleValue(h) & kTableTagMask) == kTableTag;
}

// The table shares ownership of each object with the calls running on it. m guards both the map
// and the counter.
struct HandleTable {
    std::mutex m;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Starts at 0x101 and grows by 4 (0x105, 0x109, ...), so the low bits stay 01. A closed
    // handle's value is not recycled, so using it later fails instead of reaching a newer object.
    std::uintptr_t next = 0x100 | kTableTag;
};

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives static destructors of users
    return *table;
}

// Null means no backend is installed: CurrentBackend() then falls back to the host's, and
// CreateFile on Windows goes to the system.
std::atomic<Backend*> installed{nullptr};

// An event kept in the process. A manual-reset one stays signalled until Reset; an automatic one
// is used up by the first wait that succeeds. The flag is remembered, so a Set that comes before
// the Wait is not lost.
class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool initial) : manual_(manualReset), signalled_(initial) {}

    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> lock(m_);
        auto ready = [this] { return signalled_; };
        // INFINITE is a marker, not a duration, so it takes the wait without a deadline. With ms 0
        // the other branch just tests the flag.
        if (ms == INFINITE) {
            cv_.wait(lock, ready);
        } else if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
            return WAIT_TIMEOUT;
        }
        // Cleared under the same lock that saw it set, so one Set of an automatic event releases
        // one waiter at most.
        if (!manual_) signalled_ = false;
        return WAIT_OBJECT_0;
    }
    bool Set() override {
        {
            std::lock_guard<std::mutex> lock(m_);
            signalled_ = true;
        }
        // Wakes all waiters also for an automatic event: the first to get the lock clears the
        // flag, and the others find it false and wait on.
        cv_.notify_all();
        return true;
    }
    bool Reset() override {
        std::lock_guard<std::mutex> lock(m_);
        signalled_ = false;
        return true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signalled_;
};

// The common answer of operations an object does not support; returning false lets callers write
// it as one return statement.
bool Refuse() {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// Runs f on the object behind h, or fails with the error LookupHandle has set. The local
// shared_ptr keeps the object alive if another thread closes the handle meanwhile, and the table's
// lock is not held during f, so a blocking read does not stall calls on other handles.
template <class F>
bool WithObject(HANDLE h, F f) {
    auto object = LookupHandle(h);
    if (!object) return false;
    return f(*object);
}

}  // namespace

DWORD GetLastError() { return lastError; }
void SetLastError(DWORD code) { lastError = code; }

// ---- handle table ---------------------------------------------------------------------------

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    auto& t = Table();
    std::lock_guard<std::mutex> lock(t.m);
    std::uintptr_t h = t.next;
    // The mask plus one is 4, the step that leaves the tag bits unchanged.
    t.next += kTableTagMask + 1;
    t.objects.emplace(h, std::move(object));
    return HandleOf(h);
}

// Hands out a share in the object, not a bare pointer, so it outlives a CloseHandle on another
// thread. The last error is changed only when the handle is unknown.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
    auto& t = Table();
    {
        std::lock_guard<std::mutex> lock(t.m);
        auto it = t.objects.find(HandleValue(h));
        if (it != t.objects.end()) return it->second;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

// A call on a handle of the system goes to the system (on Windows; elsewhere every handle is
// the table's).
#ifdef _WIN32
#define PLAT_SYSTEM_HANDLE_CALL(h, call) \
    if (!IsTableHandle(h)) return win32::call
#else
// Empty here, so the calls below go straight on to the table; on Windows the same line returns
// early for a system handle.
#define PLAT_SYSTEM_HANDLE_CALL(h, call)
#endif

bool CloseHandle(HANDLE h) {
    PLAT_SYSTEM_HANDLE_CALL(h, CloseHandle(h));
    std::shared_ptr<KernelObject> object;
    {
        auto& t = Table();
        std::lock_guard<std::mutex> lock(t.m);
        auto it = t.objects.find(HandleValue(h));
        if (it == t.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Taken out of the table under the lock, so of two threads closing the same handle only
        // one gets the object and the other gets ERROR_INVALID_HANDLE.
        object = std::move(it->second);
        t.objects.erase(it);
    }
    // Runs with the table unlocked, so OnClose may take its time or use other handles. Calls still
    // running on the object hold their own share, and it is destroyed when the last of them lets
    // go.
    object->OnClose();
    return true;
}

namespace {
// The status word is written by the thread that completes an operation and read by the one
// that waits for it, so both go through atomic accesses.
OverlappedWord OverlappedStatus(OVERLAPPED* ov) {
    // Acquire pairs with the release stores below: whoever sees a final status also sees the byte
    // count written before it.
    return std::atomic_ref<OverlappedWord>(ov->Internal).load(std::memory_order_acquire);
}
}  // namespace

// Records a success that needed no waiting. The count must be written before the status, since a
// status of 0 tells readers that InternalHigh is valid. A null record, as in a call without one,
// is ignored.
void CompletedAtOnce(OVERLAPPED* ov, DWORD bytes) {
    if (!ov) return;
    ov->InternalHigh = bytes;
    std::atomic_ref<OverlappedWord>(ov->Internal).store(0, std::memory_order_release);
}

bool FailWith(DWORD error) {
    SetLastError(error);
    return false;
}

namespace {
// Guards the hook itself, not the calls to it.
std::mutex completionHookMutex;
std::function<void()> completionHook;
}  // namespace

void SetCompletionHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(completionHookMutex);
    completionHook = std::move(hook);
}

// Publishes the result of an operation that was pending: count, then status, then hook, then
// event. Once the status is stored the owner may reuse the record, so nothing after that touches
// ov. Without a record nothing happens, and the event is not signalled either.
void CompleteOverlapped(OVERLAPPED* ov, HANDLE event, DWORD error, DWORD bytes) {
    if (!ov) return;
    ov->InternalHigh = bytes;
    std::atomic_ref<OverlappedWord>(ov->Internal).store(error, std::memory_order_release);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(completionHookMutex);
        // Copied so that it runs without the lock; a hook that calls SetCompletionHook would
        // otherwise deadlock.
        hook = completionHook;
    }
    // Called when the status can already be read but the event is not yet signalled, so it can act
    // between the two.
    if (hook) hook();
    // Not ov->hEvent: the record may already belong to another request.
    if (event) SetEvent(event);
}

// ---- default object behaviour ---------------------------------------------------------------

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}
// From here on, an object kind overrides just the operations it supports; the others fail with
// ERROR_INVALID_HANDLE.
bool KernelObject::Set() { return Refuse(); }
bool KernelObject::Reset() { return Refuse(); }
bool KernelObject::Read(void*, DWORD, DWORD*, OVERLAPPED*) { return Refuse(); }
bool KernelObject::Write(const void*, DWORD, DWORD*, OVERLAPPED*) { return Refuse(); }
bool KernelObject::OverlappedResult(OVERLAPPED* ov, DWORD* bytes, bool wait) {
    // Operations that complete on another thread post their result into the record and
    // signal its event; this waits for that.
    if (!ov) return Refuse();
    OverlappedWord status = OverlappedStatus(ov);
    if (status == STATUS_PENDING) {
        // Without an event there is nothing to sleep on, so a wait is then answered like a poll:
        // still incomplete.
        if (!wait || !ov->hEvent) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return false;
        }
        // The status decides, not the event: a wake-up that finds it still STATUS_PENDING waits
        // again. If the wait itself fails, the loop ends with the error that wait left.
        while ((status = OverlappedStatus(ov)) == STATUS_PENDING) {
            if (WaitForSingleObject(ov->hEvent, INFINITE) != WAIT_OBJECT_0) return false;
        }
    }
    // Filled in for a failed operation too, so the caller learns how much was moved before the
    // error.
    if (bytes) *bytes = static_cast<DWORD>(ov->InternalHigh);
    if (status != 0) {
        SetLastError(static_cast<DWORD>(status));
        return false;
    }
    return true;
}
bool KernelObject::IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD*, OVERLAPPED*) {
    return Refuse();
}
// Succeeds, unlike its neighbours: an object that does not override it counts as having nothing to
// cancel.
bool KernelObject::Cancel() { return true; }
bool KernelObject::Setup(DWORD, DWORD) { return Refuse(); }
bool KernelObject::SetTimeouts(const COMMTIMEOUTS&) { return Refuse(); }
bool KernelObject::GetState(DCB*) { return Refuse(); }
bool KernelObject::SetState(const DCB&) { return Refuse(); }
bool KernelObject::SetMask(DWORD) { return Refuse(); }
bool KernelObject::WaitEvent(DWORD*, OVERLAPPED*) { return Refuse(); }
bool KernelObject::ClearError(DWORD*, COMSTAT*) { return Refuse(); }
bool KernelObject::ModemStatus(DWORD*) { return Refuse(); }
bool KernelObject::Purge(DWORD) { return Refuse(); }

// ---- events and locks -----------------------------------------------------------------------

std::shared_ptr<KernelObject> MakePortableEvent(bool manualReset, bool initialState) {
    return std::make_shared<EventObject>(manualReset, initialState);
}
// On Windows every event is the system's, also for an installed backend, whose objects signal
// the caller's event through the same calls.
HANDLE CreateEvent(bool manualReset, bool initialState) {
#ifdef _WIN32
    return win32::CreateEvent(manualReset, initialState);
#else
    return AddHandle(MakeEvent(manualReset, initialState));
#endif
}
bool SetEvent(HANDLE h) {
    PLAT_SYSTEM_HANDLE_CALL(h, SetEvent(h));
    return WithObject(h, [](KernelObject& o) { return o.Set(); });
}
bool ResetEvent(HANDLE h) {
    PLAT_SYSTEM_HANDLE_CALL(h, ResetEvent(h));
    return WithObject(h, [](KernelObject& o) { return o.Reset(); });
}
DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    PLAT_SYSTEM_HANDLE_CALL(h, WaitForSingleObject(h, ms));
    auto object = LookupHandle(h);
    // LookupHandle has already set the last error, so WAIT_FAILED comes with its reason.
    if (!object) return WAIT_FAILED;
    return object->Wait(ms);
}

#ifdef _WIN32
// The leading :: picks the system's function; without it each of these would call itself.
void InitializeCriticalSection(CRITICAL_SECTION* cs) { ::InitializeCriticalSection(cs); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { ::EnterCriticalSection(cs); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { ::LeaveCriticalSection(cs); }
void DeleteCriticalSection(CRITICAL_SECTION* cs) { ::DeleteCriticalSection(cs); }
#else
// The mutex is a member that is built and destroyed with the CRITICAL_SECTION, so there is nothing
// to do here or in DeleteCriticalSection.
void InitializeCriticalSection(CRITICAL_SECTION*) {}
void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->m.lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->m.unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION*) {}
#endif

// ---- devices --------------------------------------------------------------------------------

HANDLE CreateFile(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flags) {
#ifdef _WIN32
    // An installed backend takes over device opening on Windows too; its objects get table
    // handles, which the calls below tell from the system's by their tag.
    if (!installed.load()) return win32::CreateFile(name, access, shareMode, disposition, flags);
#endif
    (void)disposition;  // devices are always opened as existing
    // The answer if the backend returns no object and leaves error untouched.
    DWORD error = ERROR_GEN_FAILURE;
    auto object = CurrentBackend().OpenDevice(name, access, shareMode, flags, error);
    if (!object) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return AddHandle(std::move(object));
}

// The pattern of the handle calls that follow: a system handle goes to the system, a table handle
// to the matching method of its object, and an unknown one fails with ERROR_INVALID_HANDLE.
bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov) {
    PLAT_SYSTEM_HANDLE_CALL(h, ReadFile(h, buffer, count, read, ov));
    return WithObject(h, [&](KernelObject& o) { return o.Read(buffer, count, read, ov); });
}
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov) {
    PLAT_SYSTEM_HANDLE_CALL(h, WriteFile(h, buffer, count, written, ov));
    return WithObject(h, [&](KernelObject& o) { return o.Write(buffer, count, written, ov); });
}
bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* bytes, bool wait) {
    PLAT_SYSTEM_HANDLE_CALL(h, GetOverlappedResult(h, ov, bytes, wait));
    return WithObject(h, [&](KernelObject& o) { return o.OverlappedResult(ov, bytes, wait); });
}
bool DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* ov) {
    PLAT_SYSTEM_HANDLE_CALL(h, DeviceIoControl(h, code, in, inSize, out, outSize, returned, ov));
    return WithObject(h, [&](KernelObject& o) {
        return o.IoControl(code, in, inSize, out, outSize, returned, ov);
    });
}
bool CancelIo(HANDLE h) {
    PLAT_SYSTEM_HANDLE_CALL(h, CancelIo(h));
    return WithObject(h, [](KernelObject& o) { return o.Cancel(); });
}

bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue) {
    PLAT_SYSTEM_HANDLE_CALL(h, SetupComm(h, inQueue, outQueue));
    return WithObject(h, [&](KernelObject& o) { return o.Setup(inQueue, outQueue); });
}
bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts) {
    PLAT_SYSTEM_HANDLE_CALL(h, SetCommTimeouts(h, timeouts));
    // Dereferenced here, so timeouts must not be null for a table handle; the same holds for dcb
    // in SetCommState.
    return WithObject(h, [&](KernelObject& o) { return o.SetTimeouts(*timeouts); });
}
bool GetCommState(HANDLE h, DCB* dcb) {
    PLAT_SYSTEM_HANDLE_CALL(h, GetCommState(h, dcb));
    return WithObject(h, [&](KernelObject& o) { return o.GetState(dcb); });
}
bool SetCommState(HANDLE h, const DCB* dcb) {
    PLAT_SYSTEM_HANDLE_CALL(h, SetCommState(h, dcb));
    return WithObject(h, [&](KernelObject& o) { return o.SetState(*dcb); });
}
bool SetCommMask(HANDLE h, DWORD mask) {
    PLAT_SYSTEM_HANDLE_CALL(h, SetCommMask(h, mask));
    return WithObject(h, [&](KernelObject& o) { return o.SetMask(mask); });
}
bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov) {
    PLAT_SYSTEM_HANDLE_CALL(h, WaitCommEvent(h, mask, ov));
    return WithObject(h, [&](KernelObject& o) { return o.WaitEvent(mask, ov); });
}
bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat) {
    PLAT_SYSTEM_HANDLE_CALL(h, ClearCommError(h, errors, stat));
    return WithObject(h, [&](KernelObject& o) { return o.ClearError(errors, stat); });
}
bool GetCommModemStatus(HANDLE h, DWORD* status) {
    PLAT_SYSTEM_HANDLE_CALL(h, GetCommModemStatus(h, status));
    return WithObject(h, [&](KernelObject& o) { return o.ModemStatus(status); });
}
bool PurgeComm(HANDLE h, DWORD flags) {
    PLAT_SYSTEM_HANDLE_CALL(h, PurgeComm(h, flags));
    return WithObject(h, [&](KernelObject& o) { return o.Purge(flags); });
}

// ---- drives ---------------------------------------------------------------------------------

namespace {
// One value for the whole process, shared by the backends that keep the default ErrorMode.
std::atomic<UINT> errorMode{0};
}

DWORD GetLogicalDriveStrings(DWORD bufferSize, char* buffer) {
    return CurrentBackend().LogicalDriveStrings(bufferSize, buffer);
}
UINT GetDriveType(const std::string& root) { return CurrentBackend().DriveType(root); }
// Exchange sets the new mode and returns the previous one in a single step, so a caller can put it
// back later.
UINT Backend::ErrorMode(UINT mode) { return errorMode.exchange(mode); }
UINT SetErrorMode(UINT mode) { return CurrentBackend().ErrorMode(mode); }
bool FileExists(const std::string& path) { return CurrentBackend().FileExists(path); }
char PathSeparator() { return CurrentBackend().PathSeparator(); }
// Asks the host even while another backend is installed, so it can differ from PathSeparator(),
// which follows the installed one.
char ProgramPathSeparator() { return HostBackend().PathSeparator(); }

// ---- backends -------------------------------------------------------------------------------

Backend& CurrentBackend() {
    // Loaded once, so the pointer tested is the one dereferenced even if InstallBackend runs in
    // between.
    Backend* b = installed.load();
    return b ? *b : HostBackend();
}

// Takes no ownership: the backend must outlive every call that may still reach it. Null brings the
// host's back. Handles opened earlier keep the objects they have.
void InstallBackend(Backend* backend) { installed.store(backend); }

}  // namespace plat
