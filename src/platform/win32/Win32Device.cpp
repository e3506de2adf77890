// Serial ports and the Garmin USB device on Windows: a device handle of the system behind the
// handle table, every call passed to the system's own. The units' overlapped records are the
// layer's; each one gets a record of the system's, whose result is copied back into the
// units' record when they ask for it. The system's record carries the caller's own event,
// the system one behind the layer's handle, so the system signals what the caller waits on.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/Win32Backend.h"

namespace plat::win32 {

namespace {

bool FailWithSystemError() { return FailWith(::GetLastError()); }

void MarkPending(plat::OVERLAPPED* ov) {
    std::atomic_ref<std::uintptr_t>(ov->Internal).store(STATUS_PENDING, std::memory_order_release);
}

// The flag bits sit in the DWORD after BaudRate in the system's DCB and in COMSTAT's first
// DWORD: the same bits as the layer's Flags words.
constexpr std::size_t DcbFlagsOffset = offsetof(::DCB, BaudRate) + sizeof(::DWORD);

class Win32Device : public KernelObject {
public:
    explicit Win32Device(::HANDLE h) : h_(h) {}

    void OnClose() override {
        ::CloseHandle(h_);
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [key, op] : ops_)
            if (op.ownEvent) ::CloseHandle(op.ownEvent);
        ops_.clear();
    }

    bool Read(void* buffer, DWORD count, DWORD* read, plat::OVERLAPPED* ov) override {
        return Start(ov, read, [&](::OVERLAPPED* sys, ::DWORD* n) {
            return ::ReadFile(h_, buffer, count, n, sys);
        });
    }
    bool Write(const void* buffer, DWORD count, DWORD* written,
               plat::OVERLAPPED* ov) override {
        return Start(ov, written, [&](::OVERLAPPED* sys, ::DWORD* n) {
            return ::WriteFile(h_, buffer, count, n, sys);
        });
    }
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                   DWORD* returned, plat::OVERLAPPED* ov) override {
        return Start(ov, returned, [&](::OVERLAPPED* sys, ::DWORD* n) {
            return ::DeviceIoControl(h_, code, const_cast<void*>(in), inSize, out, outSize, n,
                                     sys);
        });
    }
    bool WaitEvent(DWORD* mask, plat::OVERLAPPED* ov) override {
        // A wait that failed, or whose events are still to come, reports none: whoever looks
        // at the mask then must not find the last wait's events there.
        if (mask) *mask = 0;
        if (!mask || !ov) return FailWith(ERROR_INVALID_PARAMETER);
        Op* op = nullptr;
        bool ok = Start(
            ov, nullptr,
            [&](::OVERLAPPED* sys, ::DWORD*) { return ::WaitCommEvent(h_, &OpOf(sys).mask, sys); },
            &op);
        if (ok) *mask = op->mask;
        else if (op && GetLastError() == ERROR_IO_PENDING) op->maskOut = mask;
        return ok;
    }
    bool OverlappedResult(plat::OVERLAPPED* ov, DWORD* bytes, bool wait) override {
        if (!ov) return FailWith(ERROR_INVALID_PARAMETER);
        Op* op = Find(ov);
        if (!op) return KernelObject::OverlappedResult(ov, bytes, wait);
        ::DWORD n = 0;
        bool ok = ::GetOverlappedResult(h_, &op->ov, &n, wait);
        ::DWORD error = ok ? 0 : ::GetLastError();
        if (!ok && error == ERROR_IO_INCOMPLETE) return FailWith(error);
        if (bytes) *bytes = n;
        if (op->maskOut) *op->maskOut = ok ? op->mask : 0;
        op->maskOut = nullptr;
        ov->InternalHigh = n;
        std::atomic_ref<std::uintptr_t>(ov->Internal).store(error, std::memory_order_release);
        return ok || FailWith(error);
    }
    bool Cancel() override { return ::CancelIo(h_) || FailWithSystemError(); }

