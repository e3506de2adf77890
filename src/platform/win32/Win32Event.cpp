// Events are the system's own, so a wait on one is the system's wait.
#include "platform/win32/Win32Backend.h"

namespace plat {

namespace {

class Win32Event : public KernelObject {
public:
    Win32Event(bool manualReset, bool initialState)
        : h_(::CreateEventA(nullptr, manualReset, initialState, nullptr)) {}
    ~Win32Event() override {
        if (h_) ::CloseHandle(h_);
    }
    bool Valid() const { return h_ != nullptr; }
    ::HANDLE System() const { return h_; }

    DWORD Wait(DWORD ms) override {
        DWORD result = ::WaitForSingleObject(h_, ms);
        if (result == WAIT_FAILED) SetLastError(::GetLastError());
        return result;
    }
    bool Set() override { return ::SetEvent(h_) || FailWith(::GetLastError()); }
    bool Reset() override { return ::ResetEvent(h_) || FailWith(::GetLastError()); }

private:
    ::HANDLE h_;
};

}  // namespace

std::shared_ptr<KernelObject> MakeEvent(bool manualReset, bool initialState) {
    auto event = std::make_shared<Win32Event>(manualReset, initialState);
    // Out of system handles: the portable kind still works.
    if (!event->Valid()) return MakePortableEvent(manualReset, initialState);
    return event;
}

namespace win32 {
::HANDLE SystemEvent(const KernelObject& object) {
    auto* event = dynamic_cast<const Win32Event*>(&object);
    return event ? event->System() : nullptr;
}
}  // namespace win32

}  // namespace plat
