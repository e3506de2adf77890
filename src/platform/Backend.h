// What a backend builds on: the objects a handle stands for, the handle table, overlapped
// completion and the backend interface itself. Only the backends (posix, win32, sim) include
// this; the units above the layer see Platform.h alone.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"

namespace plat {

// Everything a handle can stand for. The defaults refuse with ERROR_INVALID_HANDLE, so each
// kind of object only implements the calls that make sense for it.
class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Called once when the last handle to it is closed.
    virtual void OnClose() {}

    virtual DWORD Wait(DWORD ms);
    virtual bool Set();
    virtual bool Reset();

    virtual bool Read(void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov);
    virtual bool Write(const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov);
    virtual bool OverlappedResult(OVERLAPPED* ov, DWORD* bytes, bool wait);
    virtual bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                           DWORD* returned, OVERLAPPED* ov);
    virtual bool Cancel();

    virtual bool Setup(DWORD inQueue, DWORD outQueue);
    virtual bool SetTimeouts(const COMMTIMEOUTS& timeouts);
    virtual bool GetState(DCB* dcb);
    virtual bool SetState(const DCB& dcb);
    virtual bool SetMask(DWORD mask);
    virtual bool WaitEvent(DWORD* mask, OVERLAPPED* ov);
    virtual bool ClearError(DWORD* errors, COMSTAT* stat);
    virtual bool ModemStatus(DWORD* status);
    virtual bool Purge(DWORD flags);
};

// An event of the host system, and one made of the standard library's parts.
std::shared_ptr<KernelObject> MakeEvent(bool manualReset, bool initialState);
std::shared_ptr<KernelObject> MakePortableEvent(bool manualReset, bool initialState);

// Registers an object and returns its handle.
HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null (with ERROR_INVALID_HANDLE set).
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);

// Completes an overlapped record: stores the status and count, then signals `event`, the
// record's event as it was when the operation started. Once the status is stored the record
// is its owner's again, who may already have given it the next request's event.
void CompleteOverlapped(OVERLAPPED* ov, HANDLE event, DWORD error, DWORD bytes);
// Marks an operation that completed at once in its record (if any): status 0 and the count.
void CompletedAtOnce(OVERLAPPED* ov, DWORD bytes);
// Sets the last error and returns false: how a device call fails.
bool FailWith(DWORD error);

class Backend {
public:
    virtual ~Backend() = default;
    // Opens a device by name. On failure returns null and sets `error`.
    virtual std::shared_ptr<KernelObject> OpenDevice(const std::string& name, DWORD access,
                                                     DWORD shareMode, DWORD flags,
                                                     DWORD& error) = 0;
    virtual DWORD LogicalDriveStrings(DWORD bufferSize, char* buffer) = 0;
    virtual UINT DriveType(const std::string& root) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual char PathSeparator() = 0;
    // Sets the process's error mode and returns the previous one. The default keeps the value
    // only: elsewhere nothing asks the user about a missing disk.
    virtual UINT ErrorMode(UINT mode);
};

// The backend in use: the host's own unless a test installed another.
Backend& CurrentBackend();
Backend& HostBackend();

}  // namespace plat
