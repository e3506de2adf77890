// The operating-system layer. The units above it were written against the Windows API, so
// this interface keeps that API's shape, names and error codes. On Windows its types are the
// system's own and its calls go straight to the system. Elsewhere a backend (posix, or the
// tests' sim) supplies the behaviour behind handles that are small integers into a
// process-wide table, so that -1 stays the invalid value the units test for; on Windows that
// table holds only what an installed backend opened. Backends build on Backend.h; tests and
// the simulators reach their levers through TestHooks.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/Win32Api.h"
#endif

namespace plat {

#ifdef _WIN32
using DWORD = ::DWORD;
using UINT = ::UINT;
using HANDLE = ::HANDLE;
using HMODULE = ::HMODULE;

inline const HANDLE INVALID_HANDLE_VALUE =
    reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
#else
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using HANDLE = std::intptr_t;
using HMODULE = void*;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;
#endif

// Error codes: the common currency of every backend.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

DWORD GetLastError();
void SetLastError(DWORD code);

// ---- time ---------------------------------------------------------------------------------
// Milliseconds since an arbitrary start, wrapping after 2^32 ms like the system counter.
DWORD GetTickCount();
void Sleep(DWORD ms);

// ---- waitable objects ---------------------------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE object, DWORD ms);
bool CloseHandle(HANDLE handle);

// A lock that the same thread may take again, as the system's critical sections allow.
#ifdef _WIN32
using CRITICAL_SECTION = ::CRITICAL_SECTION;
#else
struct CRITICAL_SECTION {
    std::recursive_mutex m;
};
#endif
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);

// ---- files and devices --------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

// Internal holds the status of an overlapped operation: 0 done, STATUS_PENDING while under
// way, anything else the error code it failed with. InternalHigh holds the byte count.
#ifdef _WIN32
using OVERLAPPED = ::OVERLAPPED;
#else
struct OVERLAPPED {
    std::uintptr_t Internal = 0;
    std::uintptr_t InternalHigh = 0;
    DWORD Offset = 0;
    DWORD OffsetHigh = 0;
    HANDLE hEvent = 0;
};
#endif
// The type of the status and count words, which the system defines as pointer-sized.
using OverlappedWord = decltype(OVERLAPPED::Internal);
constexpr OverlappedWord STATUS_PENDING = 0x103;

HANDLE CreateFile(const std::string& name, DWORD access, DWORD shareMode, DWORD disposition,
                  DWORD flags);
bool ReadFile(HANDLE h, void* buffer, DWORD count, DWORD* read, OVERLAPPED* ov);
bool WriteFile(HANDLE h, const void* buffer, DWORD count, DWORD* written, OVERLAPPED* ov);
bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, DWORD* bytes, bool wait);
bool DeviceIoControl(HANDLE h, DWORD code, const void* in, DWORD inSize, void* out,
                     DWORD outSize, DWORD* returned, OVERLAPPED* ov);
bool CancelIo(HANDLE h);

// ---- serial ports -------------------------------------------------------------------------
#ifdef _WIN32
using DCB = ::DCB;
using COMMTIMEOUTS = ::COMMTIMEOUTS;
using COMSTAT = ::COMSTAT;
#else
struct DCB {
    DWORD DCBlength = sizeof(DCB);
    DWORD BaudRate = 0;
    DWORD Flags = 0;  // the bit-field word: fBinary 0x1, fParity 0x2, fDtrControl bits 4-5,
                      // fRtsControl bits 12-13, the flow-control flags in between
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    char XonChar = 0x11;
    char XoffChar = 0x13;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;
};
#endif
constexpr DWORD DCB_fBinary = 0x0001;
constexpr DWORD DCB_fParity = 0x0002;
constexpr DWORD DCB_fOutxCtsFlow = 0x0004;
constexpr DWORD DCB_fOutxDsrFlow = 0x0008;
constexpr DWORD DCB_fDtrControlMask = 0x0030;
constexpr DWORD DCB_fDtrControlEnable = 0x0010;
constexpr DWORD DCB_fDtrControlHandshake = 0x0020;
constexpr DWORD DCB_fOutX = 0x0100;
constexpr DWORD DCB_fInX = 0x0200;
constexpr DWORD DCB_fRtsControlMask = 0x3000;
constexpr DWORD DCB_fRtsControlEnable = 0x1000;
constexpr DWORD DCB_fRtsControlHandshake = 0x2000;

// The bit-field word of a DCB, the word after BaudRate, as one value of the bits above.
inline DWORD DcbFlags(const DCB& dcb) {
    DWORD flags;
    std::memcpy(&flags, reinterpret_cast<const char*>(&dcb.BaudRate) + sizeof(DWORD),
                sizeof flags);
    return flags;
}
inline void SetDcbFlags(DCB& dcb, DWORD flags) {
    std::memcpy(reinterpret_cast<char*>(&dcb.BaudRate) + sizeof(DWORD), &flags, sizeof flags);
}

constexpr std::uint8_t NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3,
                       SPACEPARITY = 4;
