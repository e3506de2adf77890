// The Windows backend: the system's own calls on the system's own handles and records. The
// layer's calls come here for every handle its table did not make.
#pragma once

#include "platform/Backend.h"

namespace plat::win32 {

HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
bool CloseHandle(HANDLE handle);

HANDLE CreateFile(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flags);
bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov);
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov);
bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* bytes, bool wait);
bool DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* ov);
bool CancelIo(HANDLE h);

bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
bool GetCommState(HANDLE h, DCB* dcb);
bool SetCommState(HANDLE h, const DCB* dcb);
bool SetCommMask(HANDLE h, DWORD mask);
bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov);
bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
bool GetCommModemStatus(HANDLE h, DWORD* status);
bool PurgeComm(HANDLE h, DWORD flags);

// Every port still open goes back as it was found; no port is changed after this.
void RestorePortsForExit();

}  // namespace plat::win32