    bool Setup(DWORD inQueue, DWORD outQueue) override {
        return ::SetupComm(h_, inQueue, outQueue) || FailWithSystemError();
    }
    bool SetTimeouts(const plat::COMMTIMEOUTS& t) override {
        ::COMMTIMEOUTS sys{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                           t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                           t.WriteTotalTimeoutConstant};
        return ::SetCommTimeouts(h_, &sys) || FailWithSystemError();
    }
    bool GetState(plat::DCB* dcb) override {
        ::DCB sys{};
        sys.DCBlength = sizeof(sys);
        if (!::GetCommState(h_, &sys)) return FailWithSystemError();
        dcb->BaudRate = sys.BaudRate;
        std::memcpy(&dcb->Flags, reinterpret_cast<const char*>(&sys) + DcbFlagsOffset,
                    sizeof(dcb->Flags));
        dcb->wReserved = sys.wReserved;
        dcb->XonLim = sys.XonLim;
        dcb->XoffLim = sys.XoffLim;
        dcb->ByteSize = sys.ByteSize;
        dcb->Parity = sys.Parity;
        dcb->StopBits = sys.StopBits;
        dcb->XonChar = sys.XonChar;
        dcb->XoffChar = sys.XoffChar;
        dcb->ErrorChar = sys.ErrorChar;
        dcb->EofChar = sys.EofChar;
        dcb->EvtChar = sys.EvtChar;
        dcb->wReserved1 = sys.wReserved1;
        return true;
    }
    bool SetState(const plat::DCB& dcb) override {
        ::DCB sys{};
        sys.DCBlength = sizeof(sys);
        sys.BaudRate = dcb.BaudRate;
        std::memcpy(reinterpret_cast<char*>(&sys) + DcbFlagsOffset, &dcb.Flags,
                    sizeof(dcb.Flags));
        sys.wReserved = dcb.wReserved;
        sys.XonLim = dcb.XonLim;
        sys.XoffLim = dcb.XoffLim;
        sys.ByteSize = dcb.ByteSize;
        sys.Parity = dcb.Parity;
        sys.StopBits = dcb.StopBits;
        sys.XonChar = dcb.XonChar;
        sys.XoffChar = dcb.XoffChar;
        sys.ErrorChar = dcb.ErrorChar;
        sys.EofChar = dcb.EofChar;
        sys.EvtChar = dcb.EvtChar;
        sys.wReserved1 = dcb.wReserved1;
        return ::SetCommState(h_, &sys) || FailWithSystemError();
    }
    bool SetMask(DWORD mask) override { return ::SetCommMask(h_, mask) || FailWithSystemError(); }
    bool ClearError(DWORD* errors, plat::COMSTAT* stat) override {
        ::DWORD e = 0;
        ::COMSTAT sys{};
        if (!::ClearCommError(h_, &e, &sys)) return FailWithSystemError();
        if (errors) *errors = e;
        if (stat) {
            std::memcpy(&stat->Flags, &sys, sizeof(stat->Flags));
            stat->cbInQue = sys.cbInQue;
            stat->cbOutQue = sys.cbOutQue;
        }
        return true;
    }
    bool ModemStatus(DWORD* status) override {
        ::DWORD s = 0;
        if (!::GetCommModemStatus(h_, &s)) return FailWithSystemError();
        *status = s;
        return true;
    }
    bool Purge(DWORD flags) override { return ::PurgeComm(h_, flags) || FailWithSystemError(); }

private:
    // One operation record of the system's per record of the units'; `ov` comes first so a
    // pointer to it leads back to its Op.
    struct Op {
        ::OVERLAPPED ov{};
        ::DWORD mask = 0;
        DWORD* maskOut = nullptr;
        // The caller's event, held so that the system event in `ov` stays valid while the
        // operation may still signal it, even if the caller closes its handle meanwhile.
        std::shared_ptr<KernelObject> callerEvent;
        // For a caller that gave no event: one of the record's own, for the result's wait.
        ::HANDLE ownEvent = nullptr;
    };
    static Op& OpOf(::OVERLAPPED* sys) { return *reinterpret_cast<Op*>(sys); }

    Op* Find(plat::OVERLAPPED* ov) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = ops_.find(ov);
        return it == ops_.end() ? nullptr : &it->second;
    }
    // The system record for a new operation on `ov`; null, with the last error set, when
    // the caller's event is not one the system can signal.
    Op* Slot(plat::OVERLAPPED* ov) {
        std::shared_ptr<KernelObject> callerEvent;
        ::HANDLE event = nullptr;
        if (ov->hEvent) {
            callerEvent = LookupHandle(ov->hEvent);
            if (!callerEvent) return nullptr;
            event = SystemEvent(*callerEvent);
            if (!event) {
                FailWith(ERROR_INVALID_HANDLE);
                return nullptr;
            }
        }
        std::lock_guard<std::mutex> lock(m_);
        Op& op = ops_[ov];
        if (!event) {
            if (!op.ownEvent) op.ownEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
            if (!op.ownEvent) {
                FailWith(::GetLastError());
                return nullptr;
            }
            event = op.ownEvent;
        }
        op.ov = ::OVERLAPPED{};
        op.ov.hEvent = event;
        op.mask = 0;
        op.maskOut = nullptr;
        op.callerEvent = std::move(callerEvent);
        return &op;
    }

    // Starts an operation. Completed at once: true, with the count in the units' record.
    // Under way: false with ERROR_IO_PENDING, the units' record marked pending.
    template <class F>
    bool Start(plat::OVERLAPPED* ov, DWORD* count, F call, Op** started = nullptr) {
        if (!ov) {
            // The device is open for overlapped use, so even a caller that waits gets a record.
            plat::OVERLAPPED own;
            bool ok = Start(&own, count, call);
            if (!ok && GetLastError() == ERROR_IO_PENDING)
                ok = OverlappedResult(&own, count, true);
            Forget(&own);
            return ok;
        }
        Op* op = Slot(ov);
        if (!op) {
            if (count) *count = 0;
            return false;
        }
        if (started) *started = op;
        ::DWORD n = 0;
        if (call(&op->ov, &n)) {
            if (count) *count = n;
            CompletedAtOnce(ov, n);
            return true;
        }
        ::DWORD error = ::GetLastError();
        if (error == ERROR_IO_PENDING) MarkPending(ov);
        if (count) *count = 0;
        return FailWith(error);
    }
    void Forget(plat::OVERLAPPED* ov) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = ops_.find(ov);
        if (it == ops_.end()) return;
        if (it->second.ownEvent) ::CloseHandle(it->second.ownEvent);
        ops_.erase(it);
    }

    ::HANDLE h_;
    std::mutex m_;
    std::map<plat::OVERLAPPED*, Op> ops_;
};

}  // namespace

std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD access, DWORD shareMode,
                                         DWORD flags, DWORD& error) {
    ::HANDLE h = ::CreateFileA(name.c_str(), access, shareMode, nullptr, OPEN_EXISTING, flags,
                               nullptr);
    if (h == reinterpret_cast<::HANDLE>(static_cast<std::intptr_t>(-1))) {
        error = ::GetLastError();
        return nullptr;
    }
    return std::make_shared<Win32Device>(h);
}

}  // namespace plat::win32