constexpr std::uint8_t ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

#ifndef _WIN32
struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout = 0;
    DWORD ReadTotalTimeoutMultiplier = 0;
    DWORD ReadTotalTimeoutConstant = 0;
    DWORD WriteTotalTimeoutMultiplier = 0;
    DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
    DWORD Flags = 0;
    DWORD cbInQue = 0;
    DWORD cbOutQue = 0;
};
#endif

constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

constexpr DWORD MS_CTS_ON = 0x10;
constexpr DWORD MS_DSR_ON = 0x20;
constexpr DWORD MS_RING_ON = 0x40;
constexpr DWORD MS_RLSD_ON = 0x80;

constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

constexpr DWORD PURGE_TXABORT = 0x01;
constexpr DWORD PURGE_RXABORT = 0x02;
constexpr DWORD PURGE_TXCLEAR = 0x04;
constexpr DWORD PURGE_RXCLEAR = 0x08;

bool SetupComm(HANDLE h, DWORD inQueue, DWORD outQueue);
bool SetCommTimeouts(HANDLE h, const COMMTIMEOUTS* timeouts);
bool GetCommState(HANDLE h, DCB* dcb);
bool SetCommState(HANDLE h, const DCB* dcb);
bool SetCommMask(HANDLE h, DWORD mask);
bool WaitCommEvent(HANDLE h, DWORD* mask, OVERLAPPED* ov);
bool ClearCommError(HANDLE h, DWORD* errors, COMSTAT* stat);
bool GetCommModemStatus(HANDLE h, DWORD* status);
bool PurgeComm(HANDLE h, DWORD flags);

// ---- drives -------------------------------------------------------------------------------
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT SEM_FAILCRITICALERRORS = 1;

// Drive root strings, each ended by a NUL, the list ended by a second NUL. Returns the length
// without the final NUL, or the size needed when the buffer is too small, or 0 on failure.
DWORD GetLogicalDriveStrings(DWORD bufferSize, char* buffer);
UINT GetDriveType(const std::string& root);
UINT SetErrorMode(UINT mode);
bool FileExists(const std::string& path);
// The separator of paths on this platform ('\\' on Windows, '/' elsewhere).
char PathSeparator();

// ---- dynamic libraries --------------------------------------------------------------------
HMODULE LoadLibrary(const std::string& name);
void* GetProcAddress(HMODULE module, const std::string& name);
bool FreeLibrary(HMODULE module);

// ---- the process --------------------------------------------------------------------------
// The folder that stands for / when the program reads the machine's state (dev/, proc/,
// sys/, run/ and the other lock folders), ending in '/': QUORVANE_SYSTEM_ROOT when set,
// else "/". Device names resolve under its dev/. Empty on Windows, which keeps no such
// state in files. A copy: another thread may change it meanwhile.
std::string SystemRoot();
// Full path of the running program file, in the platform's own form.
std::string ProgramPath();
// The separator of that path: the host's, whatever backend a test installed.
char ProgramPathSeparator();
// True on the process's first thread, the one that runs main().
bool IsMainThread();
// Makes a folder the current directory; false (with the last error set) when it cannot.
bool SetCurrentDirectory(const std::string& path);
// For a process about to end at once: puts back every device it changed (a port's settings,
// modem lines and lock file; a USB interface's kernel driver). Async-signal-safe. Runs once:
// a call on another thread while or after it ran does not return, since the first caller
// is about to end the process.
void RestoreDevicesForExit();

// ---- system libraries ---------------------------------------------------------------------
// The device-interface library the program loads at run time.
const char* UsbSupportLibraryName();
// True where that library is the system's own (SetupApi.dll on Windows), false where it is
// the program's.
bool UsbSupportIsTheSystems();
// True where the units give the device-interface records their own sizes (64-bit Windows);
// false where they give the sizes the 32-bit system defines.
bool NativeDeviceInterfaceRecords();

// ---- the console and cancel requests ------------------------------------------------------
// A closed descriptor 0, 1 or 2 would be taken by the next file the program opens, and a
// report line would go into that: they are kept open on the null device.
void KeepStandardDescriptors();
// The width of the terminal `out` writes to; 0 when it is none or does not say.
int TerminalColumns(std::FILE* out);
// Makes the pipe that carries requests from the handler to the watcher thread; children of
// the program do not inherit it.
bool OpenCancelPipe(int fds[2]);
// Calls `handler` with the signal's number for every request from now on, on whatever thread
// the system uses (SIGINT for each event of the Windows console): SIGINT, SIGTERM, SIGHUP
// and SIGQUIT on Linux, Ctrl-C, Ctrl-Break and closing the console on Windows. On Linux the
// other requests wait while it runs, and a lost standard output no longer ends the program
// (SIGPIPE is ignored): writes to it fail instead.
void CatchCancelRequests(void (*handler)(int));
// Once the command has returned and its ports are closed: a request after which the system
// ends the process at once (the console being closed) may let it go now.
void CommandFinished();

// ---- what stands behind a COM port --------------------------------------------------------
// Who, other than this process, holds a serial device.
struct PortHolder {
    // SerialMouse: Windows' serial mouse driver, on a device that serenum found on the port
    // (a receiver that talks while Windows starts is taken for a mouse).
    enum class Why { None, Process, LockFile, Console, Exclusive, Flock, SerialMouse };
    Why why = Why::None;
    int pid = 0;            // Process, LockFile: the holder's pid
    std::string program;    // Process: its /proc/PID/comm
    std::string lockFile;   // LockFile: the lock file's path
    std::string device;     // SerialMouse: the mouse device's name as Windows shows it
};
// This user may not open the device for reading and writing.
struct PortPermission {
    std::string group;         // the device's group, or "" when it has no name
    bool groupMayUse = false;  // the group may read and write it
};
struct PortUsbDevice {
    std::string vendorId;  // four lowercase hex digits
    std::string productId;
    std::string manufacturer, product, serial;  // as the device gives them, or ""
    // False where the serial number could not be looked up at all, so "" does not mean that
    // the device has none.
    bool serialKnown = true;
};
struct PortDevice {
    std::string device;  // the device the number leads to, or ""
    std::string entry;   // the dosdevices entry it came from, or "" when numbered like Wine
    std::optional<PortUsbDevice> usb;
    std::string driver;  // the kernel driver of the port's device, or ""
    std::string kernelName;  // the kernel's name of the tty ("ttyUSB0"), or "" when unknown
    // The link udev made for the device in /dev/serial/by-id, as the system names it, or "".
    std::string byId;
    // For a port asked about as busy: why this user cannot open it, else who holds it.
    std::optional<PortPermission> denied;
    std::optional<PortHolder> holder;
    // Windows: the port's device as Device Manager names it, and its device instance ID.
    std::string friendlyName;
    std::string instanceId;
    // Linux: what kind of serial node it is ("board UART (NXP i.MX)"), or "".
    std::string family;
    // Linux without dosdevices: numbered after the ports Wine numbers.
    bool afterWine = false;
    // Other names of the device below dev/, as the system names them ("/dev/serial0",
    // "/dev/gps0", "/dev/serial/by-path/..."); the by-id link is `byId`.
    std::vector<std::string> aliases;
    // A Bluetooth serial port, with what the system tells of it ("" where it does not).
    struct Bluetooth {
        std::string address;    // the remote device's, "00:11:22:33:44:55"
        std::string channel;    // the RFCOMM channel
        std::string direction;  // "incoming" or "outgoing" (Windows)
    };
    std::optional<Bluetooth> bluetooth;
    // The last open of it in this process did not end within the bound.
    bool openTimedOut = false;
};
// A USB interface that should carry a serial port and has none: no driver is bound to it, a
// program took it through usbfs, or (Windows) its device has a problem.
struct UnportedUsbInterface {
    std::string vendorId, productId;            // four lowercase hex digits
    std::string manufacturer, product, serial;  // as the device gives them, or ""
    std::string location;  // Linux: the interface's sysfs name ("1-2:1.0"); Windows: the instance ID
    unsigned interfaceClass = 0, interfaceSubClass = 0;  // Linux: as sysfs gives them
    std::string driver;      // Linux: "" (none bound) or "usbfs"
    std::string usbfsPath;   // Linux: the device's /dev/bus/usb/BBB/DDD
    int holderPid = 0;       // Linux, usbfs: the process with that path open, or 0
    std::string holderProgram;
    bool portsClass = false;  // Windows: a device of the Ports class
    unsigned problem = 0;     // Windows: the device's problem code (CM_PROB_*)
};
// Every such interface, from sysfs below the system root (Linux) or the device tree
// (Windows), in a stable order. Which of them stand for receivers is the caller's to judge.
std::vector<UnportedUsbInterface> UnportedUsbInterfaces();

// Whether udev's database marks the character device `device` a candidate for ModemManager
// without telling it to keep off.
bool UdevMarksModemCandidate(const std::string& device);
// The USB device behind the tty `device`: its serial attribute whole, the interface of the
// tty, and how many of the device's interfaces carry a tty.
struct UsbSerialSide {
    bool SerialRead = false;
    std::string Serial;
    std::string InterfaceNumber;  // bInterfaceNumber, two hex digits, or ""
    int SerialInterfaces = 0;
};
UsbSerialSide UsbSerialSideOf(const std::string& device);
// Whether a process of that name (its comm) runs, under the system root.
bool ProcessRuns(const std::string& name);

// What the system shows about \\.\COMn: on Linux the device its name leads to, on Windows
// the device whose PortName it is. `inUse` asks why the port is busy.
PortDevice DescribeComPort(int n, bool inUse);
// Where COM numbers come from: the system's own names, the comN entries of a dosdevices
// folder (stored in `folder`), or the devices under dev/ numbered the way Wine does.
enum class ComNames { System, DosDevices, Devices };
ComNames ComNamesSource(std::string* folder);

}  // namespace plat
